/*
 * Checks that each thread has its own last-error value and that the Windows integer types keep
 * their binary widths. A new thread starts at ERROR_SUCCESS even though its creator has set a
 * code, and what it sets does not reach the creator.
 */
#include "platform/core/LastError.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LastError, IsKeptPerThread) {
  win::SetLastError(win::ERROR_FILE_NOT_FOUND);
  // Starts at a value no check expects, so only a real read in the thread can pass.
  DWORD seenByOther = 0xFFFFFFFF;
  DWORD otherAfterSet = 0;
  std::thread other([&] {
    seenByOther = win::GetLastError();
    win::SetLastError(win::ERROR_MORE_DATA);
    otherAfterSet = win::GetLastError();
  });
  other.join();
  EXPECT_EQ(seenByOther, win::ERROR_SUCCESS);
  EXPECT_EQ(otherAfterSet, win::ERROR_MORE_DATA);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

TEST(WinTypes, HaveTheWidthsOfTheBinaryForms) {
  static_assert(sizeof(WCHAR) == 2);
  static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4);
  static_assert(sizeof(ULONGLONG) == 8);
  static_assert(static_cast<DWORD>(-1) == 0xFFFFFFFFu);
  static_assert(static_cast<LONG>(0x80000000u) < 0, "LONG is signed");
  SUCCEED();
}

}  // namespace
