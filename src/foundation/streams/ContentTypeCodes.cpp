/*
 * Translates between the text of a MIME type and a pair of one-byte codes through one table whose
 * order defines the codes. ContentTypeCodesOf goes from text to codes and leaves 255 where the
 * table has no entry; ContentTypeTextOf goes back and refuses pairs it cannot resolve.
 * ContentTypeValueSize computes the bytes such a pair takes with its literal texts and parameters.
 */
#include "foundation/streams/ContentTypeCodes.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

namespace {

struct MajorType {
  const char* name;
  std::initializer_list<const char*> minors;  // code = position + 1
};

// Reordering or inserting entries changes the meaning of codes already written, so a new minor
// belongs at the end of its list. An eighth major would collide with the variant code 8.
const MajorType kMajors[] = {
    {"multipart", {"mixed", "report", "alternative"}},
    {"text", {"plain", "html"}},
    {"application", {"octet-stream", "postscript", "vnd.qor.html", "xhtml+xml"}},
    {"message", {"delivery-status", "rfc822"}},
    {"image", {"jpeg", "gif"}},
    {"audio", {"basic"}},
    {"video", {"mpeg"}},
};
constexpr uint8_t kMajorCount = 7;
constexpr uint8_t kTextVariant = 8;
constexpr uint8_t kXhtmlVariant = 9;

uint32_t VarUIntSize(uint32_t value) {
  // 127 takes one byte, 128 takes two and 16384 takes three.
  uint32_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

uint32_t TextFieldSize(const char* text) {
  auto length = static_cast<uint32_t>(std::strlen(text));
  return VarUIntSize(length) + length;
}

}  // namespace

bool KeywordEquals(const char* keyword, const char* bytes, size_t count) {
  // The length test is needed because strncasecmp over count bytes alone would accept "tex" for
  // "text".
  return keyword && bytes && std::strlen(keyword) == count && strncasecmp(keyword, bytes, count) == 0;
}

uint32_t ContentTypeValueSize(const char* majorText, uint8_t majorCode, const char* minorText,
                              uint8_t minorCode, const char* parameters) {
  // The two code bytes are the minimum, so 0 is free to mean failure. Major 2 with the literal
  // minor "css" gives 2 + 1 + 3 = 6; parameters are added without a length prefix.
  uint32_t size = 2;
  if (majorCode == kContentTypeTextFollows) {
    if (!majorText) return 0;
    size += TextFieldSize(majorText);
  }
  if (minorCode == kContentTypeTextFollows) {
    if (!minorText) return 0;
    size += TextFieldSize(minorText);
  }
  if (parameters) size += static_cast<uint32_t>(std::strlen(parameters));
  return size;
}

void ContentTypeCodesOf(const std::string& major, const std::string& minor, bool variant,
                        uint8_t& majorCode, uint8_t& minorCode) {
  // A major missing from the table keeps both codes at 255, the only minor code ContentTypeTextOf
  // accepts beside a literal major.
  majorCode = kContentTypeTextFollows;
  minorCode = kContentTypeTextFollows;
  for (uint8_t m = 0; m < kMajorCount; ++m) {
    if (!KeywordEquals(kMajors[m].name, major.data(), major.size())) continue;
    majorCode = static_cast<uint8_t>(m + 1);
    uint8_t code = 1;
    for (const char* name : kMajors[m].minors) {
      if (KeywordEquals(name, minor.data(), minor.size())) {
        minorCode = code;
        break;
      }
      ++code;
    }
    break;
  }
  if (variant && majorCode == 2) majorCode = kTextVariant;
  if (variant && majorCode == 3 && minorCode == 4) majorCode = kXhtmlVariant;
}

bool ContentTypeTextOf(uint8_t majorCode, uint8_t minorCode, const std::string& majorText,
                       const std::string& minorText, std::string& text, bool& variant) {
  if (majorCode == kContentTypeTextFollows) {
    if (minorCode != kContentTypeTextFollows) return false;
    text = majorText + "/" + minorText;
    return true;
  }
  if (majorCode == kTextVariant) {
    // Only text/plain reads back in its variant form.
    if (minorCode != 1) return false;
    variant = true;
    text = "text/plain";
    return true;
  }
  if (majorCode < 1 || majorCode > kMajorCount) return false;
  const MajorType& type = kMajors[majorCode - 1];
  if (minorCode == kContentTypeTextFollows) {
    text = std::string(type.name) + "/" + minorText;
    return true;
  }
  if (minorCode < 1 || minorCode > type.minors.size()) return false;
  text = std::string(type.name) + "/" + type.minors.begin()[minorCode - 1];
  return true;
}
