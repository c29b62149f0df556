/*
 * Checks how debug logger lines and web client messages end up in the component log, and how the
 * service address is read from the registry. The fixture fixes the local date and opens a file
 * log, a test sends messages, and Log closes the file and returns its text for searching. Because
 * reading closes the logger, each test sends all its messages first and reads once.
 */
#include "packages/GlobalSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/registry/RegKey.h"
#include "logging/clogger/CLogger.h"
#include "logging/debuglog/DebugLog.h"
#include "packages/WevonClient.h"
#include "platform/core/LoaderHome.h"
#include "platform/registry/Registry.h"
#include "platform/time/LocalTime.h"

namespace {

// The component log of one test, with a fixed date so its name is known.
class ComponentLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log file name carries the date, so the clock is fixed before the log is started. Log can
    // then open "Loader-(2024-01-05).log" on any day.
    platform::SetLocalTimeSource([] {
      win::SYSTEMTIME t{};
      t.wYear = 2024;
      t.wMonth = 1;
      t.wDay = 5;
      t.wHour = 13;
      return t;
    });
    base_ = (platform::LoaderHomeFolder("logs") / "Loader").string();
    GlobalLogger().StartFileLog(base_.c_str(), false);
  }
  // Removes the fixed clock, so that later tests do not run on this date.
  void TearDown() override { platform::SetLocalTimeSource(nullptr); }

  std::string Log() {
    // Closing comes first so that the file is complete before it is read.
    GlobalLogger().Close();
    std::ifstream in(base_ + "-(2024-01-05).log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // True when one line of the log has the priority, the component and the text.
  static bool HasLine(const std::string& log, int priority, const std::string& component, const std::string& text) {
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      // A last line without a line end reaches to the end of the text. The step of two below then
      // moves past the size and ends the loop.
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      // The priority must open the line and the text must close it, so extra characters after the
      // message count as a mismatch. The size check comes before the subtraction, which would wrap
      // around for a line shorter than the text.
      if (line.rfind("[" + std::to_string(priority) + "] ", 0) == 0 &&
          line.find("] [" + component + "] [") != std::string::npos && line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0 &&
          line.find("[GlobalSettings.cpp:") != std::string::npos)
        return true;
      start = end + 2;
    }
    return false;
  }

  std::string base_;
};

TEST_F(ComponentLogTest, DebugLoggerLinesReachTheComponentLogUnchanged) {
  // Level 6 is refused until the forwarding is installed, so the later acceptance is due to that
  // call.
  EXPECT_FALSE(DebugLogAccepts(6));
  InstallDebugLogForwarding();
  EXPECT_TRUE(DebugLogAccepts(6));
  // The argument holds a percent sign on purpose. If the finished line were used as a format
  // again, the %d would be replaced or misread.
  DebugLog(3, "[Test] progress %s", "100%d");
  DebugLog(7, "[Test] data traces stay out");
  const std::string log = Log();
  EXPECT_TRUE(HasLine(log, 20, "Loader", "[Test] progress 100%d")) << log;
  EXPECT_EQ(log.find("data traces"), std::string::npos);
}

TEST_F(ComponentLogTest, WebClientLevelsBecomeComponentPriorities) {
  EXPECT_EQ(InitWevonClientLogging(true), 0);
  // The levels are translated and not copied: 0 becomes priority 1, 1 becomes 10 and 3 becomes 20.
  WevonClient::Log("WevonClient::Download", 0, "failed %d", 7);
  WevonClient::Log("WevonClient::Download", 1, "slow");
  WevonClient::Log("WevonClient::Download", 3, "%s", "50%s done");
  const std::string log = Log();
  EXPECT_TRUE(HasLine(log, 20, "WevonClient::InitializeLoggingFacility", "Initialize WevonClient logging facility"))
      << log;
  EXPECT_TRUE(HasLine(log, 1, "WevonClient::Download", "failed 7")) << log;
  EXPECT_TRUE(HasLine(log, 10, "WevonClient::Download", "slow")) << log;
  EXPECT_TRUE(HasLine(log, 20, "WevonClient::Download", "50%s done")) << log;
}

TEST_F(ComponentLogTest, DisabledWebClientLoggingLeavesTheComponentLogAlone) {
  InitWevonClientLogging(false);
  WevonClient::Log("WevonClient::Download", 0, "to the debugger");
  EXPECT_EQ(Log().find("to the debugger"), std::string::npos);
}

TEST(WevonServiceURL, AMissingOrEmptySettingGivesTheBuiltInEndpoint) {
  std::u16string url;
  GetWevonServiceURL(&url);
  EXPECT_EQ(url, kDefaultWevonServiceURL);
  EXPECT_EQ(url.rfind(u"https://", 0), 0u);

  RegKey key(win::HKEY_LOCAL_MACHINE, kWevonSettingsKey, true, win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetWideString(u"_WevonURL", u""));
  // An old value in the target shows that an empty setting still writes the default over it.
  url = u"stale";
  GetWevonServiceURL(&url);
  EXPECT_EQ(url, kDefaultWevonServiceURL);

  ASSERT_TRUE(key.SetWideString(u"_WevonURL", u"https://test.example/cs/cs"));
  GetWevonServiceURL(&url);
  EXPECT_EQ(url, u"https://test.example/cs/cs");
  // A null target must be accepted without a crash; there is no result to check.
  GetWevonServiceURL(nullptr);
}

}  // namespace
