// The time zone of the computer in the Win32 shape, for a pinned zone and
// day, and date pictures.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/core/LastError.h"
#include "platform/time/DateTimeFormat.h"
#include "platform/time/TimeZoneInformation.h"

namespace {

// Fixes both inputs of the zone query: the rule through TZ and the current day through the local
// time source. Both outlast a test, so TearDown undoes them, along with any replaced zone source.
class PinnedZone : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetLocalTimeSource(nullptr);
    platform::SetTimeZoneInformationSource(nullptr);
    unsetenv("TZ");
    // The C library keeps the zone it parsed last, so tzset has to follow each change of TZ.
    tzset();
  }
  void Pin(const char* zone, WORD year, WORD month, WORD day, WORD hour) {
    setenv("TZ", zone, 1);
    tzset();
    // Captures by value, because the source is called after Pin has returned.
    platform::SetLocalTimeSource([=] {
      win::SYSTEMTIME t{};
      t.wYear = year;
      t.wMonth = month;
      t.wDay = day;
      t.wHour = hour;
      return t;
    });
  }
};

TEST_F(PinnedZone, AnswersTheRuleAndTheSeasonOfTheLocalClock) {
  // POSIX zone strings count hours west of UTC as positive, the same sign as Bias in minutes: EST5
  // gives 5 * 60 = 300, and -5:45 gives -(5 * 60 + 45) = -345.
  struct Case {
    const char* zone;
    WORD month;
    DWORD answer;
    LONG bias;
    bool rule;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", 3, win::TIME_ZONE_ID_STANDARD, 300, true},
      {"EST5EDT,M3.2.0,M11.1.0", 7, win::TIME_ZONE_ID_DAYLIGHT, 300, true},
      {"UTC0", 7, win::TIME_ZONE_ID_UNKNOWN, 0, false},
      {"<+0545>-5:45", 3, win::TIME_ZONE_ID_UNKNOWN, -345, false},
      {"<+13>-13", 3, win::TIME_ZONE_ID_UNKNOWN, -780, false},
      // Southern hemisphere: daylight time in January.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1, win::TIME_ZONE_ID_DAYLIGHT, -600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
    // The 5th of March 2024 comes before the second Sunday, the 10th, so the March row of EST5EDT
    // is still standard time.
    Pin(c.zone, 2024, c.month, 5, 14);
    win::TIME_ZONE_INFORMATION info{};
    EXPECT_EQ(win::GetTimeZoneInformation(&info), c.answer);
    EXPECT_EQ(info.Bias, c.bias);
    // A zero month in DaylightDate marks a zone without a daylight rule.
    EXPECT_EQ(info.DaylightDate.wMonth != 0, c.rule);
    if (c.rule) {
      // Added to Bias while daylight time holds: 300 - 60 = 240 minutes, or UTC-4 for EDT.
      EXPECT_EQ(info.DaylightBias, -60);
    }
  }
}

TEST_F(PinnedZone, DaylightRuleDatesAreTheChangeDays) {
  Pin("EST5EDT,M3.2.0,M11.1.0", 2024, 3, 5, 14);
  win::TIME_ZONE_INFORMATION info{};
  ASSERT_EQ(win::GetTimeZoneInformation(&info), win::TIME_ZONE_ID_STANDARD);
  // Second Sunday of March, first Sunday of November.
  EXPECT_EQ(info.DaylightDate.wMonth, 3);
  EXPECT_EQ(info.DaylightDate.wDayOfWeek, 0);
  // Not a day of the month but the occurrence of the weekday: 2 with weekday 0 means the second
  // Sunday.
  EXPECT_EQ(info.DaylightDate.wDay, 2);
  EXPECT_EQ(info.StandardDate.wMonth, 11);
  EXPECT_EQ(info.StandardDate.wDay, 1);
}

TEST_F(PinnedZone, AReplacedSourceAnswersInstead) {
  platform::SetTimeZoneInformationSource([](win::TIME_ZONE_INFORMATION*) { return win::TIME_ZONE_ID_INVALID; });
  win::TIME_ZONE_INFORMATION info{};
  EXPECT_EQ(win::GetTimeZoneInformation(&info), win::TIME_ZONE_ID_INVALID);
  // Null brings back the answer from the pinned zone, which the rest of the test relies on.
  platform::SetTimeZoneInformationSource(nullptr);
  Pin("UTC0", 2026, 12, 16, 9);
  EXPECT_EQ(win::GetTimeZoneInformation(&info), win::TIME_ZONE_ID_UNKNOWN);
}

// A single letter gives the bare number and a doubled one pads it: M is 2, MM is 02. Quoted text
// is copied as it stands, and two quotes inside it give one.
TEST(DatePicture, ExpandsQuotedLiteralsAndNumbers) {
  win::SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 2;
  t.wDay = 6;
  struct Case {
    const char* picture;
    const char* text;
  } cases[] = {
      {"'LoaderBackup-('yyyy'-'MM'-'dd')'", "LoaderBackup-(2026-02-06)"},
      {"yy/M/d", "26/2/6"},
      {"'it''s' dd", "it's 06"},
  };
  for (const Case& c : cases) {
    char out[64] = {};
    const int n = win::GetDateFormatA(win::LOCALE_SYSTEM_DEFAULT, 0, &t, c.picture, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.picture;
    // The result counts the terminator, so "it's 06" with 7 characters gives 8.
    EXPECT_EQ(n, static_cast<int>(std::string(c.text).size()) + 1);
    // Without a buffer the call only measures, and must give the same count as the real one.
    EXPECT_EQ(win::GetDateFormatA(win::LOCALE_SYSTEM_DEFAULT, 0, &t, c.picture, nullptr, 0), n);
  }
  WCHAR wide[64] = {};
  ASSERT_GT(win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &t, u"'D'dd.MM.yyyy", wide, 64), 0);
  EXPECT_EQ(std::u16string(wide), u"D06.02.2026");
  // A null picture falls back to the default short form, month first and unpadded.
  ASSERT_GT(win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &t, nullptr, wide, 64), 0);
  EXPECT_EQ(std::u16string(wide), u"2/6/2026");
}

TEST(DatePicture, OtherLettersAndSmallBuffersFail) {
  win::SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 16;
  for (const char* picture : {"dddd", "MMM", "yyy", "gg", "'x'h"}) {
    char out[64] = "untouched";
    // Cleared on every round, so that the error left by the previous picture can't pass for this
    // one's.
    win::SetLastError(0);
    EXPECT_EQ(win::GetDateFormatA(win::LOCALE_SYSTEM_DEFAULT, 0, &t, picture, out, sizeof out), 0) << picture;
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER) << picture;
  }
  // "yyyy-MM" needs 7 characters and a terminator, 8 in all, which 5 bytes can't hold.
  char small[5];
  EXPECT_EQ(win::GetDateFormatA(win::LOCALE_SYSTEM_DEFAULT, 0, &t, "yyyy-MM", small, sizeof small), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
