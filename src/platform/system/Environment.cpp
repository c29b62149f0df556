#include "platform/system/Environment.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/core/LastError.h"

extern char** environ;

namespace win {

namespace {

std::optional<std::string> Lookup(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (const char* exact = std::getenv(name.c_str())) return std::string(exact);
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq && static_cast<size_t>(eq - *entry) == name.size() &&
        strncasecmp(*entry, name.c_str(), name.size()) == 0)
      return std::string(eq + 1);
  }
  return std::nullopt;
}

// Environment values are UTF-8; wide text goes through UTF-8 both ways.
std::string ToUtf8(const WCHAR* text) {
  std::string out;
  for (const WCHAR* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; ok && k <= extra; ++k) {
      auto t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Expand(const std::string& source) {
  std::string out;
  size_t i = 0;
  while (i < source.size()) {
    size_t open = source.find('%', i);
    if (open == std::string::npos) break;
    size_t close = source.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(source, i, open - i);
    std::optional<std::string> value = Lookup(source.substr(open + 1, close - open - 1));
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      // The closing "%" may open the next reference.
      out.append(source, open, close - open);
      i = close;
    }
  }
  out.append(source, i, std::string::npos);
  return out;
}

}  // namespace

DWORD ExpandEnvironmentStringsA(const char* source, char* buffer, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out = Expand(source);
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (buffer && needed <= size) std::memcpy(buffer, out.c_str(), needed);
  return needed;
}

DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* buffer, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string out = FromUtf8(Expand(ToUtf8(source)));
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (buffer && needed <= size) std::memcpy(buffer, out.c_str(), needed * sizeof(WCHAR));
  return needed;
}

}  // namespace win
