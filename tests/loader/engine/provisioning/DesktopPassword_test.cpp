// The device password from the invoking desktop program over the secure
// channel, against the fake desktop program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "loader/engine/provisioning/ProvisioningFixture.h"

namespace {

// Each test scripts a FakeDesktopProgram, starts it, gives its connect string to an engine and
// opens the secure channel. It then checks the password answer, the number of requests the fake
// saw, and the log. Answer runs that sequence for all but the last test, which sets the older
// connect string alone and so does it by hand.
class DesktopPasswordTest : public ProvisioningFixture {
 protected:
  // The engine started by the desktop program with "/desktopCommV2" (the
  // options set both connect strings); its first desktop-channel password
  // answer, "-" when it has none.
  std::string Answer(FakeDesktopProgram& desktop) {
    EXPECT_TRUE(desktop.Start());
    Loader::Arguments arguments;
    arguments.desktopCommV2 = arguments.desktopComm = desktop.ConnectString();
    ProvisioningEngine& e = MakeEngine(arguments);
    e.OpenDesktopSecureChannel();
    WCHAR buffer[128] = {};
    // Without a stored password the front end would be asked: the cancel
    // makes that answer none.
    e.Cancel();
    if (!e.password_required(nullptr, 10, 10, buffer)) return "-";
    // WCHAR is char16_t here, so its length comes from those traits. Each unit is narrowed to one
    // char, which keeps ASCII passwords such as "abc" intact.
    return std::string(buffer, buffer + std::char_traits<char16_t>::length(buffer));
  }
  // Matches text anywhere inside a line, so a password embedded in a longer message is found too.
  bool LogHas(const std::string& text) {
    for (const std::string& line : log.Texts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(DesktopPasswordTest, ThePasswordOfTheDesktopAnswersTheFirstRequest) {
  FakeDesktopProgram::Script script;
  script.answerPassword = true;
  script.password = "abc";
  FakeDesktopProgram desktop(script);
  EXPECT_EQ(Answer(desktop), "abc");
  EXPECT_EQ(desktop.PasswordRequests(), 1);
  for (const char* line : {"Creating sc_request_1 packet for Desktop", "Waiting for desktop response",
                           "Desktop packet received"})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_FALSE(LogHas("abc"));
}

FakeDesktopProgram::Script Answering(const std::string& password, bool wrongSecret) {
  FakeDesktopProgram::Script script;
  script.answerPassword = true;
  script.password = password;
  script.wrongSecret = wrongSecret;
  return script;
}

// Each failure must give "-" after exactly one request, which shows that the request did go out
// and was not repeated. The 33 and 32 character passwords fix the length limit from both sides.
TEST_F(DesktopPasswordTest, FailedExchangesLeaveNoPassword) {
  struct Case {
    const char* name;
    FakeDesktopProgram::Script script;
    std::string line;
  } cases[] = {
      {"silent", {}, "Request failed - read timeout"},
      {"33 characters", Answering(std::string(33, 'p'), false), "Failed to process server response packet"},
      {"another secret", Answering("abc", true), "Failed to process server response packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktopProgram desktop(c.script);
    EXPECT_EQ(Answer(desktop), "-");
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(desktop.PasswordRequests(), 1);
  }
  FakeDesktopProgram::Script script;
  script.answerPassword = true;
  script.password = std::string(32, 'p');  // the longest that fits
  FakeDesktopProgram longest(script);
  EXPECT_EQ(Answer(longest), std::string(32, 'p'));
}

// The script would answer "abc" correctly, so "-" together with zero requests shows that the
// engine stopped at the secret file and did not fail later in the exchange.
TEST_F(DesktopPasswordTest, ASecretFileThatIsNotPrivateOpensNoChannel) {
  const std::filesystem::path secrets = std::filesystem::path(std::getenv("LOADER_HOME")) / "secrets";
  std::filesystem::create_directories(secrets);
  std::ofstream(secrets / "desktop-channel", std::ios::binary) << std::string(32, 's');
  // Mode 0644 lets group and others read the file. It is set after the write, so the result does
  // not depend on the umask.
  std::filesystem::permissions(secrets / "desktop-channel", static_cast<std::filesystem::perms>(0644));
  FakeDesktopProgram desktop(Answering("abc", false));
  EXPECT_EQ(Answer(desktop), "-");
  EXPECT_TRUE(Logged("Failed to open secure channel"));
  EXPECT_EQ(desktop.PasswordRequests(), 0);
}

TEST_F(DesktopPasswordTest, OnlyTheNewerConnectStringAsks) {
  FakeDesktopProgram::Script script;
  script.answerPassword = true;
  script.password = "abc";
  FakeDesktopProgram desktop(script);
  EXPECT_TRUE(desktop.Start());
  Loader::Arguments arguments;
  // desktopCommV2 stays empty. The fake runs and could answer, so a count of zero comes from the
  // engine not asking.
  arguments.desktopComm = desktop.ConnectString();
  ProvisioningEngine& e = MakeEngine(arguments);
  e.OpenDesktopSecureChannel();
  EXPECT_EQ(desktop.PasswordRequests(), 0);
  EXPECT_FALSE(Logged("Creating sc_request_1 packet for Desktop"));
}

}  // namespace
