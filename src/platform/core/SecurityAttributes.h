#pragma once
// The Win32 security attributes record that creation calls accept. Objects
// of the stand-ins are always private to the user; only the inherit flag
// has a meaning, and no stand-in passes handles to child processes.

#include "platform/core/WinTypes.h"

namespace win {

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

}  // namespace win
