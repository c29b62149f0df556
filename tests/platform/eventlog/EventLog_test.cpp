/*
 * Checks that an event reported through the Win32-style calls reaches the installed backend with
 * its source name, type, id and strings. The bad calls, with an empty name, a server name or a
 * null source, must fail and leave no record.
 */
#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

TEST(EventLog, ReportsReachTheBackendUnderTheSourceName) {
  platform::MemoryEventLog memory;
  platform::SetEventLogBackend(&memory);
  EXPECT_EQ(nullptr, win::RegisterEventSourceW(nullptr, u""));
  EXPECT_EQ(nullptr, win::RegisterEventSourceW(u"other", u"App"));
  HANDLE source = win::RegisterEventSourceW(nullptr, u"App");
  ASSERT_NE(nullptr, source);
  const WCHAR* strings[] = {u"text"};
  EXPECT_TRUE(win::ReportEventW(source, win::EVENTLOG_WARNING_TYPE, 0, 0xAFFF4E20u, nullptr, 1, 0, strings, nullptr));
  EXPECT_FALSE(win::ReportEventW(nullptr, win::EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(win::DeregisterEventSource(source));
  // The backend is a local object, so it is uninstalled before it goes out of scope.
  platform::SetEventLogBackend(nullptr);

  const auto records = memory.Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(u"App", records[0].source);
  EXPECT_EQ(win::EVENTLOG_WARNING_TYPE, records[0].type);
  EXPECT_EQ(0xAFFF4E20u, records[0].eventId);
  ASSERT_EQ(1u, records[0].strings.size());
  EXPECT_EQ(u"text", records[0].strings[0]);
}
