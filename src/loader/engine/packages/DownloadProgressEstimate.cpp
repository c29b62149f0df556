/*
 * Turns the byte counts of a running download into display texts for its sizes and the time left.
 * Update keeps the state between calls: it resets on a new download, refreshes the reported bytes
 * and the average rate at intervals, and derives the time left from that rate. The members are
 * changed without a lock here, so callers must serialize their calls.
 */
#include "loader/engine/packages/DownloadProgressEstimate.h"

#include <cstdio>

#include "foundation/text/ResourceInstance.h"
#include "platform/system/Message.h"

namespace {

constexpr uint64_t kKilobyteLimit = 1024000;
constexpr int kStringSeconds = 6303;
constexpr int kStringMinutes = 6299;
constexpr int kStringHours = 6298;
constexpr size_t kTextLimit = 512;

std::string FormatNumbers(int stringId, std::initializer_list<platform::MessageInsert> inserts) {
  std::string format, out;
  LoadResourceString(static_cast<UINT>(stringId), &format);
  platform::FormatMessageInserts(format.c_str(), inserts, kTextLimit, false, &out);
  return out;
}

}  // namespace

std::string DownloadProgressEstimate::FormatSize(uint64_t bytes) {
  char text[48];
  // One MB is taken as 1000 KB, so the units meet at the limit: 1,024,000 bytes give "1000 KB",
  // 1,536,000 give "1.50 MB".
  if (bytes <= kKilobyteLimit)
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1024000.0);
  return text;
}

std::string DownloadProgressEstimate::FormatTimeLeft(uint64_t seconds) {
  using platform::MessageInsert;
  // The limits belong to the smaller unit: 60 stays in seconds, 90 gives 1 and 30, 3600 gives 60
  // and 0, and 3661 gives 1 hour and 1 minute.
  if (seconds <= 60) return FormatNumbers(kStringSeconds, {MessageInsert::Number(static_cast<int64_t>(seconds))});
  if (seconds <= 3600)
    return FormatNumbers(kStringMinutes, {MessageInsert::Number(static_cast<int64_t>(seconds / 60)),
                                          MessageInsert::Number(static_cast<int64_t>(seconds % 60))});
  return FormatNumbers(kStringHours, {MessageInsert::Number(static_cast<int64_t>(seconds / 3600)),
                                      MessageInsert::Number(static_cast<int64_t>((seconds % 3600) / 60))});
}

DownloadProgressEstimate::Texts DownloadProgressEstimate::Update(uint32_t now, uint64_t done, uint64_t total,
                                                                 const char* fileName) {
  const std::string name = fileName ? fileName : "";
  // Another file, or fewer bytes than before: a new download.
  if (!started_ || name != fileName_ || done < lastDone_) {
    started_ = true;
    fileName_ = name;
    startTime_ = rateTime_ = reportTime_ = now;
    reportBytes_ = done;
    rate_ = 1.0f;
  }
  lastDone_ = done;

  // Unsigned subtraction keeps the interval right when the millisecond counter wraps past zero.
  if (now - reportTime_ >= kReportIntervalMs) {
    reportTime_ = now;
    reportBytes_ = done;
    if (now - rateTime_ >= kRateIntervalMs) {
      // The average since the download's first call. At least one second has passed here, so the
      // division is sound: 2,048,000 bytes in 4 seconds give 500 KB/s.
      const double seconds = static_cast<double>(now - startTime_) / 1000.0;
      rate_ = static_cast<float>(static_cast<double>(done) / seconds / 1024.0);
    }
  }
  // Keeps the divisor below at 1 or more, even for a stalled download.
  if (!(rate_ >= 1.0f)) rate_ = 1.0f;

  // A total that is unknown or already passed counts as 0 left instead of wrapping. With
  // 10,240,000 bytes left at 500 KB/s the result is 20 seconds.
  const uint64_t left = total > done ? total - done : 0;
  const auto seconds = static_cast<uint64_t>(static_cast<double>(left) / 1024.0 / static_cast<double>(rate_));

  Texts texts;
  texts.timeLeft = FormatTimeLeft(seconds);
  texts.doneAtReport = FormatSize(reportBytes_);
  texts.total = FormatSize(total);
  texts.fileName = name;
  return texts;
}
