#pragma once
// The texts of one package download's progress record: sizes, the rate and
// the time left. The rate belongs to one download: a call that names
// another file, or reports fewer bytes done, starts a new estimate, so a
// second download is never measured from the first one's start.

#include <cstdint>
#include <string>

class DownloadProgressEstimate {
 public:
  static constexpr uint32_t kReportIntervalMs = 250;
  static constexpr uint32_t kRateIntervalMs = 1000;

  struct Texts {
    std::string timeLeft;     // "%d sec", "%d min %d sec" or "%d hr %d min"
    std::string doneAtReport;  // the byte count of the last report
    std::string total;
    std::string fileName;     // empty for a null name
  };

  // One call of the download's progress at `now` (milliseconds of the
  // engine's clock).
  Texts Update(uint32_t now, uint64_t done, uint64_t total, const char* fileName);

  // "%.0f KB" up to 1,024,000 bytes, "%.2f MB" above.
  static std::string FormatSize(uint64_t bytes);
  // The seconds left at `rate` KB/s: up to 60 "n sec", up to 3600
  // "m min s sec", above "h hr m min" (from the string table).
  static std::string FormatTimeLeft(uint64_t seconds);

  float Rate() const { return rate_; }

 private:
  bool started_ = false;
  std::string fileName_;
  uint64_t lastDone_ = 0;
  uint32_t startTime_ = 0, rateTime_ = 0, reportTime_ = 0;
  uint64_t reportBytes_ = 0;
  float rate_ = 1.0f;  // KB/s, never below 1
};
