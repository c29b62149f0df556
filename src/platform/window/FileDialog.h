#pragma once
// The request of the open/save file dialog. The dialog itself belongs to
// the front end that answers it; the request only travels to it.

#include <cstdint>

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

namespace win {

// The structure size callers pass: the 32-bit size of the request without
// its later extension fields, kept as the value on the wire.
inline constexpr DWORD OPENFILENAME_SIZE_VERSION_400A = 76;

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  void* hInstance;
  const char* lpstrFilter;  // pairs of NUL-ended texts, ended by a second NUL
  char* lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // from 1
  char* lpstrFile;     // in: the initial name; out: the chosen path
  DWORD nMaxFile;      // characters of lpstrFile, terminator included
  char* lpstrFileTitle;
  DWORD nMaxFileTitle;
  const char* lpstrInitialDir;
  const char* lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  const char* lpstrDefExt;
  intptr_t lCustData;
  void* lpfnHook;
  const char* lpTemplateName;
};

}  // namespace win
