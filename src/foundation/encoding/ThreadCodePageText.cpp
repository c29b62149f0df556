/*
 * Converts whole terminated texts in two calls to the converter: the first with no room to learn
 * the size, the second to fill a string of that size. The returning overloads wrap the bool ones,
 * so their callers cannot tell a failure from an empty text.
 */
#include "foundation/encoding/ThreadCodePageText.h"

#include "platform/codepage/CodePage.h"

bool WideToThreadCodePage(const char16_t* text, std::string& narrow) {
  narrow.clear();
  if (!text) return false;
  if (*text == 0) return true;
  int needed = win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, text, -1, nullptr,
                                        0, nullptr, nullptr);
  if (needed <= 0) return false;
  // With length -1 the count includes the terminator: "ab" needs 3 in a single-byte code page, and
  // the last resize cuts it to 2.
  narrow.resize(static_cast<size_t>(needed));
  int written = win::WideCharToMultiByte(win::CP_THREAD_ACP, 0, text, -1,
                                         narrow.data(), needed, nullptr, nullptr);
  // A count that differs from the first call is a failure, and no partial text is handed out.
  if (written != needed) {
    narrow.clear();
    return false;
  }
  narrow.resize(static_cast<size_t>(written - 1));  // the terminator
  return true;
}

bool ThreadCodePageToWide(const char* text, std::u16string& wide) {
  wide.clear();
  if (!text) return false;
  if (*text == 0) return true;
  int needed = win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<size_t>(needed));
  int written = win::MultiByteToWideChar(win::CP_THREAD_ACP, 0, text, -1,
                                         reinterpret_cast<WCHAR*>(wide.data()), needed);
  if (written != needed) {
    wide.clear();
    return false;
  }
  wide.resize(static_cast<size_t>(written - 1));
  return true;
}

std::string WideToThreadCodePage(const char16_t* text) {
  std::string narrow;
  WideToThreadCodePage(text, narrow);
  return narrow;
}

std::u16string ThreadCodePageToWide(const char* text) {
  std::u16string wide;
  ThreadCodePageToWide(text, wide);
  return wide;
}
