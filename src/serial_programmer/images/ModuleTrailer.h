#pragma once
// The 72-byte trailer that ends every module and OS image on the device
// (and every OS image file), and the 36-byte record before it. Words are
// 32-bit little-endian; the constants are byte offsets.

#include <cstdint>

namespace flintmark {

inline constexpr uint32_t kTrailerSize = 72;
inline constexpr uint32_t kRecordSize = 36;
inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

namespace trailer {
inline constexpr uint32_t kNextLink = 0;
inline constexpr uint32_t kDataAddress = 4;
inline constexpr uint32_t kRamBytes = 8;
inline constexpr uint32_t kFixedRamStart = 12;
inline constexpr uint32_t kFixedRamSize = 16;
inline constexpr uint32_t kCrc = 20;
inline constexpr uint32_t kBase = 24;
inline constexpr uint32_t kDataImage = 28;
inline constexpr uint32_t kDataImageSize = 32;
inline constexpr uint32_t kHardwareRecord = 36;
inline constexpr uint32_t kImportOffset = 40;
inline constexpr uint32_t kExportDirectory = 44;
inline constexpr uint32_t kExportDirectorySize = 48;
inline constexpr uint32_t kImportRegion = 52;
inline constexpr uint32_t kImportRegionSize = 56;
inline constexpr uint32_t kImportTableSize = 60;
inline constexpr uint32_t kVersionSection = 64;
inline constexpr uint32_t kSelf = 68;
}  // namespace trailer

namespace record {
inline constexpr uint32_t kRelocations = 0;
inline constexpr uint32_t kRelocationsSize = 4;
inline constexpr uint32_t kVersionLow = 8;
inline constexpr uint32_t kVersionHigh = 12;
inline constexpr uint32_t kDependencyOffset = 16;
inline constexpr uint32_t kDependencySize = 20;
inline constexpr uint32_t kThunkBlocks = 24;
inline constexpr uint32_t kLength = 28;
inline constexpr uint32_t kSelf = 32;
}  // namespace record

// Versions: 64 bits, the high word above the low one.
inline uint64_t MakeVersion(uint32_t high, uint32_t low) { return uint64_t{high} << 32 | low; }
inline uint32_t VersionHigh(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
inline uint32_t VersionLow(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace flintmark
