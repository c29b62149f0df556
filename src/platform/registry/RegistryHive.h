#pragma once
// Saving a key's tree to a hive file and restoring a hive file into a key,
// as moving a registry key needs. The file is our own little-endian form
// (see RegistryHive.cpp); it is created owner-only and never over an
// existing file or through a symbolic link.

#include <filesystem>

#include "platform/registry/Registry.h"

namespace win {

inline constexpr DWORD REG_FORCE_RESTORE = 0x00000008;

// Needs "SeBackupPrivilege" enabled (ERROR_PRIVILEGE_NOT_HELD otherwise).
// ERROR_ALREADY_EXISTS when the file exists; a half-written file is removed.
LONG RegSaveKeyA(HKEY key, const char* file, const SECURITY_ATTRIBUTES* security);

// Needs "SeRestorePrivilege" enabled. Replaces the values and sub-keys of
// the key with those of the file; without REG_FORCE_RESTORE a key that
// has sub-keys is refused with ERROR_ACCESS_DENIED. A file that is not a
// complete hive gives ERROR_BADDB and changes nothing.
LONG RegRestoreKeyA(HKEY key, const char* file, DWORD flags);

}  // namespace win

namespace platform {

// The private scratch file through which a key is moved:
// <registry folder>/QORTempRegistryKeys.
std::filesystem::path RegistryHiveScratchFile();

}  // namespace platform
