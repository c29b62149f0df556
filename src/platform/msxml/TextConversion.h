#pragma once
// UTF-8 (libxml2's text) to and from UTF-16 (system strings). Unpaired
// surrogates and malformed bytes become U+FFFD.

#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

namespace platform::msxml {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The text of a system string in UTF-8; a null BSTR is the empty text.
std::string BstrToUtf8(BSTR s);
std::u16string_view BstrView(BSTR s);

// Writes a new system string to *out; E_OUTOFMEMORY when it cannot be made.
HRESULT ReturnText(BSTR* out, std::u16string_view text);
HRESULT ReturnUtf8(BSTR* out, const xmlChar* utf8);
HRESULT ReturnUtf8(BSTR* out, std::string_view utf8);
// The same into a variant (VT_BSTR).
HRESULT ReturnVariantText(VARIANT* out, const xmlChar* utf8);

// Text of a variant argument: strings as they are, integers in decimal.
// E_INVALIDARG for other types.
HRESULT VariantToUtf8(const VARIANT& value, std::string* out);

inline const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
inline const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Owns a string that libxml2 allocated.
struct XmlText {
  xmlChar* p = nullptr;
  explicit XmlText(xmlChar* text) : p(text) {}
  XmlText(const XmlText&) = delete;
  XmlText& operator=(const XmlText&) = delete;
  ~XmlText() {
    if (p) xmlFree(p);
  }
  std::string_view view() const { return p ? std::string_view(C(p)) : std::string_view(); }
};

}  // namespace platform::msxml
