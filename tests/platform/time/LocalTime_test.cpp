/*
 * Checks the replaceable local clock and the conversion of Unix time to FILETIME. An injected
 * source answers GetLocalTime until null is set, after which the system clock answers again.
 */
#include "platform/time/LocalTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(LocalTime, FollowsTheInjectedSourceUntilReset) {
  platform::SetLocalTimeSource([] {
    win::SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 23;
    t.wMinute = 59;
    return t;
  });
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2024);
  EXPECT_EQ(now.wMonth, 3);
  EXPECT_EQ(now.wDay, 5);
  EXPECT_EQ(now.wHour, 23);

  platform::SetLocalTimeSource(nullptr);
  win::GetLocalTime(&now);
  const time_t seconds = time(nullptr);
  tm local{};
  localtime_r(&seconds, &local);
  // tm_year counts from 1900, so 2024 is held as 124.
  EXPECT_EQ(now.wYear, local.tm_year + 1900);
  EXPECT_LT(now.wMilliseconds, 1000);
}

TEST(LocalTime, FileTimesCountFrom1601) {
  // 1970-01-01 is 11644473600 s after 1601-01-01 (0x019DB1DED53E8000 ticks).
  const win::FILETIME epoch = platform::FileTimeFromUnix(0, 0);
  // Ticks are 100 ns, so 11644473600 s times 10,000,000 gives the 64-bit count, split here into
  // its upper and lower 32 bits.
  EXPECT_EQ(epoch.dwHighDateTime, 0x019DB1DEu);
  EXPECT_EQ(epoch.dwLowDateTime, 0xD53E8000u);

  const win::FILETIME later = platform::FileTimeFromUnix(1, 0);
  // The same second with a fraction added must still compare as later, so the second argument
  // can't be dropped.
  const win::FILETIME laterStill = platform::FileTimeFromUnix(1, 500);
  EXPECT_EQ(win::CompareFileTime(&epoch, &later), -1);
  EXPECT_EQ(win::CompareFileTime(&later, &epoch), 1);
  EXPECT_EQ(win::CompareFileTime(&later, &later), 0);
  EXPECT_EQ(win::CompareFileTime(&later, &laterStill), -1);
}

}  // namespace
