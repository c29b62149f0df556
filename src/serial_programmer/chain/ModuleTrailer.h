#pragma once
// The 72-byte trailer that ends every module and OS image on the device
// (and every OS image file), and the 36-byte module record before most of
// them. Words are 32-bit little-endian.

#include <cstdint>

namespace flintmark {

inline constexpr uint32_t kTrailerSize = 72;
inline constexpr uint32_t kRecordSize = 36;
inline constexpr uint32_t kNoAddress = 0xFFFFFFFF;
// Offset 24 of a free-sector marker.
inline constexpr uint32_t kFreeSectorBase = 1;

namespace trailer_offsets {
inline constexpr uint32_t kNext = 0;
inline constexpr uint32_t kDataAddress = 4;
inline constexpr uint32_t kRamBytes = 8;
inline constexpr uint32_t kOsRamStart = 12;
inline constexpr uint32_t kOsRamSize = 16;
inline constexpr uint32_t kCrc = 20;
inline constexpr uint32_t kBase = 24;
inline constexpr uint32_t kDataImage = 28;
inline constexpr uint32_t kDataImageSize = 32;
inline constexpr uint32_t kHardwareRecord = 36;
inline constexpr uint32_t kImportOffset = 40;
inline constexpr uint32_t kExportDirectory = 44;
inline constexpr uint32_t kExportSize = 48;
inline constexpr uint32_t kImportRegion = 52;
inline constexpr uint32_t kImportSize = 56;
inline constexpr uint32_t kImportTableSize = 60;
inline constexpr uint32_t kVersionSection = 64;
inline constexpr uint32_t kSelf = 68;
}  // namespace trailer_offsets

namespace record_offsets {
inline constexpr uint32_t kRelocations = 0;
inline constexpr uint32_t kRelocationSize = 4;
inline constexpr uint32_t kVersionLow = 8;
inline constexpr uint32_t kVersionHigh = 12;
inline constexpr uint32_t kDependencyOffset = 16;
inline constexpr uint32_t kDependencySize = 20;
inline constexpr uint32_t kThunkBlocks = 24;
inline constexpr uint32_t kLength = 28;
inline constexpr uint32_t kSelf = 32;
}  // namespace record_offsets

inline uint32_t LoadWord(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
inline void StoreWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A trailer's words.
struct ModuleTrailer {
  uint8_t bytes[kTrailerSize] = {};
  uint32_t Word(uint32_t offset) const { return LoadWord(bytes + offset); }
  void SetWord(uint32_t offset, uint32_t value) { StoreWord(bytes + offset, value); }
  bool IsFreeSectorMarker() const { return Word(trailer_offsets::kBase) == kFreeSectorBase; }
};

// A free-sector marker whose trailer lies at the address (the top 72
// bytes of an empty 64 KiB sector).
ModuleTrailer FreeSectorMarker(uint32_t trailerAddress);

// The four parts of a version, as messages carry them: high word's upper
// and lower halves, then the low word's.
struct VersionParts {
  uint32_t parts[4];
};
inline VersionParts SplitVersion(uint32_t high, uint32_t low) {
  return {{high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF}};
}

}  // namespace flintmark
