#pragma once
// Version resources of our binaries, GetFileVersionInfo-style. A binary's
// version lives in an ELF note that the build adds
// (cmake/LoaderVersionNote.cmake): the fixed file information record and
// string fields. The version block handed out is our own layout; callers
// only read it through VerQueryValue:
//   "\"                                     the fixed file information
//   "\VarFileInfo\Translation"              language 0x0409, code page 1200
//   "\StringFileInfo\040904B0\<Field>"      ProductName, FileDescription,
//                                           InternalName, FileVersion,
//                                           ProductVersion

#include "platform/core/LastError.h"
#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD VS_FF_DEBUG = 0x1;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Size of the version block of the file, 0 when it has none (last error
// ERROR_RESOURCE_TYPE_NOT_FOUND) or cannot be read (ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED...). `handle` is set to 0 and otherwise unused.
DWORD GetFileVersionInfoSizeA(const char* path, DWORD* handle);
DWORD GetFileVersionInfoSizeW(const WCHAR* path, DWORD* handle);
// Copies the version block (at most `size` bytes; a block cut short is
// still readable up to what fits).
BOOL GetFileVersionInfoA(const char* path, DWORD handle, DWORD size, void* data);
BOOL GetFileVersionInfoW(const WCHAR* path, DWORD handle, DWORD size, void* data);
// Points into the block: the fixed record (length 52), the translation
// (4 bytes) or a string field (length in characters with its terminator;
// narrow text for the A form, UTF-16 for the W form).
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* length);
BOOL VerQueryValueW(const void* block, const WCHAR* subBlock, void** buffer, UINT* length);

}  // namespace win
