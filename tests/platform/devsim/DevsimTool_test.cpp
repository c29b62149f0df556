/*
 * Runs the loader-devsim program as a separate process and checks its exit codes, its messages and
 * the files it leaves in the device folders. Tool builds a shell command and collects the output,
 * while the password prompt gets a test of its own on a pseudo-terminal. Test and tool share state
 * only through the device folders, so a device loaded by the simulator in the test process counts
 * as held for the tool. Across the tests exit code 1 stands for a bad command line, 2 for a device
 * or database that is missing, taken, linked or damaged, and 3 for a device that is held.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DeviceSimTestSupport.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"

namespace {

struct ToolRun {
  int exit;
  std::string output;
};

// Runs the tool with the test's LOADER_HOME; the input goes to its
// standard input. The output holds both streams.
ToolRun Tool(const std::string& arguments, const std::string& input = "") {
  std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " 2>&1";
  std::string inputFile;
  // Empty input means no redirection at all, so the tool then has the standard input of the test.
  // A case that needs an empty stream writes its own redirection into the arguments.
  if (!input.empty()) {
    inputFile = (devsim::DevicesFolder().parent_path() / "stdin.txt").string();
    FILE* f = std::fopen(inputFile.c_str(), "w");
    std::fputs(input.c_str(), f);
    // Closing flushes the text to disk before the shell opens the file for the tool.
    std::fclose(f);
    command += " < " + inputFile;
  }
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  std::array<char, 256> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
  int status = pipe ? pclose(pipe) : -1;
  // Stays -1 if the pipe could not be opened or the tool was ended by a signal.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DevsimTool : public devsim_test::SimulatorFixture {};

TEST_F(DevsimTool, RoundTripOfEveryCommand) {
  ToolRun made = Tool("create alpha --pin 0x2A3B4C5D --mode bootrom --password-stdin --attempts 5", "p\xC3\xA4ss\n");
  ASSERT_EQ(made.exit, 0) << made.output;
  EXPECT_EQ(Tool("create alpha").exit, 2);  // taken
  ToolRun list = Tool("list");
  EXPECT_NE(list.output.find("alpha pin 0x2A3B4C5D mode bootrom"), std::string::npos) << list.output;
  ToolRun shown = Tool("show alpha");
  EXPECT_NE(shown.output.find("password = set"), std::string::npos);
  EXPECT_EQ(shown.output.find("8b31f408"), std::string::npos);
  ASSERT_EQ(Tool("fault alpha add QOR_DFTP drop 2 3").exit, 0);
  EXPECT_EQ(Tool("fault alpha add QOR_DFTP melt").exit, 1);
  // An exact match, which also shows that the refused kind "melt" left no line behind.
  EXPECT_EQ(Tool("fault alpha list").output, "QOR_DFTP drop 2 3\n");

  // Another process holds it: the tool may not change it.
  auto device = devsim::Simulator::Instance().FindByName("alpha");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Mode(), devsim::DeviceMode::Bootrom);
  EXPECT_TRUE(device->Faults().Find("QOR_DFTP", devsim::kFaultDrop));
  EXPECT_EQ(device->Identity().passwordMaximum, 5u);
  EXPECT_EQ(Tool("reset alpha").exit, 3);
  EXPECT_EQ(Tool("remove alpha").exit, 3);
  EXPECT_NE(Tool("list").output.find("(held)"), std::string::npos);
  // The test's own reference goes first and the simulator's second. Only then is the folder free,
  // and the reset that gave 3 above gives 0.
  device.reset();
  devsim::Simulator::Instance().Unload();

  ASSERT_EQ(Tool("reset alpha").exit, 0);
  // A reset clears the faults and, with no --mode given, turns the bootrom device into one in os
  // mode.
  EXPECT_EQ(Tool("fault alpha list").output, "");
  EXPECT_NE(Tool("show alpha").output.find("mode = os"), std::string::npos);
  ASSERT_EQ(Tool("remove alpha").exit, 0);
  EXPECT_FALSE(std::filesystem::exists(devsim::DeviceFolderPath("alpha")));
  EXPECT_EQ(Tool("show alpha").exit, 2);
}

TEST_F(DevsimTool, BadNamesMakeNothing) {
  // The inner quotes are for the shell. They make '' arrive as one empty argument and 'a b' as one
  // name with a space; without them the tool would see no name or two words.
  for (const char* name : {"''", "../x", "a/b", "'a b'", "."}) {
    EXPECT_EQ(Tool(std::string("create ") + name).exit, 1) << name;
  }
  EXPECT_EQ(Tool("create").exit, 1);
  EXPECT_EQ(Tool("show ../x").exit, 1);
  EXPECT_TRUE(devsim::ListDeviceNames().empty());
  // This is where "../x" would end up if the name were joined to the devices folder unchecked.
  EXPECT_FALSE(std::filesystem::exists(devsim::DevicesFolder().parent_path() / "x"));
}

TEST_F(DevsimTool, NoIdentityHoldsThePasswordText) {
  ASSERT_EQ(Tool("create beta --password-stdin", "Secret-Word\n").exit, 0);
  std::string identity;
  ASSERT_TRUE(devsim::ReadWholeFile(devsim::DeviceFolderPath("beta") / "identity", &identity));
  EXPECT_EQ(identity.find("Secret-Word"), std::string::npos);
  EXPECT_NE(identity.find("password_sha1 = "), std::string::npos);
  auto mode = std::filesystem::status(devsim::DeviceFolderPath("beta")).permissions();
  // The mask keeps only the permission bits, which must come to 0700: the owner has full access
  // and nobody else has any.
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// An empty part is found in any output, so a case with an empty message checks the exit code
// alone.
bool Has(const ToolRun& run, const std::string& part) { return run.output.find(part) != std::string::npos; }

TEST_F(DevsimTool, BadCommandLinesAreRefusedClearly) {
  struct Case {
    std::string arguments;
    std::string input;
    int exit;
    std::string message;
  };
  // The word after create is taken as the name, so --modem there is refused as a name and not as
  // an option. The pin cases cover a number too long for 64 bits and -1, which must not wrap to
  // 4294967295. In the line break case the shell's printf builds a GUID that would add lines of
  // its own to the identity file. The last two cases differ in that one password is an empty line
  // and the other is no input at all.
  const Case cases[] = {
      {"--help", "", 0, "usage: loader-devsim"},
      {"-h", "", 0, "usage: loader-devsim"},
      {"help", "", 0, "usage: loader-devsim"},
      {"frobnicate", "", 1, "unknown command frobnicate"},
      {"create --modem", "", 1, "invalid device name \"--modem\""},
      {"create --password-stdin", "p\n", 1, "invalid device name"},
      {"create --", "", 1, "invalid device name"},
      {"create x --frob", "", 1, "unknown option --frob"},
      {"create x --mtu", "", 1, "option --mtu needs a value"},
      {"create x --mtu 0", "", 1, "bad value \"0\" for --mtu: allowed 1-65535"},
      {"create x --pin 99999999999999999999999", "", 1, "allowed 0-4294967295"},
      {"create x --pin -1", "", 1, "allowed 0-4294967295"},
      {"create x --radio-generation 3", "", 1, "allowed 0-2"},
      {"create x --mode bootloader", "", 1, "allowed bootrom, ramloader, os"},
      {"create x --preset nox", "", 1, "allowed nor, nor-2chip"},
      {"create x --guid '{ZZZZZZZZ-0000-4000-8000-000000000001}'", "", 1, "bad GUID"},
      {"create x --guid \"$(printf '{AAAA\\npin = 0x11111111\\nmode = x\\nAAAAA}')\"", "", 1, "line break"},
      {"create x --guid '{00000000+0000-4000-8000-000000000001}'", "", 1, "bad GUID"},
      {"create x --password-stdin", "\n", 1, "the password may not be empty"},
      {"create x --password-stdin < /dev/null", "", 1, "the password may not be empty"},
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.arguments, c.input);
    EXPECT_EQ(run.exit, c.exit) << c.arguments << "\n" << run.output;
    EXPECT_TRUE(Has(run, c.message)) << c.arguments << "\n" << run.output;
  }
  // None of the refused commands may leave a half-made device behind.
  EXPECT_TRUE(devsim::ListDeviceNames().empty());
  // The counterpart to the refusals: 65535 is the highest allowed value, and the GUID must come
  // back with its mixed case as typed.
  ToolRun made = Tool("create good --guid '{0123abcd-0000-4000-8000-00000000000F}' --mtu 65535");
  ASSERT_EQ(made.exit, 0) << made.output;
  EXPECT_TRUE(Has(Tool("show good"), "{0123abcd-0000-4000-8000-00000000000F}"));
}

TEST_F(DevsimTool, FaultArgumentsAreCheckedBeforeAnythingIsStored) {
  ASSERT_EQ(Tool("create f").exit, 0);
  struct Case {
    std::string arguments;
    int exit;
    std::string message;
  };
  // The star is quoted so that the shell does not expand it to file names. A negative number is
  // refused for close-after but accepted for ramloader-dump-size, so the range depends on the kind
  // of fault.
  const Case cases[] = {
      {"fault f add QOR_DFTP close-after 99999999999999999999999", 1, "close-after: allowed 0-4294967295"},
      {"fault f add QOR_DFTP close-after -5", 1, "close-after: allowed 0-4294967295"},
      {"fault f add QOR_DFTP close-after 3x", 1, "allowed 0-4294967295"},
      {"fault f add QOR_DFPT drop 1", 1, "unknown channel \"QOR_DFPT\": allowed *, \"QOR-BootLoader\""},
      {"fault f add QOR_DFTP melt", 1, "unknown fault kind melt"},
      {"fault f zap", 1, "allowed add, clear, list"},
      {"fault f add '*' close-after 3", 0, ""},
      {"fault f add 'QOR UPL' delay 5", 0, ""},
      {"fault f add QOR-RAMLoader ramloader-dump-size -4", 0, ""},
  };
  for (const Case& c : cases) {
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.exit, c.exit) << c.arguments << "\n" << run.output;
    EXPECT_TRUE(Has(run, c.message)) << c.arguments << "\n" << run.output;
  }
  // Only the three accepted faults are listed, in the order they were added. The space in "QOR
  // UPL" is stored as a plus sign, because spaces separate the parts of a line.
  EXPECT_EQ(Tool("fault f list").output,
            "* close-after 3\nQOR+UPL delay 5\nQOR-RAMLoader ramloader-dump-size -4\n");
}

// A device folder that is a link to another folder is neither read nor
// written, by the tool or by the simulator.
TEST_F(DevsimTool, LinkedDeviceFoldersAreRefused) {
  // The target lies beside the devices folder, so it is not a device itself and anything written
  // through the link would show up in it.
  const std::filesystem::path other = devsim::DevicesFolder().parent_path() / "other";
  std::filesystem::create_directory(other);
  std::filesystem::create_directory_symlink(other, devsim::DeviceFolderPath("evil"));
  for (const char* arguments : {"fault evil add QOR_DFTP drop 1", "fault evil clear", "reset evil", "show evil"}) {
    const ToolRun run = Tool(arguments);
    EXPECT_EQ(run.exit, 2) << arguments;
    EXPECT_TRUE(Has(run, "evil: the device folder is a symbolic link")) << arguments << "\n" << run.output;
  }
  // The same refusals, now from the library functions called in the test process without the tool.
  EXPECT_EQ(devsim::TryLockDevice("evil"), -1);
  EXPECT_FALSE(devsim::WriteFaults("evil", {}));
  EXPECT_FALSE(devsim::WriteMode("evil", devsim::DeviceMode::Os));
  // Returns nothing to check, so the empty target folder below is the proof that no event was
  // written.
  devsim::AppendEvent("evil", "x");
  EXPECT_TRUE(std::filesystem::is_empty(other));
  EXPECT_EQ(Tool("remove evil").exit, 2);
  // Remove must not follow the link and delete what it points to.
  EXPECT_TRUE(std::filesystem::exists(other));

  // A linked file inside a plain folder is replaced, never written through.
  ASSERT_EQ(Tool("create plain").exit, 0);
  const std::filesystem::path target = other / "target";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the tool runs.
  std::ofstream(target) << "kept\n";
  // The file made by create has to go first, since a link cannot be created under a name that
  // exists.
  std::filesystem::remove(devsim::DeviceFolderPath("plain") / "faults");
  std::filesystem::create_symlink(target, devsim::DeviceFolderPath("plain") / "faults");
  ASSERT_EQ(Tool("fault plain add QOR_DFTP drop 1").exit, 0);
  std::string kept;
  ASSERT_TRUE(devsim::ReadWholeFile(target, &kept));
  // The add succeeded, yet the target keeps its text: the new faults went into a file of their own
  // in place of the link.
  EXPECT_EQ(kept, "kept\n");
}

TEST_F(DevsimTool, ResetMendsTheStateOfADamagedDevice) {
  ASSERT_EQ(Tool("create dmg --mode bootrom").exit, 0);
  const std::filesystem::path folder = devsim::DeviceFolderPath("dmg");
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "state", "garbage\n"));
  ToolRun shown = Tool("show dmg");
  EXPECT_EQ(shown.exit, 2);
  EXPECT_TRUE(Has(shown, "dmg: state: bad mode \"garbage\"")) << shown.output;
  // Reset must work without being able to read the old state; otherwise a damaged device could
  // never be mended this way.
  ASSERT_EQ(Tool("reset dmg").exit, 0);
  EXPECT_TRUE(Has(Tool("show dmg"), "mode = os"));

  // A damaged identity stays as it is; the state is still rewritten.
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "identity", "pin = zz\n"));
  ASSERT_TRUE(devsim::WritePrivateFile(folder / "state", "garbage\n"));
  ToolRun reset = Tool("reset dmg --mode bootrom");
  // The exit code reports the damaged identity even though the state has been written. Since show
  // can't be relied on now, the test reads the state file directly.
  EXPECT_EQ(reset.exit, 2);
  EXPECT_TRUE(Has(reset, "dmg: identity: ")) << reset.output;
  std::string state;
  ASSERT_TRUE(devsim::ReadWholeFile(folder / "state", &state));
  EXPECT_EQ(state, "bootrom\n");
  // One damaged device must not end the listing; it gets a line that gives the reason.
  EXPECT_TRUE(Has(Tool("list"), "dmg damaged: identity: "));
}

// On a terminal the password is asked for and not echoed.
TEST_F(DevsimTool, PasswordOnATerminalIsAskedForWithoutEcho) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string, since ptsname returns a buffer that a later call may overwrite.
  const std::string slave = ::ptsname(master);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through exec or _exit, so it never runs the rest of the test or flushes
  // buffers copied from the parent. Codes 99 and 98 tell a failed open and a failed exec apart
  // from the tool's own codes.
  if (child == 0) {
    ::setsid();
    // After setsid the child has no controlling terminal, and on Linux opening this one makes it
    // that. The tool then finds the same terminal on its three standard streams and as /dev/tty.
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0) ::_exit(99);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl(LOADER_DEVSIM, LOADER_DEVSIM, "create", "tty", "--password-stdin", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  std::string seen;
  const auto readUntil = [&](const std::string& part) {
    char buffer[256];
    // At most 200 rounds of up to 50 ms, so a silent tool ends the wait after about ten seconds.
    // The text piles up in seen across calls, so output that was read early is still found later.
    for (int i = 0; i < 200 && seen.find(part) == std::string::npos; ++i) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      // On Linux a read from the master fails once the child has closed its side, which ends the
      // wait early.
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    return seen.find(part) != std::string::npos;
  };
  // The prompt has to be seen before the mode is read. Before that the tool may not have reached
  // the point where it turns echo off.
  EXPECT_TRUE(readUntil("password: ")) << seen;
  termios mode{};
  ASSERT_EQ(::tcgetattr(master, &mode), 0);
  EXPECT_EQ(mode.c_lflag & ECHO, 0u);
  // Ten characters and the newline that ends the line for the tool.
  ASSERT_EQ(::write(master, "Quiet-Word\n", 11), 11);
  EXPECT_TRUE(readUntil("created tty")) << seen;
  int status = 0;
  // The child is waited for while the master is still open, because closing it would hang up the
  // terminal under a running tool.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Everything the terminal sent back is in seen, so an echo at any moment would show here.
  EXPECT_EQ(seen.find("Quiet-Word"), std::string::npos) << seen;
}

}  // namespace

namespace {

TEST_F(DevsimTool, DatabasesAsANewUserFillsThem) {
  ASSERT_EQ(Tool("create demo --pin 0x2A3B4C5D --mode os").exit, 0);
  ASSERT_EQ(Tool("db demo add \"Address Book\"").exit, 0);
  ASSERT_EQ(Tool("db demo add \"Options\" --read-only").exit, 0);
  const std::string contacts = (devsim::DevicesFolder().parent_path() / "contacts.txt").string();
  FILE* f = std::fopen(contacts.c_str(), "w");
  std::fputs("record uid=0x101 version=1 1:\"Jane Doe\" 2:\"555 0100\"\nrecord uid=0x102 version=1 1:\"Li Wei\"\n", f);
  std::fclose(f);
  ASSERT_EQ(Tool("db demo import " + contacts + " \"Address Book\"").exit, 0);
  // Each line gives the number, the record count, the read-only flag and the name. "1 2 0 Address
  // Book" is database 1 with two records, writable.
  EXPECT_EQ(Tool("db demo list").output, "1 2 0 Address Book\n2 0 1 Options\n");
  // Handles are given out from 1 in the order of the file, and the values that the import lines
  // left out come back as 0.
  EXPECT_EQ(Tool("db demo show \"Address Book\"").output,
            "name = Address Book\nversion = 0\nreserved = 0\nflags = 0\n"
            "record handle=1 uid=0x101 version=1 dirty=0 codepage=0 state=0 1:\"Jane Doe\" 2:\"555 0100\"\n"
            "record handle=2 uid=0x102 version=1 dirty=0 codepage=0 state=0 1:\"Li Wei\"\n");
  EXPECT_NE(Tool("show demo").output.find("databases = 2\n"), std::string::npos);
  // A database that doesn't exist gives 2, a missing name argument gives 1.
  EXPECT_EQ(Tool("db demo show Nope").exit, 2);
  EXPECT_EQ(Tool("db demo add").exit, 1);
  // The returned pointer is dropped at once, but the simulator keeps the device loaded and so held
  // until TearDown. That is why the next command gives 3.
  ASSERT_TRUE(devsim::Simulator::Instance().FindByName("demo"));
  EXPECT_EQ(Tool("db demo add Tasks").exit, 3);
}

}  // namespace

TEST_F(DevsimTool, StorageShowsAndSetsTheDftpKeys) {
  ASSERT_EQ(Tool("create demo --pin 0x2A3B4C5D --mode os").exit, 0);
  struct Case {
    const char* arguments;
    int exit;
  };
  // Three bad values follow a good one for the same key: "soon" after 3, "later" after drop, 2
  // after 1. The output checked below must still show the good ones, so a refused set may not
  // touch what is stored.
  for (const Case& c : {Case{"storage demo set encrypted 1", 0}, Case{"storage demo set rem yes", 0},
                        Case{"storage demo set mount-after never", 0},
                        Case{"storage demo set reattach-after 3", 0}, Case{"storage demo set reattach-after soon", 1},
                        Case{"storage demo set force-usbms drop", 0}, Case{"storage demo set force-usbms later", 1},
                        Case{"storage demo set refuse GET /store/b 403 3", 0}, Case{"storage demo set encrypted 2", 1},
                        Case{"storage demo set color blue", 1}, Case{"storage demo set prune", 1},
                        Case{"storage nodevice", 2}}) {
    EXPECT_EQ(Tool(c.arguments).exit, c.exit) << c.arguments;
  }
  ToolRun shown = Tool("storage demo");
  ASSERT_EQ(shown.exit, 0);
  // The refusal was set without a last number and comes back with 1 there, so that is the default.
  // The total of 536870912 bytes is 512 MiB.
  for (const char* line : {"root /store: total 536870912, used 0, largest file 0, supportms 0, USB off\n",
                           "encrypted 1\n", "rem yes\n", "mount-after never\n", "reattach-after 3\n",
                           "force-usbms drop\n", "refuse GET /store/b 403 3 1\n"}) {
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << shown.output;
  }
  // The same keys once more through the library's reader, so the tool and the simulator must agree
  // on the stored form.
  devsim::DftpConfig config = devsim::ReadDftpConfig("demo");
  EXPECT_TRUE(config.rem);
  EXPECT_EQ(config.mountAfter, devsim::kMountNever);
  EXPECT_EQ(config.reattachAfter, 3);
  ASSERT_EQ(config.refusals.size(), 1u);
  EXPECT_EQ(config.refusals[0].path, "/store/b");
}
