/*
 * Reads memory, uptime and process data from the text files under /proc. Each call reads its files
 * afresh and keeps nothing between calls. The memory figures go through FieldBytes, which turns a
 * kB line into bytes; GlobalMemoryStatusEx only gathers the texts and leaves the arithmetic to
 * ParseMemInfo.
 */
#include "platform/procinfo/ProcInfo.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/LastError.h"

namespace platform {

namespace {

// 2^47 bytes, or 128 TiB.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value in kB of a "Name:   123 kB" line, as bytes; false when absent.
bool FieldBytes(const std::string& text, const char* name, uint64_t& bytes) {
  const std::string key = std::string(name) + ":";
  size_t at = 0;
  // A match counts only at the start of a line, so looking for "Total" does not stop inside
  // "MemTotal:". strtoull skips the blanks and ends at the unit: "MemFree:   2 kB" gives 2048.
  while ((at = text.find(key, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      bytes = std::strtoull(text.c_str() + at + key.size(), nullptr, 10) * 1024;
      return true;
    }
    at += key.size();
  }
  return false;
}

}  // namespace

bool ParseMemInfo(const std::string& meminfo, uint64_t processVirtualBytes, win::MEMORYSTATUSEX& out) {
  uint64_t total = 0;
  // The total is the divisor of the load below, so zero is refused like a missing line.
  if (!FieldBytes(meminfo, "MemTotal", total) || total == 0) return false;
  uint64_t available = 0;
  if (!FieldBytes(meminfo, "MemAvailable", available)) FieldBytes(meminfo, "MemFree", available);
  uint64_t swapTotal = 0, swapFree = 0, committed = 0;
  FieldBytes(meminfo, "SwapTotal", swapTotal);
  FieldBytes(meminfo, "SwapFree", swapFree);
  const bool haveCommitted = FieldBytes(meminfo, "Committed_AS", committed);
  // Keeps the subtraction below from wrapping and the load within 0 to 100: 16 GB in total with 4
  // GB available gives 75.
  available = std::min(available, total);
  out.dwMemoryLoad = static_cast<DWORD>((total - available) * 100 / total);
  out.ullTotalPhys = total;
  out.ullAvailPhys = available;
  out.ullTotalPageFile = total + swapTotal;
  // Overcommit can push the committed amount past the limit; the result is then 0 instead of a
  // wrapped huge number.
  out.ullAvailPageFile = haveCommitted ? (committed < out.ullTotalPageFile ? out.ullTotalPageFile - committed : 0)
                                       : available + swapFree;
  out.ullTotalVirtual = kUserAddressSpace;
  out.ullAvailVirtual = processVirtualBytes < kUserAddressSpace ? kUserAddressSpace - processVirtualBytes : 0;
  out.ullAvailExtendedVirtual = 0;
  return true;
}

int64_t SystemUptimeSeconds(const std::string& procRoot) {
  const std::string text = ReadWhole(procRoot + "/uptime");
  if (text.empty()) return -1;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // Text without a leading number leaves end at the start and counts as unknown. The fraction is
  // cut off: 350.97 gives 350.
  if (end == text.c_str() || seconds < 0) return -1;
  return static_cast<int64_t>(seconds);
}

bool ProcessPrivateBytes(uint64_t& bytes) {
  const std::string status = ReadWhole("/proc/self/status");
  uint64_t anonymous = 0, swapped = 0;
  if (!FieldBytes(status, "RssAnon", anonymous)) return false;
  // A missing VmSwap line leaves swapped at 0 and is no failure.
  FieldBytes(status, "VmSwap", swapped);
  bytes = anonymous + swapped;
  return true;
}

bool ListRunningProcesses(std::vector<RunningProcess>& out, const std::string& procRoot) {
  out.clear();
  DIR* folder = opendir(procRoot.c_str());
  if (folder == nullptr) return false;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // Only names made wholly of digits are processes; "self" or "12a" is passed over, as is a
    // number beyond 32 bits.
    if (end == entry->d_name || *end != '\0' || id > 0xFFFFFFFFul) continue;
    std::string name = ReadWhole(procRoot + "/" + entry->d_name + "/comm");
    if (name.empty()) continue;  // ended meanwhile
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    out.push_back({static_cast<uint32_t>(id), name});
  }
  closedir(folder);
  // readdir promises no order, so the ascending ids come from this sort.
  std::sort(out.begin(), out.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.id < b.id; });
  return true;
}

}  // namespace platform

namespace win {

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t virtualBytes = 0;
  {
    std::ifstream in("/proc/self/status");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string own = text.str();
    const size_t at = own.find("\nVmSize:");
    // The newline ties the match to a line start, and 8 is the length of "\nVmSize:". Without the
    // line virtualBytes stays 0 and the whole address space counts as available.
    if (at != std::string::npos) virtualBytes = std::strtoull(own.c_str() + at + 8, nullptr, 10) * 1024;
  }
  std::ifstream in("/proc/meminfo");
  std::ostringstream text;
  text << in.rdbuf();
  // An unreadable meminfo arrives here as empty text and fails for want of MemTotal.
  if (!platform::ParseMemInfo(text.str(), virtualBytes, *status)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win
