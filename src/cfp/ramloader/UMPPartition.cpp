/*
 * Parses a UMP header into a partition record and keeps a list of records with distinct names. A
 * record is filled first and added afterwards; Add does not look at its valid flag.
 */
#include "cfp/ramloader/UMPPartition.h"

#include <algorithm>
#include <cstring>

#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int UMPPartition::Fill(uint32_t start, uint32_t length, uint32_t offsetInRegion, const uint8_t* bytes,
                       size_t available) {
  valid = false;
  // The header words read below lie in the first 52 bytes; what the reply
  // did not carry reads as zero.
  uint8_t words[kHeaderSize] = {};
  if (available > 0) std::memcpy(words, bytes, std::min(available, kHeaderSize));
  if (ReadLE32(words) != kMagic) return kBadArgument;
  const uint32_t version = ReadLE32(words + 4);
  if ((version >> 16) != 1) return kBadArgument;
  const uint32_t minor = version & 0xFFFF;
  const uint32_t declared = ReadLE32(words + 8);
  // A header longer than 52 bytes needs minor version 3 or later, a shorter one minor 0 or 1; a
  // declared 60 with minor 2 fails.
  if ((declared > kHeaderSize && minor < 3) || (declared < kHeaderSize && minor > 1)) return kFailed;
  std::memset(header, 0, sizeof header);
  std::memcpy(header, words, std::min(static_cast<size_t>(declared), kHeaderSize));
  region = MemoryRegion(start, length, true);
  offset = offsetInRegion;
  // Widened to 64 bits first, so the sums cannot wrap at 4 GiB.
  size = static_cast<uint64_t>(ReadLE32(words + 12)) + declared;
  if (minor < 2) return kUMPHeaderTooOld;
  size += ReadLE32(words + 48);
  const char* text = reinterpret_cast<const char*>(header + 16);
  name.assign(text, strnlen(text, kHeaderSize - 16));
  valid = true;
  return kOk;
}

int UMPPartitionList::Add(const UMPPartition& record) {
  for (const UMPPartition& present : records_)
    if (present.name == record.name) return kDuplicateUMPName;
  records_.push_back(record);
  return kOk;
}

}  // namespace QOR_CFP
