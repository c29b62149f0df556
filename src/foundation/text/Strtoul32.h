#pragma once
// strtoul and strtol as the 32-bit C runtime the stored texts were written
// for reads them: `long` is 32 bits, so overflow gives 0xFFFFFFFF (strtoul)
// or clamps to INT32_MIN/INT32_MAX (strtol), and strtoul of "-n" is
// 2^32 - n. Leading white space, an optional sign, and in base 16 an
// optional "0x" are accepted; reading stops at the first other character;
// no digits gives 0 with *end at the text.

#include <cstdint>

uint32_t Strtoul32(const char* text, const char** end, int base);
int32_t Strtol32(const char* text, const char** end, int base);
