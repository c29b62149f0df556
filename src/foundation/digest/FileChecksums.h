#pragma once
// Whole-file checksums of the fts library. Every failure gives 0, so 0 also
// stands for a missing, empty, unreadable or too large file.

#include <cstdint>

#include "platform/core/WinTypes.h"

namespace fts {

// CRC-64/XZ of the file; `size` gets the low 32 bits of its size (also when
// the file is refused as too large: 2,050,949,000 bytes or more).
uint64_t FileCrc64(const WCHAR* path, uint32_t& size);

// Standard CRC-32 (IEEE 802.3) of the file.
uint32_t FileCrc32(const WCHAR* path);

}  // namespace fts
