/*
 * Builds the text entries for the loader action log and reports the copy read from the device. The
 * copy is a fixed buffer filled through Copy(), after which SetLength records how much of it
 * counts. Dump then splits that part at its NUL bytes and turns leading hexadecimal times into
 * dates.
 */
#include "cfp/engine/LoaderActionLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "cfp/model/CFP.h"
#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

LoaderActionLog::LoaderActionLog() : copy_(new (std::nothrow) char[MAX_CFP_LAL_LENGTH]) {
  if (!copy_) throw std::runtime_error("CFP_Imp failed to allocate MAX_CFP_LAL_LENGTH bytes for the action log.");
  std::memset(copy_.get(), 0, MAX_CFP_LAL_LENGTH);
}

int LoaderActionLog::SetSuffix(const char* text) {
  // The old suffix goes first, so a failed allocation leaves none. For the same reason text must
  // not be the pointer GetSuffix returned.
  suffix_.reset();
  if (text == nullptr) return kOk;
  const size_t size = std::strlen(text) + 1;
  suffix_.reset(new (std::nothrow) char[size]);
  if (!suffix_) return kOutOfMemory;
  std::memcpy(suffix_.get(), text, size);
  return kOk;
}

void LoaderActionLog::BuildEntry(const char* text, int64_t now, char entry[kEntrySize]) const {
  const uint32_t version = GetCFPVersion();
  // The version holds one number per byte, highest first: 0x01020304 prints as 1.2.3.4.
  const int a = static_cast<int>(version >> 24), b = static_cast<int>((version >> 16) & 0xFF),
            c = static_cast<int>((version >> 8) & 0xFF), d = static_cast<int>(version & 0xFF);
  const unsigned time = static_cast<unsigned>(now);
  if (suffix_)
    std::snprintf(entry, kEntrySize, "%X:%d.%d.%d.%d:%s:%s", time, a, b, c, d, text, suffix_.get());
  else
    std::snprintf(entry, kEntrySize, "%X:%d.%d.%d.%d:%s", time, a, b, c, d, text);
  entry[kEntrySize - 1] = '\0';
}

void LoaderActionLog::SetLength(size_t length) {
  length_ = length < MAX_CFP_LAL_LENGTH ? length : MAX_CFP_LAL_LENGTH;
  // Restores the closing NUL, which filling the buffer through Copy() may have overwritten.
  copy_[MAX_CFP_LAL_LENGTH - 1] = '\0';
}

namespace {

// The 24-character date form ("Thu Dec 17 19:29:41 2026"), C locale names.
bool FormatDate(const std::tm& time, char* out, size_t size) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Both values index the tables above. On false, Dump prints the entry undated.
  if (time.tm_wday < 0 || time.tm_wday > 6 || time.tm_mon < 0 || time.tm_mon > 11) return false;
  std::snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[time.tm_wday], kMonths[time.tm_mon], time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec, 1900 + time.tm_year);
  return true;
}

}  // namespace

void LoaderActionLog::Dump(Notifier* notifier, const std::function<bool(int64_t, std::tm*)>& toLocalTime) const {
  if (length_ == 0) return;
  notifier->Log(kLogDetail, "Dumping the Loader Action Log:");
  const char* p = copy_.get();
  const char* end = p + length_;
  while (p < end) {
    // The search stops at the end of the log, so a last entry without a NUL is still read
    // correctly.
    const size_t size = strnlen(p, static_cast<size_t>(end - p));
    const std::string entry(p, size);
    p += size + 1;
    // Runs of NUL bytes give empty entries, which are not reported.
    if (entry.empty()) continue;
    char* delimiter = nullptr;
    const unsigned long time = std::strtoul(entry.c_str(), &delimiter, 16);
    std::tm broken{};
    char line[512] = {};
    // A dated entry: its number is a time, not a small counter, and a field follows.
    if (time > 16 && delimiter != entry.c_str() && *delimiter != '\0' && delimiter[1] != ':' && toLocalTime &&
        toLocalTime(static_cast<int64_t>(time), &broken) && FormatDate(broken, line, sizeof line)) {
      std::strncat(line, delimiter, sizeof line - std::strlen(line) - 1);
      notifier->Log(kLogDetail, line);
    } else {
      notifier->Log(kLogDetail, entry.c_str());
    }
  }
}

}  // namespace QOR_CFP
