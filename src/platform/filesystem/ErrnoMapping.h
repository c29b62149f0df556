#pragma once
// Win32 error codes for the errno values of the file calls.

#include <string>

#include "platform/core/WinTypes.h"

namespace platform {

DWORD Win32ErrorFromErrno(int error);

// ENOENT means a missing file when the folder of PATH exists, else a missing
// path, as Win32 tells them apart.
DWORD Win32ErrorForMissing(const char* nativePath);

// Sets the last error for ERROR, a failure of a call on NATIVE_PATH.
void SetLastErrorFromErrno(int error, const std::string& nativePath);

}  // namespace platform
