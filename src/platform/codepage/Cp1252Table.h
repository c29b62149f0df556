#pragma once
// The built-in Windows-1252 table: the characters of the bytes 0x80 to 0x9F.
// The five bytes Windows-1252 leaves unassigned hold U+FFFD; every other byte
// maps to the code point of the same number.

#include "platform/core/WinTypes.h"

namespace platform {

inline constexpr WCHAR kCp1252Table[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  // 88-8F
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,  // 98-9F
};

inline constexpr WCHAR Cp1252ByteToUnit(BYTE b) {
  return (b >= 0x80 && b <= 0x9F) ? kCp1252Table[b - 0x80] : WCHAR(b);
}

// The first byte from 0x80 upwards whose table entry is the unit, else 0.
inline constexpr BYTE Cp1252TableLookup(WCHAR unit) {
  for (int i = 0; i < 32; ++i) {
    if (kCp1252Table[i] == unit) {
      return BYTE(0x80 + i);
    }
  }
  return 0;
}

// The byte for a unit: 0 for 0, the unit's own value up to 0xFF, else the
// table lookup, else 0 when Windows-1252 cannot hold the unit.
inline constexpr BYTE Cp1252UnitToByte(WCHAR unit) {
  return unit <= 0xFF ? BYTE(unit) : Cp1252TableLookup(unit);
}

}  // namespace platform
