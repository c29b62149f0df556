#pragma once
// A UMP partition as the RAM loader describes it: the UMP file's header,
// where the partition lies and how large its file is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfp/model/memory/MemoryRegion.h"

namespace QOR_CFP {

struct UMPPartition {
  static constexpr uint32_t kMagic = 0x5770A1A9u;
  static constexpr size_t kHeaderSize = 52;

  uint8_t header[kHeaderSize] = {};
  MemoryRegion region;
  uint32_t offset = 0;
  uint64_t size = 0;
  bool valid = false;
  std::string name;

  // Fills the record from the header bytes a GET_UMP_INFO reply carries
  // (`available` of them): 0, 4 (not a UMP header), 2 (header length and
  // version disagree) or 115 (header older than 1.2; the record stays
  // invalid).
  int Fill(uint32_t start, uint32_t length, uint32_t offsetInRegion, const uint8_t* bytes, size_t available);
};

// The engine's UMP partitions; names are unique.
class UMPPartitionList {
 public:
  // 0, or 110 when the name is already present.
  int Add(const UMPPartition& record);
  const std::vector<UMPPartition>& Records() const { return records_; }
  void Clear() { records_.clear(); }

 private:
  std::vector<UMPPartition> records_;
};

}  // namespace QOR_CFP
