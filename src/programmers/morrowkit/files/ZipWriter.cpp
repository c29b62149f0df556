/*
 * Builds a ZIP archive in memory. Add records an entry twice, as a header with its bytes in local_
 * and as a directory record in central_; Finish joins the two and closes them with the end record.
 * Numbers are written low byte first by shifting, so the host's byte order does not matter.
 */
#include "programmers/morrowkit/files/ZipWriter.h"

#include <new>

#include "cfp/model/metrics/Crc32.h"

namespace morrowkit {

namespace {

void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Built on first use, so a clock can be set while other globals are still being constructed.
std::function<std::time_t()>& Clock() {
  static std::function<std::time_t()> clock;
  return clock;
}

}  // namespace

ZipWriter::ZipWriter(std::time_t utcNow) {
  std::tm t{};
  gmtime_r(&utcNow, &t);
  // MS-DOS dates start in 1980.
  int year = t.tm_year + 1900;
  // An earlier year cannot be stored, so the whole stamp becomes midnight on 1 January 1980. The
  // day is set by hand because a cleared tm has day 0, while its month 0 becomes 1 below.
  if (year < 1980) {
    year = 1980;
    t = std::tm{};
    t.tm_mday = 1;
  }
  // The year has seven bits, and 1980 + 127 is 2107.
  if (year > 2107) year = 2107;
  // 13:45:30 packs to 13 << 11 | 45 << 5 | 15 = 28079; an odd second is rounded down.
  dosTime_ = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  dosDate_ = static_cast<uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

bool ZipWriter::Add(const std::string& name, const uint8_t* bytes, uint32_t count) {
  if (entries_ >= kMaxEntries || name.size() > 0xFFFF) return false;
  uint32_t crc = QOR_CFP::Crc32::kInitial;
  QOR_CFP::Crc32::Update(crc, bytes, count);
  crc = ~crc;
  // The first entry alone gets four zero bytes of extra field. With a name of 5 letters its data
  // starts at 30 + 5 + 4 = 39.
  uint32_t extra = entries_ == 0 ? 4 : 0;
  // Taken before anything is appended, because the directory record must point at the start of the
  // local header.
  uint32_t offset = static_cast<uint32_t>(local_.size());
  try {
    Append32(local_, 0x04034B50u);
    Append16(local_, 10);  // version needed
    Append16(local_, 0);   // flags
    Append16(local_, 0);   // stored
    Append16(local_, dosTime_);
    Append16(local_, dosDate_);
    Append32(local_, crc);
    Append32(local_, count);
    Append32(local_, count);
    Append16(local_, static_cast<uint32_t>(name.size()));
    Append16(local_, extra);
    local_.insert(local_.end(), name.begin(), name.end());
    local_.insert(local_.end(), extra, 0);
    local_.insert(local_.end(), bytes, bytes + count);

    Append32(central_, 0x02014B50u);
    Append16(central_, 10);  // made by
    Append16(central_, 10);  // needed
    Append16(central_, 0);   // flags
    Append16(central_, 0);   // stored
    Append16(central_, 0);   // time
    Append16(central_, 0);   // date
    Append32(central_, crc);
    Append32(central_, count);
    Append32(central_, count);
    Append16(central_, static_cast<uint32_t>(name.size()));
    Append16(central_, extra);
    Append16(central_, 0);  // comment
    Append16(central_, 0);  // disk
    Append16(central_, 0);  // internal attributes
    Append32(central_, 0);  // external attributes
    Append32(central_, offset);
    central_.insert(central_.end(), name.begin(), name.end());
    central_.insert(central_.end(), extra, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Counted only once both records are complete. A false return can leave part of a record in the
  // buffers, so the writer is then to be dropped, as the save does.
  ++entries_;
  return true;
}

bool ZipWriter::Finish(std::vector<uint8_t>* archive) {
  std::vector<uint8_t> out;
  try {
    out = std::move(local_);
    out.reserve(out.size() + central_.size() + 22);
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central_.begin(), central_.end());
    Append32(out, 0x06054B50u);
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, static_cast<uint32_t>(entries_));
    Append16(out, static_cast<uint32_t>(entries_));
    Append32(out, static_cast<uint32_t>(central_.size()));
    Append32(out, centralOffset);
    Append16(out, 0);
  } catch (const std::bad_alloc&) {
    local_.clear();
    central_.clear();
    entries_ = 0;
    return false;
  }
  // A moved-from vector has no promised content; clearing it makes the writer empty for certain.
  local_.clear();
  central_.clear();
  entries_ = 0;
  *archive = std::move(out);
  return true;
}

void SetSaveClock(std::function<std::time_t()> clock) { Clock() = std::move(clock); }

std::time_t SaveClockNow() { return Clock() ? Clock()() : std::time(nullptr); }

}  // namespace morrowkit
