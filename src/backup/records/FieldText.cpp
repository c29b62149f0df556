/*
 * Turns UTF-16 text into the bytes a record field stores. EncodeFieldText tries Windows-1252 first
 * and stops if nothing was lost; otherwise it picks between UTF-8 and UTF-16 by size, with the two
 * WideTo functions converting into strings. Each accepted form is written over the one before, so
 * a lossy Windows-1252 result stays only when neither of the others is made.
 */
#include "backup/records/FieldText.h"

#include "foundation/streams/ByteStream.h"
#include "platform/codepage/CodePage.h"

namespace {

int32_t UnitCount(const char16_t* text, int32_t length) {
  if (!text) return 0;
  // A given length is used as it is, so NULs inside it are converted too.
  if (length >= 0) return length;
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Code pages that take neither conversion flags nor the used-default flag.
bool TakesNoFlags(uint32_t cp) {
  switch (cp) {
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50229:
    case 52936: case 54936: case 65000: case 65001:
      return true;
    default:
      return cp >= 57002 && cp <= 57011;
  }
}

}  // namespace

bool WideToCodePage(const char16_t* text, int32_t length, std::string* out, uint32_t codePage, bool* usedDefault) {
  out->clear();
  if (usedDefault) *usedDefault = false;
  const int32_t units = UnitCount(text, length);
  // Empty text is a success with no bytes; further down a size of 0 means failure.
  if (units == 0) return true;
  const uint32_t cp = platform::ResolveCodePage(codePage);
  const bool plain = TakesNoFlags(cp);
  // Without best fit, a character the code page lacks becomes the default character and sets
  // defaulted, rather than passing silently as a lookalike.
  const DWORD flags = plain ? 0 : (win::WC_NO_BEST_FIT_CHARS | win::WC_COMPOSITECHECK | win::WC_SEPCHARS);
  BOOL defaulted = 0;
  BOOL* defaultedOut = plain ? nullptr : &defaulted;
  int size = win::WideCharToMultiByte(cp, flags, text, units, nullptr, 0, nullptr, defaultedOut);
  if (size <= 0) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  size = win::WideCharToMultiByte(cp, flags, text, units, bytes.data(), size, nullptr, defaultedOut);
  if (size <= 0) return false;
  bytes.resize(static_cast<size_t>(size));
  *out = std::move(bytes);
  if (usedDefault) *usedDefault = defaulted != 0;
  return true;
}

bool WideToUtf16BigEndian(const char16_t* text, int32_t length, std::string* out, bool* surrogate) {
  out->clear();
  if (surrogate) *surrogate = false;
  const int32_t units = UnitCount(text, length);
  for (int32_t i = 0; i < units; ++i) {
    const char16_t u = text[i];
    if (IsHighSurrogate(u)) {
      if (surrogate) *surrogate = true;
      // The low half is written by the next round, so a pair gives 4 bytes.
      if (i + 1 >= units || !IsLowSurrogate(text[i + 1])) return false;
    }
    out->push_back(static_cast<char>(u >> 8));
    out->push_back(static_cast<char>(u & 0xFF));
  }
  return true;
}

bool EncodeFieldText(const char16_t* text, int32_t length, ByteStream& output, int* encoding, bool* lossy,
                     uint8_t mask) {
  const int32_t start = output.Position();
  if (!encoding) return false;
  const int32_t units = UnitCount(text, length);
  // Each later form starts over at the remembered position.
  auto rewrite = [&](const std::string& bytes, int prefix) {
    // Cuts off an earlier, perhaps longer, form.
    output.SetLength(start);
    output.Seek(0, start);
    if (prefix >= 0) output.WriteByte(static_cast<uint8_t>(prefix));
    if (!bytes.empty()) output.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  };
  bool result = false;
  if (mask & 0x01) {
    std::string bytes;
    bool defaulted = false;
    if (WideToCodePage(text, units, &bytes, 1252, &defaulted)) {
      rewrite(bytes, -1);
      *encoding = 1;
      if (lossy) *lossy = defaulted;
      if (!defaulted) return true;
      result = true;
    }
  }
  std::string utf8;
  bool utf8Made = false;
  if (mask & 0x02) utf8Made = WideToCodePage(text, units, &utf8, 65001, nullptr);
  if (!utf8Made) utf8.clear();
  std::string utf16;
  bool utf16Made = false, surrogate = false;
  // Where UTF-8 is allowed too, UTF-16 has to be smaller: two units of 3 UTF-8 bytes each give 6 >
  // 4, so it is tried; three units of 2 bytes give 6, not more than 6, and UTF-8 stays.
  if ((mask & 0x04) && (!(mask & 0x02) || utf8.size() > 2 * static_cast<size_t>(units)))
    utf16Made = WideToUtf16BigEndian(text, units, &utf16, &surrogate);
  if (utf16Made) {
    rewrite(utf16, 0x01);
    *encoding = 4;
    if (lossy) *lossy = surrogate;
    return true;
  }
  if (utf8Made) {
    rewrite(utf8, 0x00);
    *encoding = 2;
    if (lossy) *lossy = false;
    return true;
  }
  // True only if a lossy Windows-1252 form is in the output; otherwise nothing was written.
  return result;
}
