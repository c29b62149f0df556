/*
 * Checks the environment report line by line, from the pure formatting helpers to whole reports
 * about the running host. The report object hands its lines to a callback, which stores them in
 * one list shared by the tests; the fixture empties that list before a test runs. Tests steer the
 * outcome through what the report reads: registry keys, the process table folder in procRoot and
 * the folder of service units. Lines that depend on the host are compared by their start only.
 */
#include "logging/environment/ReportEnvironment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/fts/FtsUtilities.h"
#include "platform/core/LoaderHome.h"
#include "platform/procinfo/ProcessorRegistry.h"
#include "platform/registry/Registry.h"

namespace {

struct ReportedLine {
  int32_t level;
  std::u16string text;
  std::string function;
};

// The callback is a plain function without access to the fixture, so the lines are kept in a
// static list that both can reach.
std::vector<ReportedLine>& Reported() {
  static std::vector<ReportedLine> lines;
  return lines;
}

// Keeps the level, the text and the function name, and copies the strings, so a stored line does
// not depend on the caller's buffers.
int Capture(int32_t level, int32_t, int32_t, int32_t, const WCHAR* text, const char* function, int32_t, void*) {
  Reported().push_back({level, text, function});
  return 0;
}

bool HasLineStarting(const std::u16string& prefix) {
  // rfind with position 0 can match only at the very start, so it works as a starts-with test.
  for (const ReportedLine& line : Reported())
    if (line.text.rfind(prefix, 0) == 0) return true;
  return false;
}

class ReportEnvironmentTest : public ::testing::Test {
 protected:
  // The list outlives the fixture, so lines of an earlier test would otherwise be counted in this
  // one.
  void SetUp() override { Reported().clear(); }
  ReportEnvironment report_{&Capture};
};

TEST(ReportEnvironmentLines, UpTime) {
  // 90061 = 86400 + 3600 + 60 + 1 seconds, one of each unit. Days are not padded, the other fields
  // have two digits.
  EXPECT_EQ(u"[ENV] System up time: 1 days 01 hrs 01 mins 01 secs", ReportEnvironment::UpTimeLine(90061));
  EXPECT_EQ(u"[ENV] System up time: 0 days 00 hrs 00 mins 59 secs", ReportEnvironment::UpTimeLine(59));
  EXPECT_EQ(u"[ENV] Could not get System up time information. [-1]", ReportEnvironment::UpTimeLine(-1));
  // An up time of 0 counts as a failure just like -1, and the value is shown in the brackets.
  EXPECT_EQ(u"[ENV] Could not get System up time information. [0]", ReportEnvironment::UpTimeLine(0));
}

TEST(ReportEnvironmentLines, TimeZoneSignIsTheOppositeOfTheOffsetWest) {
  // Offsets are seconds west of Greenwich, so the sign turns round in the text: -12600 is 3.5
  // hours east and gives +03:30. An offset of 0 is written with a plus.
  const struct {
    long offset;
    const char16_t* expected;
  } cases[] = {
      {3600, u"[ENV] Local Time Zone: CET (GMT-01:00)"},
      {-12600, u"[ENV] Local Time Zone: CET (GMT+03:30)"},
      {0, u"[ENV] Local Time Zone: CET (GMT+00:00)"},
      {18000, u"[ENV] Local Time Zone: CET (GMT-05:00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, ReportEnvironment::TimeZoneLine(u"CET", c.offset)) << c.offset;
}

TEST(ReportEnvironmentLines, TrimBlanks) {
  const struct {
    const char16_t* in;
    // Spaces and tabs go at both ends, and the blank between two words stays. A text of blanks
    // only becomes empty.
    const char16_t* out;
  } cases[] = {{u"", u""}, {u" \t ", u""}, {u"\t Intel Core \t", u"Intel Core"}, {u"a b", u"a b"}};
  for (const auto& c : cases) {
    std::u16string text = c.in;
    TrimBlanks(text);
    EXPECT_EQ(c.out, text);
  }
}

TEST_F(ReportEnvironmentTest, MissingProcessorKeyEndsTheSystemInfo) {
  ASSERT_EQ(win::ERROR_SUCCESS, win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, platform::kProcessorKey));
  win::RegDeleteKeyA(win::HKEY_LOCAL_MACHINE, platform::kProcessorKey);
  report_.ReportSystemInfo();
  // The error must be the only line: without the key the report stops before the memory, disk and
  // time zone lines as well.
  ASSERT_EQ(1u, Reported().size());
  EXPECT_EQ(1, Reported()[0].level);
  EXPECT_EQ(u"[ENV] Cannot open CPU config registry key: HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
            Reported()[0].text);
  EXPECT_EQ("ReportEnvironment::ReportSystemInfo", Reported()[0].function);
}

TEST_F(ReportEnvironmentTest, SystemInfoFromTheProcessorKeyAndTheHost) {
  HKEY key = nullptr;
  ASSERT_EQ(win::ERROR_SUCCESS,
            win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, platform::kProcessorKey, 0, win::KEY_ALL_ACCESS, &key));
  // The blanks around the name must not reach the report. The array includes its terminator, so
  // sizeof gives the length in bytes that the registry call expects.
  const char16_t name[] = u" \tTest CPU 9000  ";
  win::RegSetValueExW(key, u"ProcessorNameString", 0, win::REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name));
  const DWORD megahertz = 1234;
  win::RegSetValueExA(key, "~MHz", 0, win::REG_DWORD, reinterpret_cast<const BYTE*>(&megahertz), sizeof(megahertz));
  // A missing vendor value leaves out its own line only, and the lines after it are still
  // reported.
  win::RegDeleteValueA(key, "VendorIdentifier");
  win::RegCloseKey(key);

  report_.ReportSystemInfo();
  EXPECT_TRUE(HasLineStarting(u"[ENV] Processor Identifier: "));
  EXPECT_FALSE(HasLineStarting(u"[ENV] Processor Vendor Identifier"));
  bool exactName = false;
  // Compares the whole line, since a prefix check would miss blanks left at the end.
  for (const ReportedLine& line : Reported()) exactName |= line.text == u"[ENV] Processor Name String: Test CPU 9000";
  EXPECT_TRUE(exactName);
  EXPECT_TRUE(HasLineStarting(u"[ENV] Processor Speed: 1234"));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Number of Processors: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Total size of physical memory: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Size of private memory of the Tamber process: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Total HD bytes: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] System up time: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Local Time Zone: "));
  for (const ReportedLine& line : Reported()) EXPECT_EQ(3, line.level) << std::string(line.text.begin(), line.text.end());
}

TEST_F(ReportEnvironmentTest, WholeReportNamesTheProcessAndFallsBackForMissingComponents) {
  report_.ReportEnvironmentVersions();
  const std::u16string pid = fts::ConvertToWide(std::to_string(getpid()));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Current Process: /"));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Current Process logged on as: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Current Process id: " + pid));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Computer Host Name: "));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Unable to find TCP/IP provider (Winsock) file or read its version information"));
  EXPECT_TRUE(HasLineStarting(u"[ENV] Unable to find Microsoft XML Parser Version information"));
  EXPECT_FALSE(HasLineStarting(u"[ENV] Unable to find MSADO15.DLL"));  // its key does not open
  bool ownProcess = false;
  // Compares the last pid.size() + 6 characters, 6 being the length of ", ID: ", so pid 12 matches
  // neither 112 nor 123. The length is tested first, because the subtraction in substr would wrap
  // round for a shorter line.
  for (const ReportedLine& line : Reported())
    ownProcess |= line.text.rfind(u"[ENV] Running Process: ", 0) == 0 &&
                  line.text.size() > pid.size() + 6 && line.text.substr(line.text.size() - pid.size() - 6) == u", ID: " + pid;
  EXPECT_TRUE(ownProcess);
}

TEST_F(ReportEnvironmentTest, XmlParserRowsAreTriedInOrder) {
  HKEY key = nullptr;
  ASSERT_EQ(win::ERROR_SUCCESS,
            win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE,
                                 "SOFTWARE\\Classes\\CLSID\\{88d969c1-f192-11d4-a65f-0040963251e5}\\InprocServer32",
                                 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::u16string fixture = fts::ConvertToWide(LOGGING_VERSION_FIXTURE);
  // The length is in bytes and includes the terminator, hence the + 1 before the multiplication.
  win::RegSetValueExW(key, u"", 0, win::REG_SZ, reinterpret_cast<const BYTE*>(fixture.c_str()),
                      static_cast<DWORD>((fixture.size() + 1) * sizeof(WCHAR)));
  win::RegCloseKey(key);
  report_.ReportEnvironmentVersions();
  EXPECT_TRUE(HasLineStarting(u"[ENV] Microsoft XML Parser 4.0: " + fixture + u", Version: 3.1.4.15"));
  // One parser found is enough to suppress the line about a missing one.
  EXPECT_FALSE(HasLineStarting(u"[ENV] Unable to find Microsoft XML Parser Version information"));
}

}  // namespace

namespace {

TEST_F(ReportEnvironmentTest, AProcessTableThatCannotBeReadFallsBackAndSaysSo) {
  // This folder is never created, so reading the process table fails on any host.
  report_.procRoot = (platform::LoaderHome() / "no-such-proc").string();
  report_.ReportCurrentProcesses();
  ASSERT_EQ(1u, Reported().size());
  EXPECT_EQ(u"[ENV] Could Not Obtain Performance Data!", Reported()[0].text);
  // The name shows that ReportCurrentProcesses handed over to the fallback, which then failed on
  // the same folder and reported it once.
  EXPECT_EQ("ReportEnvironment::ReportCurrentProcessesNT", Reported()[0].function);
}

TEST_F(ReportEnvironmentTest, TheFallbackListsAtMost256Processes) {
  const std::filesystem::path proc = platform::LoaderHomeFolder("proc");
  // Builds a small process table: one folder per id, with the process name in comm. The line feed
  // after the name must not show up in the report line.
  for (int id = 1; id <= 300; ++id) {
    std::filesystem::create_directory(proc / std::to_string(id));
    std::ofstream(proc / std::to_string(id) / "comm") << "p" << id << "\n";
  }
  report_.procRoot = proc.string();
  report_.ReportCurrentProcessesNT();
  // 300 processes are on offer, so the limit cuts off 44 of them.
  ASSERT_EQ(256u, Reported().size());
  EXPECT_EQ(u"[ENV] Running Process: p1, ID: 1", Reported()[0].text);
}

TEST_F(ReportEnvironmentTest, ServiceVersionComesFromTheProgramOfItsUnit) {
  const std::filesystem::path units = platform::LoaderHomeFolder("units");
  // The stream is a temporary that closes at the end of the statement, so the unit is on disk
  // before it is read. Of ExecStart only the program counts, and its argument must not end up in
  // the path.
  std::ofstream(units / "devmgr.service") << "[Service]\nExecStart=" << LOGGING_VERSION_FIXTURE << " --serve\n";
  std::ofstream(units / "broken.service") << "[Service]\nExecStart=/no/such/program\n";
  setenv("LOADER_SERVICE_UNIT_PATH", units.c_str(), 1);
  std::u16string path = u"unchanged";
  DWORD parts[4] = {};
  EXPECT_FALSE(report_.GetServiceVersion(u"broken", path, parts[0], parts[1], parts[2], parts[3]));
  EXPECT_FALSE(report_.GetServiceVersion(u"absent", path, parts[0], parts[1], parts[2], parts[3]));
  // Neither a unit whose program does not exist nor a missing unit may touch the caller's path.
  EXPECT_EQ(u"unchanged", path);
  ASSERT_TRUE(report_.GetServiceVersion(u"devmgr", path, parts[0], parts[1], parts[2], parts[3]));
  EXPECT_EQ(fts::ConvertToWide(std::string(LOGGING_VERSION_FIXTURE)), path);
  EXPECT_EQ(3u, parts[0]);
  EXPECT_EQ(15u, parts[3]);
  unsetenv("LOADER_SERVICE_UNIT_PATH");
}

}  // namespace
