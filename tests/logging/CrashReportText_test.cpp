/*
 * Checks the text helpers of the crash report: the stack dump, the buffered printing and the file
 * time format. The first two write to a descriptor, so ReportFile gives them a memory file and
 * Text flushes the pending buffer before reading it all back.
 */
#include "logging/crash/CrashReportText.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/crash/CrashEnvironment.h"
#include "platform/crash/SignalSafeFormat.h"

namespace {

// A memory file the report sections write to.
class ReportFile {
 public:
  ReportFile() : fd_(memfd_create("report", 0)) {}
  ~ReportFile() { close(fd_); }
  int fd() const { return fd_; }
  // The flush must come first, since printed text may still be waiting in the report buffer.
  std::string Text() {
    crash_report::ReportFlush(fd_);
    std::string out;
    char buffer[4096];
    ssize_t n;
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_;
};

std::string Hex(uintptr_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lx: ", static_cast<unsigned long>(address));
  return text;
}

TEST(CrashReportStackDump, RowsOfFourWordsWithTheirCharactersAndAPaddedLastRow) {
  // Words are stored low byte first, so 0x64636261 shows as "abcd" and 0x41 as "A...". Bytes
  // outside the printable range, such as 0x7F and 0xFF, become dots. The two 0xDEADBEEF words lie
  // past the end given below and must not appear.
  alignas(16) uint32_t words[8] = {0x64636261, 0x00000041, 0x7F202020, 0xFFFFFFFF,
                                   0x34333231, 0x01020304, 0xDEADBEEF, 0xDEADBEEF};
  ReportFile file;
  uintptr_t sp = reinterpret_cast<uintptr_t>(words);
  crash_report::WriteStackDump(file.fd(), sp, sp + 6 * 4);
  std::string expected = "\r\n\r\nStack:\r\n" + Hex(sp) +
                         "64636261 00000041 7f202020 ffffffff abcdA...   .....\r\n" + Hex(sp + 16) +
                         "34333231 01020304                   1234....\r\n\r\n";
  EXPECT_EQ(file.Text(), expected);
}

TEST(CrashReportStackDump, EndsWithAMessageAtAnUnreadableWord) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<unsigned char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  mprotect(base + page, page, PROT_NONE);
  std::memset(base, 'z', page);
  ReportFile file;
  // Eight bytes before the protected page: two words can be read and the third faults.
  uintptr_t sp = reinterpret_cast<uintptr_t>(base + page - 8);
  crash_report::WriteStackDump(file.fd(), sp, sp + 16);
  munmap(base, 2 * page);
  std::string text = file.Text();
  EXPECT_NE(text.find(Hex(sp) + "7a7a7a7a 7a7a7a7a Exception encountered during stack dump.\r\n"), std::string::npos)
      << text;
}

TEST(CrashReportBuffer, WritesInPiecesPastTheThresholdWithoutLosingAnything) {
  ReportFile file;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    char line[128];
    platform::SignalSafeFormat(line, sizeof line, "line %04d %s\r\n", i, std::string(80, 'a' + i % 26).c_str());
    crash_report::ReportPrintf(file.fd(), "line %04d %s\r\n", i, std::string(80, 'a' + i % 26).c_str());
    expected += line;
  }
  // Measured before Text flushes, so a size above zero proves that printing alone wrote some of
  // the 300 lines of 92 bytes.
  EXPECT_GT(lseek(file.fd(), 0, SEEK_END), 0);  // flushed before the end
  EXPECT_EQ(file.Text(), expected);
}

TEST(CrashReportBuffer, CutsOneLineAt1024Characters) {
  ReportFile file;
  std::string longText(3000, 'q');
  crash_report::ReportPrintf(file.fd(), "%s", longText.c_str());
  EXPECT_EQ(file.Text(), std::string(1024, 'q'));
}

TEST(CrashReportTime, MonthDayYearAndEvenSeconds) {
  platform::PrepareCrashEnvironment();
  // Subtracting the offset makes the local time the same in whatever zone the test runs.
  long offset = platform::PreparedCrashEnvironment()->utcOffset;
  char text[64];
  // 2024-03-05 07:08:09 local time.
  crash_report::FormatFileTime(1709622489 - offset, text, sizeof text);
  // DOS times count seconds in steps of two, so 09 comes out as 08.
  EXPECT_STREQ(text, "3/5/2024 07:08:08");
  crash_report::FormatFileTime(86400 * 365 - offset, text, sizeof text);  // 1971: no DOS date
  // DOS dates begin in 1980, so an earlier time gives an empty string.
  EXPECT_STREQ(text, "");
}

}  // namespace
