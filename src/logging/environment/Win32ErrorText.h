#pragma once
// The system's message text for a Win32 error code, without its trailing
// line break; the empty text when there is none (and for code 0).

#include <string>

#include "platform/core/WinTypes.h"

class Win32ErrorText {
 public:
  Win32ErrorText(DWORD code, WORD languageId);
  const WCHAR* Text() const { return text_.c_str(); }
  // The text in the process's narrow code page, for narrow log lines.
  const char* NarrowText() const { return narrow_.c_str(); }

 private:
  [[maybe_unused]] DWORD code_;
  std::u16string text_;
  std::string narrow_;
};
