#pragma once
// Writes a version word as text in one of the report styles:
//   0 a.b.c.d from the four bytes          1 major.minor (16 bits each)
//   2 a.b.c.d with c = bit 15, d = 14-0    3 a.b.c with b = bits 23-8
//   4 a.b.c.d with c = 15-14, d = 13-0     5 four nibbles of the low half, "12.34"
//   6 a.b.c with c = bits 15-0             other "0x%08X\n"
// The text is cut to the buffer; the buffer is returned.

#include <cstddef>
#include <cstdint>

namespace QOR_CFP {

// The reports format into buffers of this size.
constexpr size_t kVersionTextSize = 18;

char* FormatVersion(uint32_t value, int style, char* buffer, size_t size);

}  // namespace QOR_CFP
