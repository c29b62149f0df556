#pragma once
// The statistical test whether a buffer holds UTF-16 text.

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr int IS_TEXT_UNICODE_ASCII16 = 0x1;
inline constexpr int IS_TEXT_UNICODE_STATISTICS = 0x2;
inline constexpr int IS_TEXT_UNICODE_SIGNATURE = 0x8;
inline constexpr int IS_TEXT_UNICODE_REVERSE_ASCII16 = 0x10;
inline constexpr int IS_TEXT_UNICODE_REVERSE_STATISTICS = 0x20;
inline constexpr int IS_TEXT_UNICODE_REVERSE_SIGNATURE = 0x80;
inline constexpr int IS_TEXT_UNICODE_ILLEGAL_CHARS = 0x100;
inline constexpr int IS_TEXT_UNICODE_ODD_LENGTH = 0x200;
inline constexpr int IS_TEXT_UNICODE_NULL_BYTES = 0x1000;
inline constexpr int IS_TEXT_UNICODE_UNICODE_MASK = 0xF;
inline constexpr int IS_TEXT_UNICODE_REVERSE_MASK = 0xF0;
inline constexpr int IS_TEXT_UNICODE_NOT_UNICODE_MASK = 0xF00;

// TRUE when the bytes look like little-endian UTF-16: a byte-order mark
// FF FE decides at once; an odd length, a reversed mark, the units FFFF or
// FFFE, or a reversed CR LF rule it out; otherwise most units must have a
// zero high byte and more than have a zero low byte. With RESULT non-null
// only the tests it names are reported back in it (null: all tests).
BOOL IsTextUnicode(const void* buffer, int size, int* result);

}  // namespace win
