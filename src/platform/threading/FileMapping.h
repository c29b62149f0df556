#pragma once
// Named shared memory ("file mappings backed by the paging file"), shared
// by every process of the user that creates or opens the same name. Each is
// a POSIX shared-memory object (mode 0600, owner checked on open) whose
// first page counts the processes that hold it, like named events: dead
// holders are pruned on open and the last handle or view to go unlinks the
// name. The data begins after that page.

#include <cstddef>
#include <cstdint>

#include "platform/core/SecurityAttributes.h"
#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Only the paging-file form (file INVALID_HANDLE_VALUE) with a name exists.
// Creates the mapping of the given size, or opens the existing one of that
// name at its own size (then the last error is ERROR_ALREADY_EXISTS). Null
// on failure: ERROR_INVALID_PARAMETER (no name, size 0, a file handle),
// ERROR_ACCESS_DENIED (another user's or an open object),
// ERROR_NOT_ENOUGH_MEMORY.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const char* name);

// Opens an existing mapping; null with ERROR_FILE_NOT_FOUND when none has
// that name.
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, const char* name);

// Maps the data of the mapping from the offset; 0 bytes maps the rest.
// The view keeps the mapping alive after its handle is closed.
void* MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
BOOL UnmapViewOfFile(const void* view);

}  // namespace win

namespace platform {

// The data size of a mapping (0 for anything else).
uint64_t FileMappingSize(HANDLE mapping);

// Unlinks the mapping's name now: handles and views stay valid, but no
// process can open it by name any more. False when it is not a mapping or
// the name is already gone.
bool UnlinkFileMappingName(HANDLE mapping);

}  // namespace platform
