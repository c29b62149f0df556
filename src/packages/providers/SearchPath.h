#pragma once
// Search-path texts: pairs KEY:"value" separated by blanks, keys matched
// with their letter case. A provider's id is the 24-bit fold of the whole
// text.

#include <cstdint>
#include <string>

// The value after the first KEY:" up to the next quote; false when the key
// is missing, the value is unterminated or would start at the text's end.
bool getSearchPathValue(const char* text, const char* key, std::string* value);
// The value read as an unsigned decimal number (leading blanks skipped,
// reading stops at the first other character); false as for the value.
bool getSearchPathNumber(const char* text, const char* key, uint32_t* value);
// The provider id of a search-path text.
int32_t searchPathId(const std::string& text);
