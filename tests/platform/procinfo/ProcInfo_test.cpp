/*
 * Checks how the text of /proc becomes Windows-style memory, uptime, process and processor data.
 * The parsers get fixed texts, so their figures can be compared exactly; the functions that take a
 * root folder read a small tree built by FakeProc and Write. Calls on the real host are checked
 * just for plausible bounds or for the test's own process. The last test follows the processor
 * data into the registry.
 */
#include "platform/procinfo/ProcInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/procinfo/ProcessorRegistry.h"
#include "platform/registry/Registry.h"

namespace {

// Needs LOADER_HOME to be set. Tests pass different names so that their trees don't mix.
std::filesystem::path FakeProc(const char* name) {
  std::filesystem::path root = std::filesystem::path(std::getenv("LOADER_HOME")) / name;
  std::filesystem::create_directories(root);
  return root;
}

// Makes the parent folders first, and replaces a file that is already there, which the uptime test
// relies on.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ProcInfo, MemInfoGivesLoadCommitAndAddressSpace) {
  win::MEMORYSTATUSEX status{};
  ASSERT_TRUE(platform::ParseMemInfo(
      "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     250 kB\n"
      "SwapTotal:        500 kB\nSwapFree:         500 kB\nCommitted_AS:     600 kB\n",
      4096, status));
  // (1000 - 250) * 100 / 1000 = 75. The load follows MemAvailable; MemFree would have given 90.
  EXPECT_EQ(75u, status.dwMemoryLoad);
  EXPECT_EQ(1000u * 1024, status.ullTotalPhys);
  EXPECT_EQ(250u * 1024, status.ullAvailPhys);
  // Memory and swap together: 1000 + 500 kB. What is available is that less the committed amount,
  // 1500 - 600 = 900 kB.
  EXPECT_EQ(1500u * 1024, status.ullTotalPageFile);
  EXPECT_EQ(900u * 1024, status.ullAvailPageFile);
  // The second argument of the parser is the address space already in use, in bytes, and is taken
  // off the total.
  EXPECT_EQ(status.ullTotalVirtual - 4096, status.ullAvailVirtual);
  // Without MemTotal there is nothing to measure against, so the parse fails.
  EXPECT_FALSE(platform::ParseMemInfo("MemFree: 1 kB\n", 0, status));
}

TEST(ProcInfo, GlobalMemoryStatusExChecksLengthAndReadsTheHost) {
  win::MEMORYSTATUSEX status{};
  // The caller must state the structure's size first; the zero left by the initialiser is refused.
  EXPECT_FALSE(win::GlobalMemoryStatusEx(&status));
  status.dwLength = sizeof(status);
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
}

TEST(ProcInfo, UptimeFromTheRootAndUnknownWithout) {
  const auto root = FakeProc("proc-uptime");
  // The folder exists but holds no uptime file yet. Unreadable text gives the same -1 further
  // down.
  EXPECT_EQ(-1, platform::SystemUptimeSeconds(root.string()));
  Write(root / "uptime", "90061.75 12.00\n");
  // The fraction is cut off, not rounded: 90061.75 gives 90061.
  EXPECT_EQ(90061, platform::SystemUptimeSeconds(root.string()));
  Write(root / "uptime", "garbage\n");
  EXPECT_EQ(-1, platform::SystemUptimeSeconds(root.string()));
  EXPECT_GT(platform::SystemUptimeSeconds(), 0);
}

TEST(ProcInfo, ProcessListSkipsOtherEntriesAndVanishedProcesses) {
  const auto root = FakeProc("proc-list");
  Write(root / "42" / "comm", "second\n");
  Write(root / "7" / "comm", "first\n");
  // This entry does have a comm file, so it is its non-numeric name that keeps it out. Otherwise a
  // process would be listed twice.
  Write(root / "self" / "comm", "alias\n");
  std::filesystem::create_directories(root / "99");  // ended: no comm
  std::vector<platform::RunningProcess> processes;
  ASSERT_TRUE(platform::ListRunningProcesses(processes, root.string()));
  ASSERT_EQ(2u, processes.size());
  // Ordered by number: as text, "42" would come before "7". The newline that ends comm isn't part
  // of the name.
  EXPECT_EQ(7u, processes[0].id);
  EXPECT_EQ("first", processes[0].name);
  EXPECT_EQ(42u, processes[1].id);
  EXPECT_EQ("second", processes[1].name);
  EXPECT_FALSE(platform::ListRunningProcesses(processes, (root / "absent").string()));

  ASSERT_TRUE(platform::ListRunningProcesses(processes));
  EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [](const platform::RunningProcess& p) {
    return p.id == static_cast<uint32_t>(getpid());
  }));
}

TEST(ProcInfo, CpuInfoOfTheFirstProcessor) {
  // The blank line ends the first processor, so the second one's vendor must not replace the
  // first's.
  const auto cpu = platform::ParseCpuInfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
      "model name\t: Intel(R) Xeon(R) CPU\nstepping\t: 7\ncpu MHz\t\t: 2499.6\n\n"
      "processor\t: 1\nvendor_id\t: Other\n",
      "x86_64");
  EXPECT_EQ("x86_64 Family 6 Model 85 Stepping 7", cpu.identifier);
  EXPECT_EQ("GenuineIntel", cpu.vendor);
  EXPECT_EQ("Intel(R) Xeon(R) CPU", cpu.name);
  // Here the clock is rounded to the nearest whole number, 2499.6 to 2500.
  EXPECT_EQ(2500u, cpu.megahertz);
  // Without family, model and stepping lines the identifier is just the machine name, and BogoMIPS
  // isn't taken for a clock speed.
  const auto bare = platform::ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\n", "aarch64");
  EXPECT_EQ("aarch64", bare.identifier);
  EXPECT_EQ(0u, bare.megahertz);
}

// Overwrites a seeded value and seeds again: the second call must leave an existing identifier as
// it is.
TEST(ProcInfo, ProcessorKeyIsSeededOnceAndKept) {
  platform::EnsureProcessorRegistry();
  HKEY key = nullptr;
  ASSERT_EQ(win::ERROR_SUCCESS,
            win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, platform::kProcessorKey, 0, win::KEY_ALL_ACCESS, &key));
  char identifier[128] = {};
  DWORD size = sizeof(identifier);
  EXPECT_EQ(win::ERROR_SUCCESS,
            win::RegQueryValueExA(key, "Identifier", nullptr, nullptr, reinterpret_cast<BYTE*>(identifier), &size));
  EXPECT_NE(0, identifier[0]);
  // Five bytes: the four letters and the terminator, which counts as part of a string value.
  win::RegSetValueExA(key, "Identifier", 0, win::REG_SZ, reinterpret_cast<const BYTE*>("mine"), 5);
  win::RegCloseKey(key);
  platform::EnsureProcessorRegistry();
  ASSERT_EQ(win::ERROR_SUCCESS,
            win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, platform::kProcessorKey, 0, win::KEY_READ, &key));
  // The first query left the length of the old value in here, so the full capacity is set again.
  size = sizeof(identifier);
  win::RegQueryValueExA(key, "Identifier", nullptr, nullptr, reinterpret_cast<BYTE*>(identifier), &size);
  win::RegCloseKey(key);
  EXPECT_STREQ("mine", identifier);
}

}  // namespace
