/*
 * Converts text between the process ANSI code page and UTF-16, measuring each result with a first
 * call before filling a string of that size.
 */
#include "platform/registry/NarrowText.h"

#include "platform/codepage/CodePage.h"

namespace platform::registry_text {

std::u16string ToWide(std::string_view narrow) {
  if (narrow.empty()) return std::u16string();
  // The explicit length keeps zeros inside the text, which multi-string data needs, and adds no
  // terminator of its own.
  int bytes = static_cast<int>(narrow.size());
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, narrow.data(), bytes, nullptr, 0);
  std::u16string out(static_cast<size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) win::MultiByteToWideChar(win::CP_ACP, 0, narrow.data(), bytes, out.data(), units);
  return out;
}

std::string ToNarrow(std::u16string_view wide) {
  if (wide.empty()) return std::string();
  int units = static_cast<int>(wide.size());
  int bytes = win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace platform::registry_text
