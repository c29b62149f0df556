/*
 * Drives the event log sink against an in-memory backend and checks what it leaves in the registry
 * and in the recorded reports. Lines go straight to the sink's Write with hand-made fields, so the
 * logger's queue plays no part. The sink takes its source name and levels from the logger passed
 * to it, so the tests change them there, and a level change counts even after Open.
 */
#include "logging/sinks/EventLogSink.h"

#include <gtest/gtest.h>

#include <iterator>

#include "logging/debuglog/DebugLogger.h"
#include "platform/eventlog/EventLog.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/registry/Registry.h"

namespace {

struct EventLogFixture : ::testing::Test {
  EventLogFixture() {
    platform::SetEventLogBackend(&memory);
    logger.eventSourceName = u"X";
  }
  // This body runs before the members are destroyed, so the backend pointer is cleared while
  // memory still exists.
  ~EventLogFixture() override { platform::SetEventLogBackend(nullptr); }
  void Line(int32_t level, uint32_t id) { sink.Write(logger, {time, 0x1A, level, u"text", id, nullptr}); }

  platform::MemoryEventLog memory;
  DebugLogger logger;
  EventLogSink sink;
  win::SYSTEMTIME time{};
};

}  // namespace

TEST_F(EventLogFixture, RegistersTheSourceInTheRegistry) {
  sink.Open(logger);
  EXPECT_TRUE(sink.Registered());
  HKEY key = nullptr;
  ASSERT_EQ(win::ERROR_SUCCESS, win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE,
                                                   u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\X", 0,
                                                   win::KEY_READ, &key));
  DWORD types = 0, size = sizeof types, type = 0;
  EXPECT_EQ(win::ERROR_SUCCESS,
            win::RegQueryValueExW(key, u"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&types), &size));
  EXPECT_EQ(7u, types);
  WCHAR file[300] = {}, program[300] = {};
  // The registry call counts bytes, here 600, while GetModuleFileNameW counts characters, 300.
  size = sizeof file;
  EXPECT_EQ(win::ERROR_SUCCESS,
            win::RegQueryValueExW(key, u"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size));
  win::GetModuleFileNameW(nullptr, program, 300);
  EXPECT_EQ(std::u16string(program), std::u16string(file));
  win::RegCloseKey(key);
  sink.Close(logger);
  EXPECT_FALSE(sink.Registered());
}

TEST_F(EventLogFixture, ReportsLevelsByTheirEventTypesAndIds) {
  logger.SetLevels(3, 4, 3, 3);
  sink.Open(logger);
  Line(4, 0);  // never reported, whatever the level
  Line(3, 0);
  Line(2, 0);
  Line(1, 0x12345678);
  Line(0, 0);
  logger.SetLevels(3, 1, 3, 3);
  Line(3, 0);  // above the event log level
  Line(5, 0);  // the invalid-call report passes every level
  const auto records = memory.Records();
  // A line with id 0 gets an id from its level: level 3 gives 30000 = 0x7530 in the low word, but
  // level 0 gives 10000 = 0x2710. The top digit carries the severity: 6 information, A warning, E
  // error. An id set by the caller is kept as it is.
  const struct {
    WORD type;
    DWORD id;
  } expected[] = {{win::EVENTLOG_INFORMATION_TYPE, 0x6FFF7530u},
                  {win::EVENTLOG_WARNING_TYPE, 0xAFFF4E20u},
                  {win::EVENTLOG_ERROR_TYPE, 0x12345678u},
                  {win::EVENTLOG_ERROR_TYPE, 0xEFFF2710u},
                  {win::EVENTLOG_INFORMATION_TYPE, 0x6FFFC350u}};
  ASSERT_EQ(std::size(expected), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(expected[i].type, records[i].type) << i;
    EXPECT_EQ(expected[i].id, records[i].eventId) << i;
    EXPECT_EQ(u"X", records[i].source);
    EXPECT_EQ(u"text", records[i].strings.at(0));
  }
}

TEST_F(EventLogFixture, SwitchingOffDropsTheSourceAndSilencesReports) {
  sink.Open(logger);
  sink.SetEnabled(logger, false);
  EXPECT_FALSE(sink.Registered());
  // Leaves no record while the sink is off, so the one counted below comes from the second call.
  Line(1, 0);
  sink.SetEnabled(logger, true);
  EXPECT_TRUE(sink.Registered());
  Line(1, 0);
  EXPECT_EQ(1u, memory.Records().size());

  EventLogSink unnamed;
  logger.eventSourceName.clear();
  unnamed.Open(logger);
  EXPECT_FALSE(unnamed.Registered());
}
