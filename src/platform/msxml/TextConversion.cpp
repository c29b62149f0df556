/*
 * Converts text between UTF-8 and UTF-16 in two passes: the first counts the exact output length,
 * the second writes into a buffer of that size with no bounds checks. Both passes must therefore
 * step through the input in the same way, which is why they share the block test and the decoders.
 * The functions at the end carry the results into system strings and variants and report failures
 * as an HRESULT.
 */
#include "platform/msxml/TextConversion.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace platform::msxml {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// How many of the n bytes (units) at p, counted in blocks of eight, are
// ASCII: documents are mostly ASCII, and a block is checked at once.
inline size_t AsciiBlocks(const char* p, size_t n) {
  // The result is a multiple of eight. A shorter tail, or a block with one non-ASCII byte in it,
  // is left to the caller's one-at-a-time steps.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t block;
    // Copied because p + i need not be aligned for a 64-bit read.
    std::memcpy(&block, p + i, 8);
    if (block & 0x8080808080808080ull) break;
  }
  return i;
}
inline size_t AsciiBlocks(const char16_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, p + i, 8);
    std::memcpy(&high, p + i + 4, 8);
    // A unit of 0x80 or more has a bit under its 0xFF80 part of the mask.
    if ((low | high) & 0xFF80FF80FF80FF80ull) break;
  }
  return i;
}

// Decodes the UTF-8 character at in[i]: its code point (U+FFFD for a
// malformed one) and how many bytes it takes.
inline char32_t DecodeUtf8(std::string_view in, size_t i, size_t* used) {
  auto b = static_cast<unsigned char>(in[i]);
  *used = 1;
  if (b < 0x80) return b;
  int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  // i + extra is the index of the sequence's last byte, so a character cut off by the end of the
  // text is caught before it is read.
  if (extra < 0 || i + static_cast<size_t>(extra) >= in.size()) return kReplacement;
  // Keeps the lead byte's payload bits. For E2 82 AC, extra is 2 and the mask 0x0F: c goes 0x2,
  // 0x82, 0x20AC.
  char32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto t = static_cast<unsigned char>(in[i + k]);
    // *used is still 1 here, so decoding resumes at the very next byte: E2 82 41 gives U+FFFD
    // twice, then "A".
    if ((t & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (t & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and encoded surrogates. Two-byte forms need no
  // overlong test, as their lead bytes start at C2.
  if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return kReplacement;
  *used = static_cast<size_t>(extra) + 1;
  return c;
}

// UTF-16 units that Utf8ToUnits writes for the text.
size_t Utf16Length(std::string_view in) {
  size_t units = 0;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = AsciiBlocks(in.data() + i, in.size() - i);
    units += run;
    i += run;
    // The blocks may have reached the end of the text, where in[i] must not be read.
    if (i == in.size()) break;
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    size_t used = 0;
    units += DecodeUtf8(in, i, &used) >= 0x10000 ? 2 : 1;
    i += used;
  }
  return units;
}

// Writes the UTF-16 form of the text (Utf16Length units) to out.
void Utf8ToUnits(std::string_view in, char16_t* out) {
  size_t i = 0;
  while (i < in.size()) {
    size_t run = AsciiBlocks(in.data() + i, in.size() - i);
    for (size_t k = 0; k < run; ++k) out[k] = static_cast<char16_t>(in[i + k]);
    out += run;
    i += run;
    if (i == in.size()) break;
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      *out++ = static_cast<char16_t>(in[i++]);
      continue;
    }
    size_t used = 0;
    char32_t c = DecodeUtf8(in, i, &used);
    i += used;
    if (c < 0x10000) {
      *out++ = static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200: the pair D83D DE00.
      c -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
}

// The code point at in[i] (U+FFFD for an unpaired surrogate) and how many
// units it takes.
inline char32_t DecodeUtf16(std::u16string_view in, size_t i, size_t* used) {
  char32_t c = in[i];
  *used = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
    *used = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
  }
  return c >= 0xD800 && c <= 0xDFFF ? kReplacement : c;
}

// Must agree with the number of bytes Utf16ToUtf8 writes for each code point.
inline size_t Utf8Size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out(Utf16Length(in), u'\0');
  Utf8ToUnits(in, out.data());
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  size_t bytes = 0;
  for (size_t i = 0; i < in.size();) {
    size_t run = AsciiBlocks(in.data() + i, in.size() - i);
    bytes += run;
    i += run;
    if (i == in.size()) break;
    if (in[i] < 0x80) {
      ++bytes;
      ++i;
      continue;
    }
    size_t used = 0;
    bytes += Utf8Size(DecodeUtf16(in, i, &used));
    i += used;
  }
  std::string out(bytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (size_t i = 0; i < in.size();) {
    size_t run = AsciiBlocks(in.data() + i, in.size() - i);
    for (size_t k = 0; k < run; ++k) p[k] = static_cast<unsigned char>(in[i + k]);
    p += run;
    i += run;
    if (i == in.size()) break;
    if (in[i] < 0x80) {
      *p++ = static_cast<unsigned char>(in[i++]);
      continue;
    }
    size_t used = 0;
    char32_t c = DecodeUtf16(in, i, &used);
    i += used;
    // ASCII was handled above, so two bytes is the shortest form left.
    if (c < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
    } else {
      if (c < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      } else {
        *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      }
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The length comes from the string itself, so embedded zeros are kept.
std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, win::SysStringLen(s)) : std::u16string_view(); }

std::string BstrToUtf8(BSTR s) { return Utf16ToUtf8(BstrView(s)); }

HRESULT ReturnText(BSTR* out, std::u16string_view text) {
  BSTR s = win::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!s) return win::E_OUTOFMEMORY;
  *out = s;
  return win::S_OK;
}

HRESULT ReturnUtf8(BSTR* out, const xmlChar* utf8) {
  return ReturnUtf8(out, utf8 ? std::string_view(C(utf8)) : std::string_view());
}

HRESULT ReturnUtf8(BSTR* out, std::string_view text) {
  // Converted straight into the system string, without a copy between.
  size_t units = Utf16Length(text);
  // Checked before the cast below, which would otherwise cut the length short and let Utf8ToUnits
  // write past the allocation.
  if (units > UINT32_MAX) return win::E_OUTOFMEMORY;
  BSTR s = win::SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!s) return win::E_OUTOFMEMORY;
  Utf8ToUnits(text, s);
  *out = s;
  return win::S_OK;
}

HRESULT ReturnVariantText(VARIANT* out, const xmlChar* utf8) {
  // The variant is touched only on success, and its earlier content is overwritten without being
  // released.
  BSTR s = nullptr;
  HRESULT hr = ReturnUtf8(&s, utf8);
  if (hr != win::S_OK) return hr;
  out->vt = win::VT_BSTR;
  out->bstrVal = s;
  return win::S_OK;
}

HRESULT VariantToUtf8(const VARIANT& value, std::string* out) {
  switch (value.vt) {
    case win::VT_BSTR:
      *out = BstrToUtf8(value.bstrVal);
      return win::S_OK;
    case win::VT_I4:
      *out = std::to_string(value.lVal);
      return win::S_OK;
    case win::VT_I2:
      *out = std::to_string(value.iVal);
      return win::S_OK;
    case win::VT_UI1:
      *out = std::to_string(value.bVal);
      return win::S_OK;
    default:
      // *out keeps its earlier value here.
      return win::E_INVALIDARG;
  }
}

}  // namespace platform::msxml
