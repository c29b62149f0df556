#pragma once
// Translates addresses of one address space (device, run or relative
// addresses) into the bytes that stand for them in memory: the copy of a
// file, or what was read from the device. A translation is given only when
// the whole asked range lies inside one mapped range, so nothing a file or
// a device says can point a reader outside its copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial_programmer/chain/ModuleTrailer.h"

namespace flintmark {

class AddressMapping {
 public:
  // Maps [address, address + size) onto `data`.
  void Add(uint32_t address, uint32_t size, uint8_t* data);
  void Clear() { ranges_.clear(); }
  void Reserve(size_t ranges) { ranges_.reserve(ranges); }
  bool Empty() const { return ranges_.empty(); }
  // Where the ranges are kept (for prefetching).
  const void* RangesData() const { return ranges_.data(); }
  size_t RangesBytes() const { return ranges_.size() * sizeof(Range); }

  // The bytes of [address, address + length), or null when that range is
  // not wholly inside one mapped range.
  uint8_t* Translate(uint32_t address, uint32_t length) const;
  // Reads a little-endian word; false when it is not mapped.
  bool ReadWord(uint32_t address, uint32_t* value) const;
  bool WriteWord(uint32_t address, uint32_t value) const;
  // A zero-terminated text that ends inside the range it starts in.
  bool ReadText(uint32_t address, std::string* text) const;
  bool ReadText(uint32_t address, std::string_view* text) const;
  // The address that stands for `pointer`, when it lies in a mapped range.
  bool AddressOf(const uint8_t* pointer, uint32_t* address) const;

 private:
  struct Range {
    uint32_t address;
    uint32_t size;
    uint8_t* data;
  };
  const Range* Find(uint32_t address) const;
  std::vector<Range> ranges_;
};

inline uint16_t LoadHalf(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void StoreHalf(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace flintmark
