#pragma once
// Files: creation with the Win32 dispositions, reading, writing, seeking,
// attributes, deletion and moves. Paths go through ResolvePath
// (PathMapping.h). Files are created owner-only (0600) and creation never
// follows a symbolic link. Share modes are kept for this process only: a
// file open without FILE_SHARE_DELETE cannot be deleted or moved, as on
// Windows; other processes are not held back.

#include <cstdint>
#include <vector>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

// Who may use a file created with a security descriptor. The creator is
// always the owner (mode 0600); every other entry becomes a POSIX access
// list entry with read and write rights. An empty list means owner only.
struct FileAccessEntry {
  enum class Kind { User, Group };
  Kind kind;
  uint32_t id;  // uid or gid
};

struct SECURITY_DESCRIPTOR {
  std::vector<FileAccessEntry> entries;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  SECURITY_DESCRIPTOR* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// INVALID_HANDLE_VALUE on failure (ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER ...).
// CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS when the file was
// there, else 0.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
BOOL FlushFileBuffers(HANDLE file);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL SetEndOfFile(HANDLE file);

DWORD GetFileAttributesA(const char* name);
DWORD GetFileAttributesW(const WCHAR* name);
// Only the read-only bit has an effect: set, it removes every write bit of
// the mode; clear, it gives the owner the write bit back.
BOOL SetFileAttributesA(const char* name, DWORD attributes);
BOOL SetFileAttributesW(const WCHAR* name, DWORD attributes);

// A read-only file cannot be deleted (ERROR_ACCESS_DENIED), nor one that is
// open without FILE_SHARE_DELETE (ERROR_SHARING_VIOLATION). A symbolic link
// is deleted itself.
BOOL DeleteFileA(const char* name);
BOOL DeleteFileW(const WCHAR* name);

BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists);

}  // namespace win
