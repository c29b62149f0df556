#pragma once
// Text helpers of the loader side: bounded printf-style formatting into a
// string, numbers as text, splitting list texts, counted buffers, word
// wrapping for message boxes and turning web addresses into HTML links.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/resource/StringTable.h"

// Formats into 2048 characters (Microsoft printf dialect), cut at 2047.
// Returns the characters written, -1 when the text was cut, 0 for a null
// format (the string is then left alone).
int FormatText(std::string* out, const char* format, ...);
int FormatTextW(std::u16string* out, const WCHAR* format, ...);
// The same, returning the string's text (null for a null format).
const char* FormatTextStr(std::string* out, const char* format, ...);
const WCHAR* FormatTextStrW(std::u16string* out, const WCHAR* format, ...);

// The string-table text `id` of the module (read into 2048 characters);
// returns its length, 0 (and an empty string) when there is none.
size_t LoadResourceString(HMODULE module, UINT id, std::string* out);
size_t LoadResourceStringW(HMODULE module, UINT id, std::u16string* out);

// Up to 0x1FFFFFFF in decimal, larger values in upper-case hexadecimal,
// with "0x" when `prefix` is set.
std::string NumberToText(uint32_t value, bool prefix);
std::u16string NumberToTextW(uint32_t value, bool prefix);

void ReplaceChar(const char* text, std::string* out, char from, char to);
// At most `count` units, stopping early at a zero.
void StringFromCounted(const char* buffer, size_t count, std::string* out);
void WStringFromCounted(const WCHAR* buffer, size_t count, std::u16string* out);

// Breaks lines at blanks once the letters of a line's words reach `width`.
std::string WrapText(const char* text, size_t width);
std::u16string WrapTextW(const WCHAR* text, size_t width);

bool IsUrlSafeChar(WCHAR c);
// Wraps every "http://", "https://" and "www." address in an anchor; an
// address that already stands in a link's href is left alone.
void LinkifyUrls(std::u16string* text);

// Any character of `separators` separates; runs count as one, trailing
// separators add nothing, a leading one adds an empty element (0). Numbers
// are read with strtoul rules in `base`. Each returns the container's size.
size_t SplitToNumberSet(const char* separators, const char* text, int base, std::set<uint32_t>* out);
size_t SplitToStringSet(const char* separators, const char* text, std::set<std::string>* out);
size_t SplitToNumberList(const char* separators, const char* text, int base, std::vector<uint32_t>* out);
size_t SplitToStringList(const char* separators, const char* text, std::vector<std::string>* out);
size_t SplitToWStringList(const WCHAR* separators, const WCHAR* text, std::vector<std::u16string>* out);
