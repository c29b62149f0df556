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

inline constexpr DWORD PROGRESS_CONTINUE = 0;
inline constexpr DWORD PROGRESS_CANCEL = 1;
inline constexpr DWORD PROGRESS_STOP = 2;
inline constexpr DWORD PROGRESS_QUIET = 3;
inline constexpr DWORD CALLBACK_CHUNK_FINISHED = 0;
inline constexpr DWORD CALLBACK_STREAM_SWITCH = 1;
inline constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
inline constexpr DWORD ERROR_REQUEST_ABORTED = 1235;

// Called once before the first piece (CALLBACK_STREAM_SWITCH) and after
// every piece (CALLBACK_CHUNK_FINISHED); the counts are 64-bit.
using LPPROGRESS_ROUTINE = DWORD (*)(int64_t totalFileSize, int64_t totalBytesTransferred, int64_t streamSize,
                                     int64_t streamBytesTransferred, DWORD streamNumber, DWORD callbackReason,
                                     HANDLE sourceFile, HANDLE destinationFile, void* data);

// Copies in 1 MiB pieces into a private temporary file beside the
// destination, which gets the source's modification time and is renamed
// into place only when complete: an interrupted copy leaves no destination
// that could look current. PROGRESS_CANCEL or PROGRESS_STOP from the
// routine, or *cancel becoming true, stops the copy with
// ERROR_REQUEST_ABORTED and deletes the destination, as Windows does;
// PROGRESS_QUIET stops the calls.
// A read-only destination is refused (ERROR_ACCESS_DENIED), as is an
// existing one with COPY_FILE_FAIL_IF_EXISTS (ERROR_FILE_EXISTS).
BOOL CopyFileExA(const char* from, const char* to, LPPROGRESS_ROUTINE routine, void* data, BOOL* cancel,
                 DWORD flags);

}  // namespace win
