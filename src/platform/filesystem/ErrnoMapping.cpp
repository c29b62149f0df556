/*
 * Turns errno values into Win32 last errors; SetLastErrorFromErrno sends ENOENT through a look at
 * the parent folder and everything else through the fixed table.
 */
#include "platform/filesystem/ErrnoMapping.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/core/LastError.h"

namespace platform {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return win::ERROR_SUCCESS;
    case ENOENT: return win::ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return win::ERROR_PATH_NOT_FOUND;
    case EEXIST: return win::ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP: return win::ERROR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY: return win::ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return win::ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT: return win::ERROR_DISK_FULL;
    case ENOTEMPTY: return win::ERROR_DIR_NOT_EMPTY;
    case EBADF: return win::ERROR_INVALID_HANDLE;
    case EINVAL: return win::ERROR_INVALID_PARAMETER;
    case ENOMEM: return win::ERROR_NOT_ENOUGH_MEMORY;
    // Values without a case of their own count as a refusal, so a failure never maps to
    // ERROR_SUCCESS.
    default: return win::ERROR_ACCESS_DENIED;
  }
}

// For "/a/b/c/" the folder looked at is "/a/b": if it exists the file is missing, else the path
// is. This makes a stat call, which may overwrite errno.
DWORD Win32ErrorForMissing(const char* nativePath) {
  std::string path(nativePath ? nativePath : "");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return win::ERROR_FILE_NOT_FOUND;
  // An entry directly below the root has "/" as its folder, not an empty string.
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return win::ERROR_FILE_NOT_FOUND;
  return win::ERROR_PATH_NOT_FOUND;
}

void SetLastErrorFromErrno(int error, const std::string& nativePath) {
  win::SetLastError(error == ENOENT ? Win32ErrorForMissing(nativePath.c_str()) : Win32ErrorFromErrno(error));
}

}  // namespace platform
