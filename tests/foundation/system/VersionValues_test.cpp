/*
 * Checks the version, number, PIN, time and ini helpers against fixed values, reads version notes
 * from fixture files, and tests the message-aware wait and the formatted output. Versions are
 * 64-bit values with four 16-bit parts, the first part highest, and the parse, format and truncate
 * tests all rely on that layout. The wait tests that use a message handler or a hook run on
 * threads of their own, because that state belongs to a thread.
 */
#include "foundation/system/VersionValues.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/core/Handle.h"
#include "platform/debug/DebugOutput.h"
#include "platform/window/MessageBox.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"
#include "platform/threading/MessageQueue.h"
#include "platform/threading/ThreadApi.h"
#include <thread>

namespace {

TEST(VersionValuesTest, ParseVersionTable) {
  // Missing parts are 0, a fifth is ignored, and each part keeps its low 16 bits: 65537 is 0x10001
  // and becomes 1, while -1 becomes 0xFFFF. A text starting with "0x" gives 0xFFFFFFFF in the
  // upper half and the hex number below it, all ones if it is too large. A capital "0X" has no
  // such meaning: the decimal reading stops at the X and leaves 0.
  struct Case {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"1.2", 0x0001000200000000ull},         {"1.2.3.4", 0x0001000200030004ull},
      {"1.2.3.4.5", 0x0001000200030004ull},   {"1.40000.2.3", 0x00019C4000020003ull},
      {"1.2.3.65535", 0x000100020003FFFFull}, {"65537", 0x0001000000000000ull},
      {"-1.0", 0xFFFF000000000000ull},        {"3a.7", 0x0003000700000000ull},
      {"0x1A2B", 0xFFFFFFFF00001A2Bull},      {"0x", 0xFFFFFFFF00000000ull},
      {"0x123456789", 0xFFFFFFFFFFFFFFFFull}, {"0X10", 0},
      {"0X1F", 0},                            {"1..3", 0x0001000000030000ull},
      {"", 0},                                {" 7. +8", 0x0007000800000000ull},
      {"99999999999.1", 0xFFFF000100000000ull},  // strtol clamps to 2147483647
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersion(c.text), c.value) << c.text;
  EXPECT_EQ(ParseVersion(nullptr), 0u);
}

TEST(VersionValuesTest, FormatVersionNeedsRoomForTheTerminator) {
  // The longest text, four times 65535 with three dots, has 23 characters, so 24 bytes fit every
  // version.
  char buffer[24];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_FALSE(FormatVersion(0x0001000200030004ull, buffer, 7));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_TRUE(FormatVersion(0x0001000200030004ull, buffer, 8));
  EXPECT_STREQ(buffer, "1.2.3.4");
  EXPECT_TRUE(FormatVersion(0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "0.0.0.0");
  EXPECT_TRUE(FormatVersion(0xFFFFFFFFFFFFFFFFull, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "65535.65535.65535.65535");
  EXPECT_FALSE(FormatVersion(1, nullptr, 0));
}

TEST(VersionValuesTest, FormatRoundTripsFourPartTexts) {
  const char* texts[] = {"0.0.0.0", "1.2.3.4", "1.40000.2.3", "65535.0.65535.1", "10.20.30.40"};
  for (const char* text : texts) {
    char buffer[24];
    ASSERT_TRUE(FormatVersion(ParseVersion(text), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, text);
  }
}

TEST(VersionValuesTest, TruncateVersionClearsTrailingParts) {
  const uint64_t v = 0x0001000200030004ull;
  EXPECT_EQ(TruncateVersion(v, 0), v);
  EXPECT_EQ(TruncateVersion(v, 1), 0x0001000200030000ull);
  EXPECT_EQ(TruncateVersion(v, 2), 0x0001000200000000ull);
  EXPECT_EQ(TruncateVersion(v, 3), 0x0001000000000000ull);
  // Dropping four parts or more must give 0. This needs care, as shifting a 64-bit value by 4 * 16
  // = 64 bits is undefined.
  EXPECT_EQ(TruncateVersion(v, 4), 0u);
  EXPECT_EQ(TruncateVersion(v, 9), 0u);
}

TEST(VersionValuesTest, HasTimeElapsedAcrossTheWrap) {
  // The subtraction wraps: 0x10 - 0xFFFFFF00 is 0x110, or 272, in 32 bits. Exactly 272 counts as
  // elapsed, 273 does not.
  EXPECT_TRUE(HasTimeElapsed(0xFFFFFF00u, 272, 0x10));
  EXPECT_FALSE(HasTimeElapsed(0xFFFFFF00u, 273, 0x10));
  EXPECT_TRUE(HasTimeElapsed(100, 0, 100));
  EXPECT_TRUE(HasTimeElapsed(win::GetTickCount() - 5000, 1000));
  EXPECT_FALSE(HasTimeElapsed(win::GetTickCount(), 3600000));
}

TEST(VersionValuesTest, ParseNumberAndPins) {
  // A leading zero does not mean octal, so "010" is 10. Numbers too large for 32 bits end at
  // 0xFFFFFFFF, and "-1" wraps to the same value.
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"0x10", 16},  {"010", 10},  {"0x", 0},          {"12abc", 12},
               {"-1", 0xFFFFFFFFu}, {"", 0}, {"99999999999", 0xFFFFFFFFu}, {"0xffffffff", 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;

  EXPECT_FALSE(IsValidPIN(0));
  EXPECT_FALSE(IsValidPIN(0xFFFFFFFFu));
  // The refused block starts exactly at 0xF1000000: the value just below it is valid, and so is
  // 0xF2000000.
  EXPECT_FALSE(IsValidPIN(0xF1234567u));
  EXPECT_FALSE(IsValidPIN(0xF1000000u));
  EXPECT_TRUE(IsValidPIN(0xF0FFFFFFu));
  EXPECT_TRUE(IsValidPIN(0x2100000Au));
  EXPECT_TRUE(IsValidPIN(0xF2000000u));

  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
}

TEST(VersionValuesTest, ReadIniBool) {
  std::string path = std::string(std::getenv("LOADER_HOME")) + "/flags.ini";
  std::ofstream(path) << "[S]\nT=T\nt=t\none=1\nYes=Yes\nF=F\nn=n\nzero=0\nx=x\nempty=\n";
  // The fallback is the opposite of the expected result, so a pass cannot come from the fallback.
  for (const char* key : {"T", "t", "one", "Yes"}) EXPECT_TRUE(ReadIniBool("S", key, false, path.c_str())) << key;
  for (const char* key : {"F", "n", "zero"}) EXPECT_FALSE(ReadIniBool("S", key, true, path.c_str())) << key;
  for (bool fallback : {true, false}) {
    EXPECT_EQ(ReadIniBool("S", "x", fallback, path.c_str()), fallback);
    EXPECT_EQ(ReadIniBool("S", "empty", fallback, path.c_str()), fallback);
    EXPECT_EQ(ReadIniBool("S", "missing", fallback, path.c_str()), fallback);
    EXPECT_EQ(ReadIniBool("S", "T", fallback, "/no/such.ini"), fallback);
  }
}

TEST(VersionValuesTest, GetFileVersionReadsTheNote) {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool debug = false;
  char date[32] = {};
  ASSERT_TRUE(GetFileVersion(VERSION_FIXTURE_WITH_NOTE, &major, &minor, &build, &revision, &debug,
                             date, sizeof date));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 3);
  // 40000 does not fit a signed 16-bit number, so this also guards against a signed conversion.
  EXPECT_EQ(build, 40000);
  EXPECT_EQ(revision, 5);
  EXPECT_TRUE(debug);
  // Holds only if the fixture and this file were compiled on the same day.
  EXPECT_STREQ(date, __DATE__);

  // Five bytes take four characters and the terminator; a date that is cut short is still a
  // success.
  char shortDate[5];
  ASSERT_TRUE(GetFileVersion(VERSION_FIXTURE_WITH_NOTE, &major, &minor, &build, &revision, &debug,
                             shortDate, sizeof shortDate));
  EXPECT_EQ(std::string(shortDate), std::string(__DATE__).substr(0, 4));

  std::string narrow = VERSION_FIXTURE_WITH_NOTE;
  // Widening one char at a time is correct only for ASCII paths.
  std::u16string path(narrow.begin(), narrow.end());
  char16_t wideDate[32] = {};
  // Reset so that the 2 below must come from the wide call. That call takes the date buffer's size
  // in characters, not bytes.
  major = 0;
  ASSERT_TRUE(GetFileVersionW(path.c_str(), &major, &minor, &build, &revision, &debug, wideDate, 32));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(wideDate[0], static_cast<char16_t>(__DATE__[0]));
}

TEST(VersionValuesTest, GetFileVersionWithoutNoteLeavesOutputs) {
  uint16_t major = 11, minor = 12, build = 13, revision = 14;
  bool debug = true;
  char date[8] = "keep";
  EXPECT_FALSE(GetFileVersion(VERSION_FIXTURE_PLAIN, &major, &minor, &build, &revision, &debug, date,
                              sizeof date));
  EXPECT_FALSE(GetFileVersion("/no/such/file", &major, &minor, &build, &revision, &debug, date, sizeof date));
  EXPECT_EQ(major, 11);
  EXPECT_EQ(minor, 12);
  EXPECT_EQ(build, 13);
  EXPECT_EQ(revision, 14);
  EXPECT_TRUE(debug);
  EXPECT_STREQ(date, "keep");
}

TEST(VersionValuesTest, WaitWithMessagesReturnsTheSignalledHandle) {
  // Manual-reset events stay signalled after a wait, which is why events[1] can be waited on
  // twice.
  HANDLE events[2] = {win::CreateEventA(nullptr, TRUE, FALSE, nullptr),
                      win::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(WaitWithMessages(2, events, false, 10), win::WAIT_TIMEOUT);
  win::SetEvent(events[1]);
  EXPECT_EQ(WaitWithMessages(2, events, false, 1000), win::WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitWithMessages(events[1], 0), win::WAIT_OBJECT_0);
  for (HANDLE event : events) win::CloseHandle(event);
}

TEST(VersionValuesTest, WaitWithMessagesDispatchesAndWaitsOutItsTime) {
  std::thread([] {
    HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int dispatched = 0;
    platform::SetThreadMessageHandler([&](const win::MSG&) -> LRESULT { return ++dispatched; });
    // The queue must exist before the other thread posts to it; otherwise the message could be
    // lost.
    platform::MakeThreadMessageQueue();
    const DWORD self = win::GetCurrentThreadId();
    std::thread poster([self] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      win::PostThreadMessageW(self, win::WM_USER, 0, 0);
    });
    ULONGLONG start = win::GetTickCount64();
    // The message arrives after about 10 ms and is dispatched, but it must not end the wait, which
    // still lasts its full 80 ms.
    EXPECT_EQ(WaitWithMessages(event, 80), win::WAIT_TIMEOUT);
    EXPECT_GE(win::GetTickCount64() - start, 79u);
    EXPECT_EQ(dispatched, 1);
    poster.join();
    // A quit message stays queued for the thread's own loop.
    win::PostQuitMessage(0);
    EXPECT_EQ(WaitWithMessages(event, 20), win::WAIT_TIMEOUT);
    win::MSG msg;
    EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
    win::CloseHandle(event);
  }).join();
}

// Packs its arguments into the result, so one handle and 5 ms give 1000 + 10 + 5 = 1015 and show
// that both were passed on.
DWORD HookedWait(DWORD count, const HANDLE*, DWORD milliseconds) { return 1000 + count * 10 + milliseconds; }

TEST(VersionValuesTest, WaitWithMessagesGoesThroughTheHookOnItsThreadOnly) {
  std::thread([] {
    // Created signalled, so a real wait returns at once and cannot be confused with the hook's
    // 1015.
    HANDLE event = win::CreateEventA(nullptr, TRUE, TRUE, nullptr);
    SetWaitWithMessagesHook(&HookedWait);
    EXPECT_EQ(WaitWithMessages(event, 5), 1015u);
    std::thread([event] { EXPECT_EQ(WaitWithMessages(event, 5), win::WAIT_OBJECT_0); }).join();
    SetWaitWithMessagesHook(nullptr);
    EXPECT_EQ(WaitWithMessages(event, 5), win::WAIT_OBJECT_0);
    win::CloseHandle(event);
  }).join();
}

}  // namespace

namespace {

TEST(VersionValuesTest, DebugPrintAndMessageBoxFormatAndCut) {
  platform::DebugOutputCapture capture;
  DebugPrint("value %d of %s, %I64d\n", 3, "five", int64_t{1} << 40);
  EXPECT_EQ(capture.Text(), "value 3 of five, 1099511627776\n");
  capture.Clear();
  // Longer output is cut without an error: of 3000 characters 2047 remain.
  DebugPrint("%s", std::string(3000, 'a').c_str());
  EXPECT_EQ(capture.Text(), std::string(2047, 'a'));

  // The answer is queued beforehand so that the box returns without a user. The call is also
  // written to the debug output with the answer's number, 7 for IDNO.
  platform::QueueMessageBoxAnswer(win::IDNO);
  EXPECT_EQ(ShowMessageBoxF(nullptr, win::MB_YESNO, "Loader", "Erase %u modules?", 12u), win::IDNO);
  EXPECT_NE(capture.Text().find("[Loader] Erase 12 modules? -> 7"), std::string::npos);
}

}  // namespace
