#include "logging/DebugLogConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "foundation/Registry.h"
#include "logging/DebugLog.h"
#include "logging/DebugLogger.h"
#include "platform/threading/Wait.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Orvanta\\DeviceFileAccess";

// One registry key of the logger; every test runs in its own process and
// LOADER_HOME, so the key and the logger start fresh.
class DebugLogConfigTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(key.Create()); }
  void TearDown() override { logger.Stop(); }

  Registry key{kKey, false, false};
  DebugLogger& logger = *DebugLogger::Instance();
  DebugLogConfig& config = DebugLogConfig::Instance();
};

TEST_F(DebugLogConfigTest, KeyWithOnlyTheFileGivesTheDefaults) {
  ASSERT_TRUE(key.SetString("DebugLogFile", "/tmp/logs/dev.txt"));
  ASSERT_TRUE(DebugLogSetup("QORDeviceFileAccess", kKey, false, "/ignored.txt", nullptr));
  EXPECT_EQ(logger.debugFilePath, u"/tmp/logs/dev.txt");
  EXPECT_EQ(logger.applicationName, u"QORDeviceFileAccess");
  EXPECT_EQ(logger.DebugFileLevel(), 3);
  EXPECT_EQ(logger.EventLogLevel(), 2);
  EXPECT_EQ(logger.SyslogLevel(), 3);
  EXPECT_EQ(logger.ConsoleLevel(), 3);
  EXPECT_FALSE(config.consoleEnabled.load());
  EXPECT_FALSE(config.syslogEnabled.load());
  EXPECT_TRUE(config.eventLogEnabled.load());
  EXPECT_TRUE(logger.DebugFileEnabled());
  EXPECT_EQ(logger.EventLogTimeThreshold(), 60u);
  // A second set-up reads again but cannot start the running thread.
  EXPECT_FALSE(DebugLogSetup("QORDeviceFileAccess", kKey, false, nullptr, nullptr));
}

TEST_F(DebugLogConfigTest, BadValuesCountAsMissing) {
  ASSERT_TRUE(key.SetDword("DebugLogLevel", static_cast<DWORD>(20)));
  ASSERT_TRUE(key.SetString("SysLogLevel", "7"));  // wrong type
  ASSERT_TRUE(key.SetDword("DebugLogEncoding", static_cast<DWORD>(3)));
  ASSERT_TRUE(key.SetDword("ConsoleLogLevel", static_cast<DWORD>(5)));
  ASSERT_TRUE(key.SetString("SysLogHost", "127.0.0.1:514"));
  ASSERT_TRUE(key.SetDword("EventLogTimeThreshold", static_cast<DWORD>(5)));
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, "/given.txt", nullptr));
  EXPECT_EQ(logger.DebugFileLevel(), 3);
  EXPECT_EQ(logger.SyslogLevel(), 3);
  EXPECT_EQ(logger.Encoding(), 0u);
  EXPECT_EQ(logger.ConsoleLevel(), 5);
  EXPECT_EQ(logger.HighestLevel(), 5);
  EXPECT_TRUE(config.consoleEnabled.load());
  EXPECT_TRUE(config.syslogEnabled.load());  // a host list turns it on
  EXPECT_EQ(logger.syslogHosts, "127.0.0.1:514");
  // The key opened, so the path argument does not count.
  EXPECT_TRUE(logger.debugFilePath.empty());
  EXPECT_FALSE(logger.DebugFileEnabled());
  EXPECT_EQ(logger.EventLogTimeThreshold(), 5u);
}

TEST(DebugLogConfigNoKey, MissingKeyKeepsThePathArgument) {
  ASSERT_TRUE(DebugLogSetup("app", "SOFTWARE\\Nowhere", false, "/given.txt", nullptr));
  DebugLogger& logger = *DebugLogger::Instance();
  EXPECT_EQ(logger.debugFilePath, u"/given.txt");
  DebugLogConfig::Instance().Refresh(logger);  // finds nothing, changes nothing
  EXPECT_EQ(logger.EventLogLevel(), 2);
  logger.Stop();
}

TEST_F(DebugLogConfigTest, RefreshPutsMissingLevelsBack) {
  ASSERT_TRUE(key.SetDword("EventLogLevel", static_cast<DWORD>(4)));
  ASSERT_TRUE(key.SetDword("ConsoleLogLevel", static_cast<DWORD>(6)));
  ASSERT_TRUE(key.SetDword("DebugLogEncoding", static_cast<DWORD>(2)));
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  EXPECT_EQ(logger.EventLogLevel(), 4);
  EXPECT_EQ(logger.Encoding(), 2u);
  EXPECT_TRUE(config.consoleEnabled.load());

  ASSERT_TRUE(key.DeleteValue("EventLogLevel"));
  ASSERT_TRUE(key.DeleteValue("ConsoleLogLevel"));
  ASSERT_TRUE(key.SetDword("DebugLogEncoding", static_cast<DWORD>(9)));
  config.Refresh(logger);
  EXPECT_EQ(logger.EventLogLevel(), 2);
  EXPECT_EQ(logger.ConsoleLevel(), 3);
  EXPECT_FALSE(config.consoleEnabled.load());
  EXPECT_EQ(logger.Encoding(), 0u);
  EXPECT_EQ(logger.HighestLevel(), 3);
}

TEST_F(DebugLogConfigTest, LoggerThreadRefreshClosesSyslog) {
  std::atomic<int> switches{0};
  std::atomic<bool> lastState{true};
  config.onSyslogSwitch = [&](DebugLogger&, bool on) {
    lastState.store(on);
    switches.fetch_add(1);
  };
  ASSERT_TRUE(key.SetString("SysLogHost", "127.0.0.1:514"));
  ASSERT_TRUE(key.SetDword("SysLogEnabled", static_cast<DWORD>(1)));
  logger.SetRefreshPeriod(10);
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  EXPECT_TRUE(config.syslogEnabled.load());

  ASSERT_TRUE(key.SetDword("SysLogEnabled", static_cast<DWORD>(0)));
  for (int i = 0; i < 3000 && switches.load() == 0; ++i) win::Sleep(10);
  EXPECT_EQ(switches.load(), 1);
  EXPECT_FALSE(lastState.load());
  EXPECT_FALSE(config.syslogEnabled.load());
  logger.Stop();
  config.onSyslogSwitch = nullptr;
}

TEST_F(DebugLogConfigTest, SetLevelStoresUnderTheKnownKey) {
  EXPECT_FALSE(DebugLogSetLevel(16));
  EXPECT_EQ(logger.DebugFileLevel(), 3);
  EXPECT_TRUE(DebugLogSetLevel(4));  // no key path yet: nothing stored
  EXPECT_EQ(logger.SyslogLevel(), 4);
  DWORD stored = 0;
  EXPECT_FALSE(key.GetDword("DebugLogLevel", &stored));

  logger.keyPath = u"SOFTWARE\\Orvanta\\DeviceFileAccess";
  EXPECT_TRUE(DebugLogSetLevel(7));
  ASSERT_TRUE(key.GetDword("DebugLogLevel", &stored));
  EXPECT_EQ(stored, 7u);
  ASSERT_TRUE(key.GetDword("SysLogLevel", &stored));
  EXPECT_EQ(stored, 7u);
  DebugLogSetEncoding(5);
  EXPECT_FALSE(key.GetDword("DebugLogEncoding", &stored));
  DebugLogSetEncoding(2);
  ASSERT_TRUE(key.GetDword("DebugLogEncoding", &stored));
  EXPECT_EQ(stored, 2u);
}

TEST(DebugLogConfigDaily, ParentKeyGivesRootFolderAndPrefix) {
  Registry parent("SOFTWARE\\Orvanta", false, false);
  ASSERT_TRUE(parent.Create());
  ASSERT_TRUE(parent.SetString("LogRoot", "/var/logs/"));
  ASSERT_TRUE(parent.SetDword("DailyLogFileFolder", static_cast<DWORD>(0)));
  ASSERT_TRUE(parent.SetString("LogFilePrefix", "PFX"));
  Registry key(kKey, false, false);
  ASSERT_TRUE(key.Create());
  ASSERT_TRUE(DebugLogSetupDailyW(u"ID", u"app", u"SOFTWARE\\Orvanta\\DeviceFileAccess", false, nullptr, nullptr));
  DebugLogger& logger = *DebugLogger::Instance();
  EXPECT_TRUE(logger.dayFolderMode);
  EXPECT_EQ(logger.InstanceNumber(), 1);
  EXPECT_EQ(logger.dailyRootFolder, u"/var/logs");
  EXPECT_EQ(logger.filePrefix, u"PFX");
  EXPECT_FALSE(DebugLogConfig::Instance().dayFolder.load());
  EXPECT_EQ(logger.debugFilePath, u"/var/logs/\\_ID_app.txt");
  EXPECT_TRUE(logger.DebugFileEnabled());
  logger.Stop();
}

TEST(DebugLogConfigDaily, WithoutParentTheRootIsTheFolderOfDebugLogFile) {
  Registry key("Loader", false, false);
  ASSERT_TRUE(key.Create());
  ASSERT_TRUE(key.SetString("DebugLogFile", "C:\\logs\\dev.txt"));
  ASSERT_TRUE(DebugLogSetupDaily("ID", "app", "Loader", false, nullptr, nullptr));
  DebugLogger& logger = *DebugLogger::Instance();
  EXPECT_EQ(logger.dailyRootFolder, u"C:\\logs");
  EXPECT_EQ(logger.debugFilePath, u"C:\\logs\\_ID_app.txt");
  EXPECT_TRUE(logger.filePrefix.empty());
  logger.Stop();
}

TEST(DebugLogConfigSettings, SettingsStartWithoutRefresh) {
  DebugLogSettings settings;
  EXPECT_EQ(settings.encoding, 1u);
  EXPECT_EQ(settings.applicationName[256], 0);
  std::strcpy(settings.applicationName, "app");
  std::strcpy(settings.debugFilePath, "/x.txt");
  settings.debugFileLevel = 4;
  settings.eventLogLevel = 1;
  settings.syslogLevel = 2;
  settings.consoleLevel = 16;  // out of range: console left off
  settings.encoding = 2;
  ASSERT_TRUE(DebugLogSetupFromSettings(settings));
  DebugLogger& logger = *DebugLogger::Instance();
  EXPECT_FALSE(logger.periodicRefresh);
  EXPECT_EQ(logger.DebugFileLevel(), 4);
  EXPECT_EQ(logger.ConsoleLevel(), 3);
  EXPECT_FALSE(DebugLogConfig::Instance().consoleEnabled.load());
  EXPECT_EQ(logger.Encoding(), 2u);
  EXPECT_EQ(logger.applicationName, u"app");
  logger.Stop();
}

}  // namespace
