/*
 * Converts text between the process code page and UTF-16, calling the platform converter once for
 * the size and once for the text.
 */
#include "ui/winlayer/AnsiText.h"

#include "platform/codepage/CodePage.h"

namespace winlayer {

std::u16string WidenAnsi(const char* text) {
  if (!text || !*text) return {};
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return {};
  // The length -1 makes the count include the terminating null, so "abc" needs 4 units; the resize
  // below drops that last one.
  std::u16string wide(static_cast<size_t>(units), u'\0');
  win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, wide.data(), units);
  wide.resize(static_cast<size_t>(units - 1));
  return wide;
}

std::string NarrowAnsi(const std::u16string& text) {
  if (text.empty()) return {};
  int bytes = win::WideCharToMultiByte(win::CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  win::WideCharToMultiByte(win::CP_ACP, 0, text.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes - 1));
  return narrow;
}

}  // namespace winlayer
