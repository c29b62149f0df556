#pragma once
// The code table of MIME content types carried by the typed record stream:
// a one-byte code for each common top-level type and subtype, 255 where the
// text itself follows.

#include <cstdint>
#include <string>

inline constexpr uint8_t kContentTypeTextFollows = 255;

// The value length L of a content-type field; 0 when a code is 255 and its
// text is missing.
uint32_t ContentTypeValueSize(const char* majorText, uint8_t majorCode, const char* minorText,
                              uint8_t minorCode, const char* parameters);

// True when count equals the keyword's length and the bytes equal it
// without regard to case.
bool KeywordEquals(const char* keyword, const char* bytes, size_t count);

// Writing direction: the codes of a type and subtype (255 when unknown);
// with the variant flag "text" becomes 8 and "application/xhtml+xml" 9.
void ContentTypeCodesOf(const std::string& major, const std::string& minor, bool variant,
                        uint8_t& majorCode, uint8_t& minorCode);

// Reading direction: the text of a code pair ("text/" + minor for (2, 255));
// false for a pair outside the table. (8, 1) sets the variant flag.
bool ContentTypeTextOf(uint8_t majorCode, uint8_t minorCode, const std::string& majorText,
                       const std::string& minorText, std::string& text, bool& variant);
