#include "platform/msxml/TextConversion.h"

#include <string>

namespace platform::msxml {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= in.size()) {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    char32_t c = b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      auto t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += extra + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, win::SysStringLen(s)) : std::u16string_view(); }

std::string BstrToUtf8(BSTR s) { return Utf16ToUtf8(BstrView(s)); }

HRESULT ReturnText(BSTR* out, std::u16string_view text) {
  BSTR s = win::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!s) return win::E_OUTOFMEMORY;
  *out = s;
  return win::S_OK;
}

HRESULT ReturnUtf8(BSTR* out, const xmlChar* utf8) {
  return ReturnText(out, Utf8ToUtf16(utf8 ? std::string_view(C(utf8)) : std::string_view()));
}

HRESULT ReturnVariantText(VARIANT* out, const xmlChar* utf8) {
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
      return win::E_INVALIDARG;
  }
}

}  // namespace platform::msxml
