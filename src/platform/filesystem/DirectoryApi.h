#pragma once
// Folders: creation and removal, full, short and temporary paths, free
// space, and the find-first/find-next listing with Windows wildcards.

#include <functional>
#include <string>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"
#include "platform/filesystem/FileApi.h"
#include "platform/time/LocalTime.h"

namespace win {

inline constexpr DWORD MAX_PATH = 260;

// Folders are created owner-only (0700). The server and share parts of a
// network path cannot be created (ERROR_BAD_NETPATH).
BOOL CreateDirectoryA(const char* name, const SECURITY_ATTRIBUTES* security);
BOOL CreateDirectoryW(const WCHAR* name, const SECURITY_ATTRIBUTES* security);
// Removes an empty folder; a symbolic link to a folder is removed itself.
// A read-only folder cannot be removed (ERROR_ACCESS_DENIED).
BOOL RemoveDirectoryA(const char* name);
BOOL RemoveDirectoryW(const WCHAR* name);

// The absolute form of a path: a relative path is taken below the current
// folder and "." and ".." components are resolved. Under a drive letter or
// a network root the separators become "\", elsewhere "/"; a trailing
// separator is kept. Returns the length copied, or the size needed (with the NUL) when
// the buffer is too small, or 0 on failure. FILE_PART, when given, points
// at the last component inside the buffer.
DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** filePart);
DWORD GetFullPathNameW(const WCHAR* name, DWORD size, WCHAR* buffer, WCHAR** filePart);
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

// Linux has no 8.3 names: the short form of an existing path is the path.
DWORD GetShortPathNameA(const char* name, char* buffer, DWORD size);

// The per-user private temporary folder <LOADER_HOME>/tmp/, with its
// trailing separator; never the shared /tmp.
DWORD GetTempPathA(DWORD size, char* buffer);
DWORD GetTempPathW(DWORD size, WCHAR* buffer);

BOOL GetDiskFreeSpaceExA(const char* folder, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree);

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};

// Lists the entries of a folder that match the pattern of the last path
// component, "." and ".." first and then by name. A symbolic link is
// reported with FILE_ATTRIBUTE_REPARSE_POINT (and the directory bit when it
// leads to a folder) and never followed. INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the
// folder is missing. FindNextFile ends with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

}  // namespace win

namespace platform {

// The entries of a listing whose name pattern has a wildcard, each with
// what FindFirstFileA tells of it as a folder or a link, but without its
// times, size or attributes: the folder's own listing gives the kind of
// most entries, so they are not looked at one by one. In no particular
// order; false (nothing visited) when the pattern has no wildcard or the
// folder cannot be listed.
bool ListEntryKinds(const char* pattern,
                    const std::function<void(const std::string& name, bool folder, bool link)>& visit);

}  // namespace platform
