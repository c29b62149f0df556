// fts: code-page conversion.

#include <climits>
#include <new>
#include <vector>

#include "foundation/fts/FtsUtilities.h"
#include "platform/codepage/CodePage.h"

namespace fts {

namespace {

// -1 stands for the system's default code page.
UINT CodePageOf(int codePage) { return codePage == -1 ? win::CP_ACP : static_cast<UINT>(codePage); }

}  // namespace

// Converts in two calls: the first, without an output buffer, returns the size needed, the second
// fills the buffer. The size limit is there because the API takes lengths as int. Text above the
// limit, a failed call and lack of memory all give an empty string.
std::u16string ConvertToWide(const std::string& text, int codePage) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const UINT cp = CodePageOf(codePage);
  const int length = static_cast<int>(text.size());
  int needed = win::MultiByteToWideChar(cp, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  try {
    // The extra zero element ends the text, since with an explicit length the API adds no
    // terminator.
    std::vector<WCHAR> buffer(static_cast<size_t>(needed) + 1, 0);
    if (win::MultiByteToWideChar(cp, 0, text.data(), length, buffer.data(), needed) <= 0) return {};
    return std::u16string(buffer.data());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string ConvertToNarrow(const std::u16string& text, int codePage) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const UINT cp = CodePageOf(codePage);
  const int length = static_cast<int>(text.size());
  // The two null arguments leave the replacement for characters the code page lacks to its
  // default.
  int needed = win::WideCharToMultiByte(cp, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  try {
    std::vector<char> buffer(static_cast<size_t>(needed) + 1, 0);
    if (win::WideCharToMultiByte(cp, 0, text.data(), length, buffer.data(), needed, nullptr, nullptr) <= 0)
      return {};
    return std::string(buffer.data());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace fts
