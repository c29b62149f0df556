#pragma once
// Versions of images and modules: 64 bits, the high word above the low
// one. A high word of all ones marks a CRC standing in for a version.

#include <cstdint>

namespace flintmark {

inline uint64_t MakeVersion(uint32_t high, uint32_t low) { return uint64_t{high} << 32 | low; }
inline uint32_t VersionHigh(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
inline uint32_t VersionLow(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace flintmark
