// The console front end on an engine with scripted programmers: device
// choice, the device line, passwords from a pipe and a pseudo-terminal,
// SIGINT and the answers to questions.

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device_config/LogCapture.h"
#include "loader/console/ConsoleFrontEnd.h"
#include "loader/support/EngineFakes.h"
#include "platform/window/MessageBox.h"

namespace {

// Reads the whole file from the start, then moves back to the end, so later output is appended and
// the next call sees everything again. The positioning calls are also what C requires between
// reading and writing on one stream.
std::string ReadAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fseek(file, 0, SEEK_END);
  return text;
}

PasswordRequest Request(uint32_t pin, int maximum, int left) {
  PasswordRequest request;
  request.pin = pin;
  request.kind = ConnectParams::kUsb;
  request.maximumAttempts = maximum;
  request.attemptsLeft = left;
  return request;
}

// Runs a real Loader on the scripted programmers of the rig. Output goes to two temporary files
// and input comes from a pipe. A test scripts the answers first, then calls Start, and may type or
// raise a signal while Run is busy on its own thread.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = std::tmpfile();
    err = std::tmpfile();
    // The front end reads from input[0]; the test keeps input[1] and types through it.
    ASSERT_EQ(::pipe(input), 0);
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    engine = std::make_unique<Loader>(rig.Environment(), arguments);
  }
  void TearDown() override {
    engine.reset();
    // An end that EndInput has closed is -1 and is skipped, so a descriptor number that may have
    // been reused is not closed by mistake.
    for (int fd : input)
      if (fd >= 0) ::close(fd);
    std::fclose(out);
    std::fclose(err);
  }
  void NameDevice(uint32_t pin) {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = pin;
    engine->SetConnectParams(params);
  }
  // Scripts a successful Java connection: result 0 for the connect and for the identity, plus the
  // ids and the flash size that the device output must show. Tests that leave this out get a
  // failing connection.
  void JavaAnswers(uint32_t hardwareId) {
    rig.programmers->java.connection.script.result = 0;
    rig.programmers->java.connection.script.hardwareId = hardwareId;
    // The read then needs no bootrom.
    rig.programmers->java.identityResult = 0;
    rig.programmers->java.fill = [](DeviceConfig& config) { config.SetParameter(DeviceConfig::kFlashSizeKB, 65536); };
    rig.programmers->java.connection.script.vendorId = 0x67;
  }
  // Runs the front end on a thread of its own.
  std::future<int> Start() {
    // The descriptor is taken from input[0] at this moment, so a test that wants a terminal must
    // swap it in before calling Start.
    front = std::make_unique<ConsoleFrontEnd>(*engine, out, err, input[0]);
    return std::async(std::launch::async, [this] { return front->Run(); });
  }
  bool WaitForError(const std::string& text) {
    // Polls for at least a minute before giving up; on success it returns as soon as the text
    // appears.
    for (int i = 0; i < 60000; ++i) {
      if (ReadAll(err).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void Input(const std::string& text) { ASSERT_EQ(::write(input[1], text.data(), text.size()), (ssize_t)text.size()); }
  // Closing the only write end lets the reader take the bytes still in the pipe and then see end
  // of file.
  void EndInput() {
    ::close(input[1]);
    input[1] = -1;
  }

  LogCapture log;
  EngineTestRig rig;
  std::unique_ptr<Loader> engine;
  std::unique_ptr<ConsoleFrontEnd> front;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  int input[2] = {-1, -1};
};

TEST_F(ConsoleTest, ConnectsTheNamedDeviceAndPrintsTasksAndTheDevice) {
  NameDevice(0x2A3B4C5D);
  JavaAnswers(0x04001503);
  // get() waits for Run to finish, so the output is complete when it is compared below.
  EXPECT_EQ(Start().get(), 0);
  EXPECT_EQ(engine->finalResult, 0);
  // The values come from the script: vendor id 0x67, the hardware id given to JavaAnswers, and
  // 65536 from the fill callback. The PIN is above 0x1FFFFFFF and is therefore printed in
  // hexadecimal.
  EXPECT_EQ(ReadAll(out),
            "Task 3 started\n"
            "Device: family 2, hardware id 0x04001503, vendor id 0x00000067, PIN 0x2A3B4C5D, connection Java VM\n"
            "Task 12 started\n"
            "Task 13 started\n"
            "Task 14 started\n"
            "VendorID: 0x00000067\n"
            "HardwareID: 0x04001503\n"
            "PIN: 0x2A3B4C5D\n"
            "JVMLevel: 1\n"
            "FlashSizeKB: 65536\n");
}

TEST_F(ConsoleTest, FailedConnectIsTheFinalResultWithoutDeviceLine) {
  NameDevice(0x2A);
  // Nothing is scripted to answer, so the connect fails. The same code must come back from Run and
  // be stored in the engine.
  EXPECT_EQ(Start().get(), 5);
  EXPECT_EQ(engine->finalResult, 5);
  EXPECT_EQ(ReadAll(out).find("Device:"), std::string::npos);
}

TEST_F(ConsoleTest, WithoutADeviceNamedTheOnlyAttachedUsbDeviceIsUsed) {
  // This PIN lies below 0x1FFFFFFF, so the device line shows 0x1234ABCD as 305441741.
  rig.monitor->usbDevices = {{0x1234ABCD, u"{guid}"}};
  JavaAnswers(0x04001503);
  EXPECT_EQ(Start().get(), 0);
  EXPECT_EQ(engine->GetConnectParams().pin, 0x1234ABCDu);
  EXPECT_EQ(engine->GetConnectParams().kind, ConnectParams::kUsb);
  // PINs up to 0x1FFFFFFF are shown in decimal.
  EXPECT_NE(ReadAll(out).find("PIN 305441741,"), std::string::npos);
}

TEST_F(ConsoleTest, WithoutADeviceNamedNoneOrSeveralAttachedEndsWithTwo) {
  // Both rounds use the same engine and error file, so the two messages can be looked up together
  // after the loop.
  for (size_t attached : {0u, 2u}) {
    rig.monitor->usbDevices.assign(attached, MonitorState::Attached{0x10, u"g"});
    EXPECT_EQ(Start().get(), 2) << attached;
    EXPECT_EQ(engine->finalResult, 2);
    // The choice fails before any connection is tried.
    EXPECT_FALSE(rig.programmers->Tried("Java"));
  }
  EXPECT_NE(ReadAll(err).find("No device named and no USB device attached."), std::string::npos);
  EXPECT_NE(ReadAll(err).find("No device named and 2 USB devices attached"), std::string::npos);
}

TEST_F(ConsoleTest, PasswordLineFromInputReachesTheDeviceAndIsNeverShownOrLogged) {
  NameDevice(0x2A3B4C5D);
  JavaAnswers(0x04001503);
  rig.programmers->java.connection.script.passwordRequests = {Request(0x2A3B4C5D, 10, 3)};
  // Written before Run starts; the pipe holds the line until the password is asked for.
  Input("abc\n");
  EXPECT_EQ(Start().get(), 0);
  auto answers = rig.programmers->java.connection.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::optional<std::string>("abc"));
  // Both streams are joined, so the password would be found whichever one it leaked to. The
  // captured log is searched separately below.
  const std::string shown = ReadAll(out) + ReadAll(err);
  EXPECT_NE(shown.find("Password of device 0x2A3B4C5D (3 of 10 tries left)"), std::string::npos);
  EXPECT_EQ(shown.find("abc"), std::string::npos);
  for (const std::string& text : log.Texts()) EXPECT_EQ(text.find("abc"), std::string::npos) << text;
}

TEST_F(ConsoleTest, EndOfInputGivesNoPassword) {
  NameDevice(0x2A);
  // The first request takes the unfinished line and the second meets the end of input. That gives
  // an empty password, not the missing value that a cancel gives.
  rig.programmers->java.connection.script.passwordRequests = {Request(0, 10, 3), Request(0, 10, 2)};
  Input("first");  // a last line without its newline still counts
  EndInput();
  Start().get();
  auto answers = rig.programmers->java.connection.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::optional<std::string>("first"));
  EXPECT_EQ(answers[1], std::optional<std::string>(""));
}

TEST_F(ConsoleTest, PasswordOnATerminalIsReadWithoutEcho) {
  // The test holds the master side, acting as keyboard and screen, and the front end reads the
  // slave side. O_NOCTTY keeps the pair from becoming the controlling terminal of the test
  // process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ::close(input[0]);
  // TearDown closes whatever is stored here, so the slave needs no close of its own.
  input[0] = slave;

  NameDevice(0x2A);
  JavaAnswers(0x04001503);
  rig.programmers->java.connection.script.passwordRequests = {Request(0x2A, 10, 3)};
  auto result = Start();
  ASSERT_TRUE(WaitForError("tries left"));
  termios mode{};
  bool quiet = false;
  // The prompt can appear before echo is switched off. Typing in that gap would echo the password
  // and fail the check below, so the test polls the ECHO flag first.
  for (int i = 0; i < 60000 && !quiet; ++i) {
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    quiet = (mode.c_lflag & ECHO) == 0;
    if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(quiet);
  ASSERT_EQ(::write(master, "secret\n", 7), 7);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(rig.programmers->java.connection.Answers()[0], std::optional<std::string>("secret"));

  // Nothing came back on the terminal, and echo is on again.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[64];
  // The master no longer blocks, so with nothing to read this returns -1 and the text stays empty
  // instead of hanging the test.
  ssize_t got = ::read(master, echoed, sizeof echoed);
  std::string back = got > 0 ? std::string(echoed, static_cast<size_t>(got)) : std::string();
  EXPECT_EQ(back.find("secret"), std::string::npos);
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  EXPECT_NE(mode.c_lflag & ECHO, 0u);
  ::close(master);
}

TEST_F(ConsoleTest, InterruptWhileWaitingForThePasswordCancelsWithSix) {
  NameDevice(0x2A);
  rig.programmers->java.connection.script.passwordRequests = {Request(0x2A, 10, 3)};
  // The ARM programmer would succeed if it were tried. That it is not shows that the cancel ends
  // the whole connect, instead of moving on to the next programmer as after a plain failure.
  rig.programmers->arm.connection.script.result = 0;
  rig.programmers->arm.connection.script.hardwareId = 0x04001503;
  // A program started in the background inherits SIGINT ignored: the front
  // end must put back whatever it found.
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  auto result = Start();
  // The prompt shows that the front end has reached the password question. No input is written, so
  // it stays there until the signal comes.
  ASSERT_TRUE(WaitForError("tries left"));
  ::raise(SIGINT);
  EXPECT_EQ(result.get(), 6);
  EXPECT_EQ(engine->finalResult, 6);
  // A cancelled request is answered with no value at all, unlike the empty string at the end of
  // input.
  EXPECT_EQ(rig.programmers->java.connection.Answers()[0], std::nullopt);
  EXPECT_FALSE(rig.programmers->Tried("ARM"));
  // The handler is gone with the front end: SIGINT is back as it was.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

// The expected answer is Cancel where there is such a button, otherwise Abort or No, and OK only
// when it is the sole choice. Two cases add an icon flag, which must not change how the buttons
// are recognised.
TEST(ConsoleAnswerTest, QuestionsGetTheirSafeAnswer) {
  struct Case {
    unsigned type;
    int answer;
  } cases[] = {
      {win::MB_OK | win::MB_ICONEXCLAMATION, win::IDOK},
      {win::MB_OKCANCEL, win::IDCANCEL},
      {win::MB_ABORTRETRYIGNORE, win::IDABORT},
      {win::MB_YESNOCANCEL, win::IDCANCEL},
      {win::MB_YESNO | win::MB_ICONQUESTION, win::IDNO},
      {win::MB_RETRYCANCEL, win::IDCANCEL},
      {win::MB_CANCELTRYCONTINUE, win::IDCANCEL},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleFrontEnd::SafeAnswer(c.type), c.answer) << c.type;
}

TEST_F(ConsoleTest, QuestionsAndFileChoicesGoToStandardError) {
  // Called directly on the test's thread without Run, since these answers need no connection.
  ConsoleFrontEnd console(*engine, out, err, input[0]);
  EXPECT_EQ(console.MessageBox("Loader", "Retry the load?", win::MB_RETRYCANCEL), win::IDCANCEL);
  EXPECT_EQ(console.ChooseFile(nullptr), 0);
  // The exact code is left open: the two calls only rule out 0 and 3, and the message below says
  // that the file was kept.
  EXPECT_NE(console.PromptOverwriteFile("a.bbb", "/tmp", 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_NE(console.PromptOverwriteFile("a.bbb", "/tmp", 0, 0, 0, 0, 0, 0, 0, 0), 3);
  const std::string text = ReadAll(err);
  EXPECT_NE(text.find("Loader: Retry the load?\n  (answered cancel)"), std::string::npos);
  EXPECT_NE(text.find("\"a.bbb\" already exists in \"/tmp\": kept."), std::string::npos);
  EXPECT_TRUE(ReadAll(out).empty());
}

}  // namespace
