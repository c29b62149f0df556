#pragma once
// How record text fields are encoded: the system ANSI code page, or the
// cheapest of Windows-1252, UTF-8 (prefix 0x00) and UTF-16 big-endian
// (prefix 0x01) that a mask allows.

#include <cstdint>
#include <string>

class ByteStream;

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Mask bits 0x01 Windows-1252, 0x02 UTF-8, 0x04 UTF-16 big-endian; the
// encoding out is 1, 2 or 4. Writes at the output's position. lossy may be
// null; a negative length means all units before the NUL.
bool EncodeFieldText(const char16_t* text, int32_t length, ByteStream& output, int* encoding, bool* lossy,
                     uint8_t mask);
// Code page 0 is the system ANSI code page. usedDefault may be null.
bool WideToCodePage(const char16_t* text, int32_t length, std::string* out, uint32_t codePage, bool* usedDefault);
// False at an unpaired high surrogate (conversion stops there, the flag set).
bool WideToUtf16BigEndian(const char16_t* text, int32_t length, std::string* out, bool* surrogate);
