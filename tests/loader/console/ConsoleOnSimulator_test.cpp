// The console front end and the engine with the program's own programmers
// against a simulated handheld whose Java VM answers.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "device_config/LogCapture.h"
#include "loader/console/ConsoleFrontEnd.h"
#include "loader/support/TestLoaderClock.h"
#include "programmers/morrowkit/MorrowkitTestSupport.h"

namespace {

// The simulated handheld and the connect parameters share this PIN, so a device named by the test
// is the one attached.
constexpr uint32_t kPin = 0x2A3B4C5D;

// Gives the console temporary files for output and errors and a pipe for input. A test can then
// queue an answer before the run and read everything printed after it.
class ConsoleOnSimulator : public morrowkit_test::MorrowkitFixture {
 protected:
  void SetUp() override {
    MorrowkitFixture::SetUp();
    out = std::tmpfile();
    err = std::tmpfile();
    ASSERT_EQ(::pipe(input), 0);
  }
  void TearDown() override {
    // The descriptors start at -1, so a pipe that could not be made leaves nothing to close here.
    for (int fd : input)
      if (fd >= 0) ::close(fd);
    std::fclose(out);
    std::fclose(err);
    MorrowkitFixture::TearDown();
  }
  static std::string ReadAll(std::FILE* file) {
    std::fflush(file);
    // After the console's writes the position is at the end of the file. Going back to the start
    // returns the whole text, however often it is read.
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
  }
  // Runs the console on an engine with the program's environment; the
  // device is named unless `named` is false.
  int RunConsole(bool named) {
    LoaderEnvironment environment;
    environment.clock = &clock;
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    Loader engine(environment, arguments);
    if (named) {
      ConnectParams params;
      params.kind = ConnectParams::kUsb;
      params.pin = kPin;
      engine.SetConnectParams(params);
    }
    ConsoleFrontEnd console(engine, out, err, input[0]);
    int result = console.Run();
    // The code the console returns has to agree with the one the engine recorded.
    EXPECT_EQ(engine.finalResult, result);
    return result;
  }

  LogCapture log;
  TestLoaderClock clock;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  int input[2] = {-1, -1};
};

TEST_F(ConsoleOnSimulator, HandheldInOsModeConnectsThroughItsJavaVm) {
  MakeJava("demo", kPin);
  EXPECT_EQ(RunConsole(true), 0) << ReadAll(err);
  // The configuration is read through the Java VM alone: no bootrom.
  EXPECT_EQ(ReadAll(out),
            "Task 3 started\n"
            "Device: family 2, hardware id 0x04001503, vendor id 0x00000000, PIN 0x2A3B4C5D, connection Java VM\n"
            "Task 12 started\n"
            "Task 13 started\n"
            "Task 14 started\n"
            "VendorID: 0x00000000\n"
            "HardwareID: 0x04001503\n"
            "PIN: 0x2A3B4C5D\n"
            "JVMLevel: 1\n");
}

TEST_F(ConsoleOnSimulator, TheOnlyAttachedHandheldIsUsedWhenNoneIsNamed) {
  MakeJava("demo", kPin);
  EXPECT_EQ(RunConsole(false), 0) << ReadAll(err);
  EXPECT_NE(ReadAll(out).find("PIN 0x2A3B4C5D, connection Java VM"), std::string::npos);
}

TEST_F(ConsoleOnSimulator, NoHandheldAttachedEndsWithTwo) {
  // No device is made in this test, so the search for an attached one comes back empty and the run
  // ends with 2.
  EXPECT_EQ(RunConsole(false), 2);
  EXPECT_NE(ReadAll(err).find("No device named and no USB device attached."), std::string::npos);
}

TEST_F(ConsoleOnSimulator, PasswordFromStandardInputConnectsAndIsNeverShownOrLogged) {
  std::string digest;
  ASSERT_TRUE(devsim::PasswordDigestHex("abc", &digest));
  MakeJava("locked", kPin, 0, [&](devsim::DeviceIdentity& id) {
    id.passwordSha1 = digest;
    id.passwordMaximum = 5;
    id.passwordLeft = 5;
  });
  // The pipe buffers these four bytes, so the answer is waiting when the console asks and no
  // second thread is needed.
  ASSERT_EQ(::write(input[1], "abc\n", 4), 4);
  EXPECT_EQ(RunConsole(true), 0) << ReadAll(err);
  // Both streams are joined because the prompt and the device line may go to different ones, and
  // the password must be in neither.
  const std::string shown = ReadAll(out) + ReadAll(err);
  EXPECT_NE(shown.find("connection Java VM"), std::string::npos);
  EXPECT_NE(shown.find("tries left"), std::string::npos);
  EXPECT_EQ(shown.find("abc"), std::string::npos);
  for (const std::string& text : log.Texts()) EXPECT_EQ(text.find("abc"), std::string::npos) << text;
}

}  // namespace
