// Loader's console utility modes as a program on a terminal of its own,
// on simulated handhelds made with loader-devsim.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rpc/support/PtyRunner.h"

namespace {

// Kept as text because it goes unchanged into the command lines of both the simulator and the
// program.
const std::string kPin = "0x2A3B4C5D";

// LOADER_HOME must be set for these tests: getenv gives null otherwise, and a std::string cannot
// be built from that.
std::string Home() { return std::getenv("LOADER_HOME"); }

// loader-devsim with `input` on its standard input; whether it succeeded.
bool Devsim(const std::string& arguments, const std::string& input = "") {
  // The simulator's own output is discarded, so a failure shows just in the result.
  const std::string command = std::string(LOADER_DEVSIM) + " " + arguments + " > /dev/null";
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) return false;
  if (!input.empty()) std::fputs(input.c_str(), pipe);
  // pclose flushes and closes the input, waits for the simulator to end and returns its status.
  // The device is therefore complete when this returns true.
  return ::pclose(pipe) == 0;
}

// Creates a handheld in OS mode, then adds the built-in modules, the second step being skipped if
// the first fails. `extra` is appended to the create command and `input` goes to its standard
// input, as "--password-stdin" needs.
bool Handheld(const std::string& name, const std::string& extra = "", const std::string& input = "") {
  return Devsim("create " + name + " --pin " + kPin + " --mode os --core-version 0x0405 --vendor-id 0x64" +
                    " --hardware-id 0x04001503 " + extra,
                input) &&
         Devsim("java-add " + name + " --built-in");
}

// A file that cannot be opened reads as empty, so a missing output file fails the test's check on
// its text.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ConsoleProgram, TheEventLogAndTheModuleListOfTheDemoHandheld) {
  ASSERT_TRUE(Handheld("demo"));
  const std::string events = Home() + "/events.txt";
  pty_test::PtyRunner eventLog;
  ASSERT_TRUE(eventLog.Start(LOADER_PROGRAM, {"/eventlog", events, "/USB", "/pin", kPin}));
  EXPECT_EQ(eventLog.Wait(), 0) << eventLog.screen;
  EXPECT_NE(Read(events).find("VM started"), std::string::npos);
  // The escape sequence that sets a terminal's window title, ended by BEL.
  EXPECT_NE(eventLog.screen.find("\x1b]0;Qor Loader Console\x07"), std::string::npos);

  const std::string modules = Home() + "/modules.txt";
  pty_test::PtyRunner list;
  // Neither connection nor PIN is given, so the program has to find the handheld by itself.
  ASSERT_TRUE(list.Start(LOADER_PROGRAM, {"/dir", modules}));
  EXPECT_EQ(list.Wait(), 0) << list.screen;
  EXPECT_NE(Read(modules).find("Name"), std::string::npos);
  // Progress lines overwrite each other; the last one stays when the
  // console closes.
  EXPECT_NE(list.screen.find("Retrieving Module Information"), std::string::npos) << list.screen;
  // The text is padded to 40 columns and followed by a blank and the bar of 20 cells. 16 percent
  // of 20 is 3.2, which gives 3 marks.
  EXPECT_NE(list.screen.find("Retrieving Module Sibling Information    [###      16         ]\r"), std::string::npos)
      << list.screen;
}

TEST(ConsoleProgram, ThePasswordTypedAtThePromptOpensALockedHandheld) {
  ASSERT_TRUE(Handheld("locked", "--password-stdin", "secret7\n"));
  const std::string info = Home() + "/info.txt";
  pty_test::PtyRunner run;
  ASSERT_TRUE(run.Start(LOADER_PROGRAM, {"/deviceinfo", info, "/USB", "/pin", kPin}));
  ASSERT_TRUE(run.WaitFor("Please enter your device password (")) << run.screen;
  // The numbers in the prompt are not checked, but its end is awaited, because keys typed before
  // the prompt are discarded.
  ASSERT_TRUE(run.WaitFor("):")) << run.screen;
  run.Type("secret7\r");
  EXPECT_EQ(run.Wait(), 0) << run.screen;
  EXPECT_FALSE(Read(info).empty());
  // One star for each of the seven characters; the password itself must not appear anywhere on the
  // screen.
  EXPECT_NE(run.screen.find("*******"), std::string::npos);
  EXPECT_EQ(run.screen.find("secret7"), std::string::npos);
}

TEST(ConsoleProgram, TheNukeErasesABootromDeviceAndTheDumpSaysWhyItCannotRun) {
  ASSERT_TRUE(Devsim("create nordev --preset nor --pin " + kPin));
  // A new preset device holds no system software: there is no file
  // system to dump, and the console says so.
  const std::string dump = Home() + "/fs.bin";
  pty_test::PtyRunner dumping;
  ASSERT_TRUE(dumping.Start(LOADER_PROGRAM, {"/dump", dump}));
  // 2 is the result of an operation that failed, as opposed to 5 for no device found. The program
  // did reach the device, as the boot ROM line shows, and the failed dump must leave no file
  // behind.
  EXPECT_EQ(dumping.Wait(), 2) << dumping.screen;
  EXPECT_NE(dumping.screen.find("Connecting to boot ROM"), std::string::npos) << dumping.screen;
  EXPECT_FALSE(std::filesystem::exists(dump));

  pty_test::PtyRunner nuke;
  ASSERT_TRUE(nuke.Start(LOADER_PROGRAM, {"/nuke", "/USB", "/pin", kPin}));
  EXPECT_EQ(nuke.Wait(), 0) << nuke.screen;
  // The proof is taken from the simulated device's own log, not from what the program printed.
  EXPECT_NE(Read(Home() + "/devices/nordev/events.log").find("nuked: password cleared, partitions erased"),
            std::string::npos);
}

TEST(ConsoleProgram, NoDeviceEndsWithFive) {
  ASSERT_TRUE(Devsim("list"));  // the device manager's registration
  pty_test::PtyRunner run;
  ASSERT_TRUE(run.Start(LOADER_PROGRAM, {"/resettofactory"}));
  // Needs a home without any device; one left there by another test could be found and reset
  // instead.
  EXPECT_EQ(run.Wait(), 5) << run.screen;
}

}  // namespace
