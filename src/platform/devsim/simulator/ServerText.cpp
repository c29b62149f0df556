/*
 * Converts text both ways in two passes, one to measure and one to fill, with code page 65001,
 * which is UTF-8.
 */
#include "platform/devsim/simulator/ServerText.h"

#include "platform/codepage/CodePage.h"

namespace devsim {

std::string Utf8FromWide(const WCHAR* text) {
  std::string out;
  if (!text || !*text) return out;
  // Length -1 counts the terminator too: "ab" measures 3, and the extra zero is popped after the
  // conversion. A result of 1 or less therefore holds no text.
  int n = win::WideCharToMultiByte(65001, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return out;
  out.resize(static_cast<size_t>(n));
  win::WideCharToMultiByte(65001, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::u16string WideFromUtf8(const std::string& utf8) {
  std::u16string out;
  if (utf8.empty()) return out;
  int n = win::MultiByteToWideChar(65001, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  win::MultiByteToWideChar(65001, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace devsim
