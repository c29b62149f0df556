#pragma once
// Readers of /proc that stand in for the Windows memory status, the
// performance data's system uptime, the Toolhelp process snapshot and the
// process memory counters. A root other than /proc can be given for tests.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace win {

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
};

// dwLength must be the size of the structure; FALSE with
// ERROR_INVALID_PARAMETER otherwise, or when /proc/meminfo cannot be read.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

}  // namespace win

namespace platform {

// Memory status from a meminfo-format text. The commit limit is physical
// memory plus swap; the user address space is the 47-bit space of x86-64
// minus the process's virtual size (VmSize of status). False when the text
// lacks MemTotal.
bool ParseMemInfo(const std::string& meminfo, uint64_t processVirtualBytes, win::MEMORYSTATUSEX& out);

// Seconds since boot from /proc/uptime (root/uptime); -1 when unknown.
int64_t SystemUptimeSeconds(const std::string& procRoot = "/proc");

// Private (anonymous resident plus swapped) bytes of the own process; false
// when /proc/self/status cannot be read.
bool ProcessPrivateBytes(uint64_t& bytes);

struct RunningProcess {
  uint32_t id = 0;
  std::string name;  // the executable's short name (comm)
};

// Every process of the system, in ascending id order; false when the root
// cannot be listed. Processes that end during the walk are skipped.
bool ListRunningProcesses(std::vector<RunningProcess>& out, const std::string& procRoot = "/proc");

}  // namespace platform
