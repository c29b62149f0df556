/*
 * Keeps a zero-padded private copy of a metrics record and answers field queries from it by byte
 * offset. SetMetrics checks and copies the record, and the getters then read only that copy, so
 * the caller's buffer need not outlive the call. A rejected record leaves the earlier contents in
 * place.
 */
#include "cfp/model/metrics/RamImageMetrics.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

RamImageMetrics::RamImageMetrics(const void* record, uint32_t length, size_t available) {
  if (record) SetMetrics(record, length, available);
}

uint32_t RamImageMetrics::Word(size_t offset) const { return ReadLE32(metrics_ + offset); }

void RamImageMetrics::Reset() {
  std::memset(metrics_, 0, sizeof metrics_);
  set_ = true;
  present_ = false;
}

int RamImageMetrics::SetMetrics(const void* record, uint32_t length, size_t available) {
  const auto* in = static_cast<const uint8_t*>(record);
  if (!in || length == 0 || available < 4) return kBadArgument;
  if ((ReadLE32(in) >> 16) != 1) return kFormatError;
  size_t wanted = length;
  // A length of 0xFFFFFFFF means the size comes from the record's second word, or from the
  // available bytes when that word is not there.
  if (length == 0xFFFFFFFFu) wanted = available >= 8 ? ReadLE32(in + 4) : available;
  std::memset(metrics_, 0, sizeof metrics_);
  std::memcpy(metrics_, in, std::min({wanted, size_t{kSize}, available}));
  set_ = true;
  present_ = true;
  return kOk;
}

int RamImageMetrics::GetHWVCount() const { return HasHWV() ? static_cast<int>(Word(44)) : -1; }

const uint8_t* RamImageMetrics::GetHWVEntry(int i) const {
  if (i < 0 || i >= GetHWVCount()) return nullptr;
  // The 64-bit sum cannot wrap past the bound check. With a table offset of 64, entry 15 ends
  // exactly at 128 and entry 16 gives null.
  const uint64_t at = uint64_t{Word(40)} + 4ull * static_cast<uint64_t>(i);
  return at + 4 <= kSize ? metrics_ + at : nullptr;
}

}  // namespace QOR_CFP
