#pragma once
// The built-in Windows-1252 codec and the test whether a text needs more
// than Windows-1252.

#include <cstddef>

#include "foundation/encoding/UtfConverters.h"
#include "platform/codepage/Cp1252Table.h"
#include "platform/core/WinTypes.h"

// The characters of the bytes 0x80 to 0x9F (U+FFFD for the unassigned ones).
inline constexpr const WCHAR (&Cp1252Table)[32] = platform::kCp1252Table;

WCHAR Cp1252ToWideChar(BYTE byte);
// 0 for 0; the unit itself up to 0xFF; else the table, else defaultByte.
BYTE WideCharToCp1252(WCHAR unit, BYTE defaultByte);
// The first byte from 0x80 whose table entry is the unit, else 0.
BYTE Cp1252ReverseLookup(WCHAR unit);

// True when some unit is above 0xFF and not in the table. count 0 means up
// to the terminator; a null text needs nothing.
bool NeedsUnicode(const WCHAR* text, size_t count = 0);

// kConversionOk when the source is used up, kTargetExhausted when the target
// fills first; the cursors are advanced.
ConversionResult Cp1252ToUtf16(const BYTE*& source, const BYTE* sourceEnd,
                               WCHAR*& target, WCHAR* targetEnd);
// kConversionOk, kDefaultUsed (some unit became defaultByte, not 0),
// kUnmappable (defaultByte 0 and a unit not in the table: stops there) or
// kTargetExhausted.
ConversionResult Utf16ToCp1252(const WCHAR*& source, const WCHAR* sourceEnd,
                               BYTE*& target, BYTE* targetEnd, BYTE defaultByte);

// Converts count bytes (-1: the text without its terminator) into target
// and terminates it; when the target is too small it becomes the empty text.
WCHAR* Cp1252StringToWide(const char* text, int count, WCHAR* target,
                          int targetSize);
// The same the other way, with "?" for characters Windows-1252 cannot hold.
char* WideStringToCp1252(const WCHAR* text, int count, char* target,
                         int targetSize);
