/*
 * Converts text between UTF-8 bytes and UTF-16 units, one code point at a time in either
 * direction. Results are appended, so what target already holds stays in place. Ill-formed input
 * does not stop a conversion: it becomes U+FFFD and sets *invalid. The flag is never cleared here,
 * so a caller sets it to false first.
 */
#include "platform/codepage/CodePageCodecs.h"

namespace platform::codepage {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Values from 0x10000 up become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits
// 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
void PutCodePoint(std::u16string& target, char32_t cp) {
  if (cp < 0x10000) {
    target.push_back(char16_t(cp));
  } else {
    cp -= 0x10000;
    target.push_back(char16_t(0xD800 + (cp >> 10)));
    target.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

void DecodeUtf8(std::string_view source, std::u16string& target, bool* invalid) {
  const auto* s = reinterpret_cast<const unsigned char*>(source.data());
  const size_t n = source.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      target.push_back(lead);
      ++i;
      continue;
    }
    // Well-formed sequences per the Unicode table of UTF-8 byte sequences;
    // the second byte's range depends on the lead byte.
    int extra = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
      // E0 followed by a byte below A0 would spell a value under 0x800, which has a shorter form.
      // The F0 limit does the same for values under 0x10000, and the F4 limit stops at U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      target.push_back(kReplacement);
      *invalid = true;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const unsigned char b = s[j];
      const bool inRange = k == 0 ? (b >= low && b <= high) : IsContinuation(b);
      if (!inRange) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      // The maximal ill-formed part (lead and the bytes accepted so far)
      // becomes one replacement character.
      target.push_back(kReplacement);
      *invalid = true;
      // Resumes at the byte that failed, not after it, since it may start a character: E2 82 41
      // gives U+FFFD and then "A".
      i = j;
      continue;
    }
    PutCodePoint(target, cp);
    i = j;
  }
}

void EncodeUtf8(std::u16string_view source, std::string& target, bool* invalid) {
  const size_t n = source.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = source[i];
    // The bound on i + 1 comes before the read, so a high surrogate at the very end falls to the
    // next branch as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && source[i + 1] >= 0xDC00 &&
        source[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
      *invalid = true;
    }
    if (cp < 0x80) {
      target.push_back(char(cp));
    } else if (cp < 0x800) {
      target.push_back(char(0xC0 | (cp >> 6)));
      target.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      target.push_back(char(0xE0 | (cp >> 12)));
      target.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      target.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      target.push_back(char(0xF0 | (cp >> 18)));
      target.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      target.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      target.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
}

}  // namespace platform::codepage
