/*
 * Checks how the logger takes its settings from registry values, a settings structure and setter
 * calls, and how a running logger follows later changes. A typical test stores values under one
 * key, runs a set-up that starts the process-wide logger, and compares the logger's fields with
 * the state of the sinks held by the configuration object. Tests of periodic refresh set a short
 * period, change a value and poll until the sink has followed, because the change is picked up on
 * another thread. An in-memory event log is installed before the set-up and removed only after the
 * logger has stopped.
 */
#include "logging/debuglog/DebugLogConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/registry/Registry.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogger.h"
#include "platform/core/LoaderHome.h"
#include "platform/eventlog/EventLog.h"
#include "platform/threading/Wait.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Orvanta\\DeviceFileAccess";

// One registry key of the logger; every test runs in its own process and
// LOADER_HOME, so the key and the logger start fresh.
class DebugLogConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetEventLogBackend(&events);
    ASSERT_TRUE(key.Create());
  }
  // The stop comes first because the logger's thread may still be writing to `events`, which is
  // destroyed with the fixture. Several tests have already stopped the logger by then, so a second
  // stop must do no harm.
  void TearDown() override {
    logger.Stop();
    platform::SetEventLogBackend(nullptr);
  }

  Registry key{kKey, false, false};
  // Both references name process-wide objects whose levels and paths TearDown does not put back.
  // Tests sharing a process would see each other's values.
  DebugLogger& logger = *DebugLogger::Instance();
  DebugLogConfig& config = DebugLogConfig::Instance();
  platform::MemoryEventLog events;
};

TEST_F(DebugLogConfigTest, KeyWithOnlyTheFileGivesTheDefaults) {
  ASSERT_TRUE(key.SetString("DebugLogFile", "D:\\logs\\dev.txt"));
  ASSERT_TRUE(DebugLogSetup("QORDeviceFileAccess", kKey, false, "/ignored.txt", nullptr));
  EXPECT_EQ(logger.debugFilePath, u"D:\\logs\\dev.txt");
  EXPECT_EQ(logger.applicationName, u"QORDeviceFileAccess");
  EXPECT_EQ(logger.DebugFileLevel(), 3);
  EXPECT_EQ(logger.EventLogLevel(), 2);
  EXPECT_EQ(logger.SyslogLevel(), 3);
  EXPECT_EQ(logger.ConsoleLevel(), 3);
  // A level of 3 does not mean that a sink is on. Without a stored console level or a host list
  // these two stay off, while the event log is on by default and the debug file is on because its
  // path is known.
  EXPECT_FALSE(config.console.Enabled());
  EXPECT_FALSE(config.syslog.Enabled());
  EXPECT_TRUE(config.eventLog.Enabled());
  EXPECT_TRUE(logger.DebugFileEnabled());
  EXPECT_EQ(logger.EventLogTimeThreshold(), 60u);
  // A second set-up reads again but cannot start the running thread.
  EXPECT_FALSE(DebugLogSetup("QORDeviceFileAccess", kKey, false, nullptr, nullptr));
}

TEST_F(DebugLogConfigTest, BadValuesCountAsMissing) {
  // 20 lies outside the level range, where 16 is already refused, so the default 3 is used.
  // Encoding 3 falls back to 0 in the same way.
  ASSERT_TRUE(key.SetDword("DebugLogLevel", static_cast<DWORD>(20)));
  ASSERT_TRUE(key.SetString("SysLogLevel", "7"));  // wrong type
  ASSERT_TRUE(key.SetDword("DebugLogEncoding", static_cast<DWORD>(3)));
  ASSERT_TRUE(key.SetDword("ConsoleLogLevel", static_cast<DWORD>(5)));
  ASSERT_TRUE(key.SetString("SysLogHost", "127.0.0.1:514"));
  ASSERT_TRUE(key.SetDword("EventLogTimeThreshold", static_cast<DWORD>(5)));
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, "D:\\given.txt", nullptr));
  EXPECT_EQ(logger.DebugFileLevel(), 3);
  EXPECT_EQ(logger.SyslogLevel(), 3);
  EXPECT_EQ(logger.Encoding(), 0u);
  EXPECT_EQ(logger.ConsoleLevel(), 5);
  // The highest level is the maximum over the four sinks, here of 3, 2, 3 and the console's 5.
  EXPECT_EQ(logger.HighestLevel(), 5);
  EXPECT_TRUE(config.console.Enabled());
  EXPECT_TRUE(config.syslog.Enabled());  // a host list turns it on
  EXPECT_EQ(logger.syslogHosts, "127.0.0.1:514");
  // The key opened, so the path argument does not count.
  EXPECT_TRUE(logger.debugFilePath.empty());
  EXPECT_FALSE(logger.DebugFileEnabled());
  EXPECT_EQ(logger.EventLogTimeThreshold(), 5u);
}

TEST_F(DebugLogConfigTest, MissingKeyKeepsThePathArgument) {
  ASSERT_TRUE(DebugLogSetup("app", "SOFTWARE\\Nowhere", false, "D:\\given.txt", nullptr));
  EXPECT_EQ(logger.debugFilePath, u"D:\\given.txt");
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
  EXPECT_TRUE(config.console.Enabled());

  // A missing or bad value goes back to its default and does not keep the last good one: the event
  // log from 4 to 2, the console from 6 to 3, the encoding from 2 to 0. The console also goes off,
  // since its stored level was what had turned it on.
  ASSERT_TRUE(key.DeleteValue("EventLogLevel"));
  ASSERT_TRUE(key.DeleteValue("ConsoleLogLevel"));
  ASSERT_TRUE(key.SetDword("DebugLogEncoding", static_cast<DWORD>(9)));
  // Calling the refresh directly lets the results be compared at once, without waiting for the
  // period to pass.
  config.Refresh(logger);
  EXPECT_EQ(logger.EventLogLevel(), 2);
  EXPECT_EQ(logger.ConsoleLevel(), 3);
  EXPECT_FALSE(config.console.Enabled());
  EXPECT_EQ(logger.Encoding(), 0u);
  EXPECT_EQ(logger.HighestLevel(), 3);
}

// A UDP syslog receiver on the loopback address.
class UdpReceiver {
 public:
  // The socket is bound before the logger learns its address, so a datagram sent early waits in
  // the socket's buffer until a test reads it.
  UdpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(0, bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at));
    // The port was left at 0, so bind picked a free one. This call reads back which, in network
    // byte order.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
  }
  ~UdpReceiver() { close(fd_); }
  std::string Hosts() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next datagram that contains `part`, or empty after the wait.
  std::string ReceiveContaining(const std::string& part, int waitMs) {
    // Datagrams without `part` are thrown away. Each poll starts the wait afresh, so waitMs limits
    // the gap between datagrams and not the total time.
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, waitMs) != 1) return {};
      char buffer[2048];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      std::string got(buffer, static_cast<size_t>(n));
      if (got.find(part) != std::string::npos) return got;
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Polls for about ten seconds, 1000 rounds of 10 ms, and tests once more after the last sleep so
// that a late change still counts.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    win::Sleep(10);
  }
  return condition();
}

// A file that does not exist yet reads as empty, so this can be polled before the logger has
// created it. Binary mode keeps the \r\n line ends that the end-line check compares.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(DebugLogConfigTest, RefreshClosesAndRestartsSyslog) {
  UdpReceiver receiver;
  ASSERT_TRUE(key.SetString("SysLogHost", receiver.Hosts().c_str()));
  ASSERT_TRUE(key.SetDword("SysLogEnabled", static_cast<DWORD>(1)));
  ASSERT_TRUE(key.SetDword("AddSyslogHeader", static_cast<DWORD>(0)));
  // The period is set before the set-up starts the thread, so that the registry changes below are
  // noticed quickly.
  logger.SetRefreshPeriod(10);
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  ASSERT_EQ(logger.Sink(DebugLogSinkKind::Syslog), &config.syslog);
  DebugLog(3, "first %d", 1);
  EXPECT_NE(receiver.ReceiveContaining("first 1", 5000), "");

  ASSERT_TRUE(key.SetDword("SysLogEnabled", static_cast<DWORD>(0)));
  // The line must not be logged before the sink is off, or it could still be sent.
  ASSERT_TRUE(WaitFor([&] { return !config.syslog.Enabled(); }));
  DebugLog(3, "second");
  EXPECT_EQ(receiver.ReceiveContaining("second", 300), "");

  // Back on: the host records are rebuilt from the list read at set-up.
  ASSERT_TRUE(key.SetString("SysLogHost", "nowhere.invalid"));
  ASSERT_TRUE(key.SetDword("SysLogEnabled", static_cast<DWORD>(1)));
  ASSERT_TRUE(WaitFor([&] { return config.syslog.Enabled(); }));
  DebugLog(3, "third");
  // The unresolvable host name stored above would keep this line from arriving if the list were
  // read again.
  EXPECT_NE(receiver.ReceiveContaining("third", 5000), "");
  logger.Stop();
  EXPECT_FALSE(config.syslog.Started());
}

TEST_F(DebugLogConfigTest, RefreshClosesTheDebugFileWithItsEndLineAndReopensIt) {
  const std::filesystem::path folder = platform::LoaderHomeFolder("logs");
  const std::string file = (folder / "dev.txt").string();
  ASSERT_TRUE(key.SetString("DebugLogFile", file.c_str()));
  logger.SetEnvironmentReport(false);
  logger.SetRefreshPeriod(10);
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  DebugLog(3, "before");
  ASSERT_TRUE(WaitFor([&] { return ReadAll(file).find("before") != std::string::npos; }));

  ASSERT_TRUE(key.SetDword("DebugLogEnabled", static_cast<DWORD>(0)));
  ASSERT_TRUE(WaitFor([&] { return !config.debugFile.IsOpen(); }));
  const std::string closed = ReadAll(file);
  // The end line is 24 characters plus \r\n, 26 in all. Without this guard a shorter file would
  // make size() - 26 wrap around.
  ASSERT_GE(closed.size(), 26u);
  EXPECT_EQ(closed.substr(closed.size() - 26), "====== END OF LOG ======\r\n");
  DebugLog(3, "while off");

  ASSERT_TRUE(key.DeleteValue("DebugLogEnabled"));  // a path is known: on again
  ASSERT_TRUE(WaitFor([&] { return config.debugFile.IsOpen(); }));
  DebugLog(3, "after");
  ASSERT_TRUE(WaitFor([&] { return ReadAll(file).find("after") != std::string::npos; }));
  logger.Stop();
  // Looking only after the stop, when the queue has been drained, also catches a line that was
  // held back and written once the file was open again.
  EXPECT_EQ(ReadAll(file).find("while off"), std::string::npos);
}

TEST_F(DebugLogConfigTest, RefreshDropsAndRegistersTheEventSource) {
  // The event log's default level is 2, which would drop the level 3 lines used below.
  ASSERT_TRUE(key.SetDword("EventLogLevel", static_cast<DWORD>(3)));
  logger.SetRefreshPeriod(10);
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return config.eventLog.Registered(); }));
  DebugLog(3, "reported");
  // Wait for the record before turning the event log off; otherwise the line could still be in the
  // queue when the source is dropped.
  ASSERT_TRUE(WaitFor([&] { return events.Records().size() == 1; }));

  ASSERT_TRUE(key.SetDword("EventLogEnabled", static_cast<DWORD>(0)));
  ASSERT_TRUE(WaitFor([&] { return !config.eventLog.Registered(); }));
  DebugLog(3, "silent");
  ASSERT_TRUE(key.DeleteValue("EventLogEnabled"));
  ASSERT_TRUE(WaitFor([&] { return config.eventLog.Registered(); }));
  DebugLog(3, "again");
  ASSERT_TRUE(WaitFor([&] { return events.Records().size() == 2; }));
  logger.Stop();
  // Index 1 is the second of two records. Finding "again" there shows that "silent" was dropped
  // and not delivered late.
  EXPECT_EQ(events.Records().at(1).strings.at(0), u"again");
}

TEST_F(DebugLogConfigTest, EveryNewDebugFileBeginsWithTheEnvironmentReport) {
  const std::string file = (platform::LoaderHomeFolder("logs") / "dev.txt").string();
  ASSERT_TRUE(key.SetString("DebugLogFile", file.c_str()));
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return ReadAll(file).find("[ENV] ") != std::string::npos; }));
  logger.Stop();
}

TEST_F(DebugLogConfigTest, SetupWhileRunningChangesNothing) {
  ASSERT_TRUE(DebugLogSetup("app", kKey, false, nullptr, nullptr));
  // The name and the key differ from the first call, so the two fields below would show it if
  // either had been taken over.
  EXPECT_FALSE(DebugLogSetup("other", "SOFTWARE\\Other", true, "/x.txt", nullptr));
  EXPECT_EQ(logger.applicationName, u"app");
  EXPECT_EQ(logger.keyPath, u"SOFTWARE\\Orvanta\\DeviceFileAccess");
  DebugLogSettings settings;
  EXPECT_FALSE(DebugLogSetupFromSettings(settings));
  // A set-up from settings that succeeds turns this flag off, so it would be false if the refused
  // call had got that far.
  EXPECT_TRUE(logger.periodicRefresh);
}

TEST_F(DebugLogConfigTest, SetLevelStoresUnderTheKnownKey) {
  EXPECT_FALSE(DebugLogSetLevel(16));
  EXPECT_EQ(logger.DebugFileLevel(), 3);
  EXPECT_TRUE(DebugLogSetLevel(4));  // no key path yet: nothing stored
  EXPECT_EQ(logger.SyslogLevel(), 4);
  DWORD stored = 0;
  EXPECT_FALSE(key.GetDword("DebugLogLevel", &stored));

  // Setting the path by hand stands in for a set-up, so the setters can store values without the
  // logger's thread running.
  logger.keyPath = u"SOFTWARE\\Orvanta\\DeviceFileAccess";
  EXPECT_TRUE(DebugLogSetLevel(7));
  ASSERT_TRUE(key.GetDword("DebugLogLevel", &stored));
  EXPECT_EQ(stored, 7u);
  ASSERT_TRUE(key.GetDword("SysLogLevel", &stored));
  EXPECT_EQ(stored, 7u);
  // An encoding out of range is not stored, so the value is still missing until the valid 2 is
  // set.
  DebugLogSetEncoding(5);
  EXPECT_FALSE(key.GetDword("DebugLogEncoding", &stored));
  DebugLogSetEncoding(2);
  ASSERT_TRUE(key.GetDword("DebugLogEncoding", &stored));
  EXPECT_EQ(stored, 2u);
}

TEST_F(DebugLogConfigTest, ParentKeyGivesRootFolderAndPrefix) {
  // This is the key directly above the logger's own; the daily set-up finds the root folder and
  // the prefix here.
  Registry parent("SOFTWARE\\Orvanta", false, false);
  ASSERT_TRUE(parent.Create());
  ASSERT_TRUE(parent.SetString("LogRoot", "D:/logs/"));
  ASSERT_TRUE(parent.SetDword("DailyLogFileFolder", static_cast<DWORD>(0)));
  ASSERT_TRUE(parent.SetString("LogFilePrefix", "PFX"));
  ASSERT_TRUE(DebugLogSetupDailyW(u"ID", u"app", u"SOFTWARE\\Orvanta\\DeviceFileAccess", false, nullptr, nullptr));
  EXPECT_TRUE(logger.dayFolderMode);
  EXPECT_EQ(logger.InstanceNumber(), 1);
  EXPECT_EQ(logger.dailyRootFolder, u"D:/logs");
  EXPECT_EQ(logger.filePrefix, u"PFX");
  // The stored 0 turns this off while dayFolderMode stays true, so the two must not be taken for
  // one switch.
  EXPECT_FALSE(logger.dayFolder);
  EXPECT_EQ(logger.debugFilePath, u"D:/logs/\\_ID_app.txt");
  EXPECT_TRUE(logger.DebugFileEnabled());
  logger.Stop();
}

TEST_F(DebugLogConfigTest, WithoutParentTheRootIsTheFolderOfDebugLogFile) {
  Registry loaderKey("Loader", false, false);
  // "Loader" has no backslash and so no parent key. The root is then DebugLogFile without its last
  // part, C:\logs, and the file name is built from the id and the application name, not from
  // dev.txt.
  ASSERT_TRUE(loaderKey.Create());
  ASSERT_TRUE(loaderKey.SetString("DebugLogFile", "C:\\logs\\dev.txt"));
  ASSERT_TRUE(DebugLogSetupDaily("ID", "app", "Loader", false, nullptr, nullptr));
  EXPECT_EQ(logger.dailyRootFolder, u"C:\\logs");
  EXPECT_EQ(logger.debugFilePath, u"C:\\logs\\_ID_app.txt");
  EXPECT_TRUE(logger.filePrefix.empty());
  logger.Stop();
}

TEST_F(DebugLogConfigTest, SettingsStartWithoutRefresh) {
  DebugLogSettings settings;
  EXPECT_EQ(settings.encoding, 1u);
  // Index 256 lies inside the array and starts as zero, so a name of 256 characters still has room
  // for its terminator.
  EXPECT_EQ(settings.applicationName[256], 0);
  std::strcpy(settings.applicationName, "app");
  std::strcpy(settings.debugFilePath, "D:\\x.txt");
  settings.debugFileLevel = 4;
  settings.eventLogLevel = 1;
  settings.syslogLevel = 2;
  settings.consoleLevel = 16;  // out of range: console left off
  settings.encoding = 2;
  ASSERT_TRUE(DebugLogSetupFromSettings(settings));
  EXPECT_FALSE(logger.periodicRefresh);
  EXPECT_EQ(logger.DebugFileLevel(), 4);
  // The refused 16 leaves the default level in place, so the level alone does not show that the
  // console is off.
  EXPECT_EQ(logger.ConsoleLevel(), 3);
  EXPECT_FALSE(DebugLogConfig::Instance().console.Enabled());
  EXPECT_EQ(logger.Encoding(), 2u);
  EXPECT_EQ(logger.applicationName, u"app");
  logger.Stop();
}

TEST_F(DebugLogConfigTest, SettingsWithHostsSendToSyslog) {
  UdpReceiver receiver;
  DebugLogSettings settings;
  std::strcpy(settings.applicationName, "app");
  // A host list is enough to turn syslog on; the test sets no separate switch.
  std::strcpy(settings.syslogHosts, receiver.Hosts().c_str());
  settings.debugFileLevel = 3;
  settings.syslogLevel = 3;
  settings.syslogHeader = false;
  ASSERT_TRUE(DebugLogSetupFromSettings(settings));
  DebugLog(3, "from settings %d", 7);
  EXPECT_NE(receiver.ReceiveContaining("from settings 7", 5000), "");
  logger.Stop();
}

}  // namespace
