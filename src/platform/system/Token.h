#pragma once
// Access tokens of the process: membership of the administrators' group,
// elevation, the linked full token of a split administrator, and the
// privileges that moving registry keys and restarting the machine enable.
// Identity comes from the OS record (platform/system/OsRecord.h). Every
// privilege the system asks for is held; enabling it is process-wide and
// only recorded, so callers see the Windows order of enable, act, restore.

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr DWORD ERROR_NO_TOKEN = 1008;
inline constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;

inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

// One entry is all the system ever passes.
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

enum WELL_KNOWN_SID_TYPE { WinBuiltinAdministratorsSid = 26 };

// Token of the current process, with the access asked for.
BOOL OpenProcessToken(DWORD desiredAccess, HANDLE* token);
// Token of the calling thread: threads never impersonate here, so this
// fails with ERROR_NO_TOKEN and callers fall back to the process token.
BOOL OpenThreadToken(DWORD desiredAccess, BOOL openAsSelf, HANDLE* token);

// Whether the token (null: the caller's effective token) is an enabled
// member of the well-known group.
BOOL CheckTokenMembership(HANDLE token, WELL_KNOWN_SID_TYPE group, BOOL* isMember);

// TokenElevation: non-zero when the token is elevated.
BOOL GetTokenElevation(HANDLE token, DWORD* elevated);
// TokenLinkedToken: the full token of an administrator running without
// elevation; ERROR_NO_SUCH_LOGON_SESSION when there is none.
BOOL GetTokenLinkedToken(HANDLE token, HANDLE* linked);

// "SeShutdownPrivilege", "SeBackupPrivilege", "SeRestorePrivilege", ...;
// systemName must be null or empty (local system).
BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid);
BOOL LookupPrivilegeValueW(const WCHAR* systemName, const WCHAR* name, LUID* luid);

// Needs TOKEN_ADJUST_PRIVILEGES. On success the last error is 0 (or
// ERROR_NOT_ALL_ASSIGNED when a privilege is not held); previousState, when
// given, receives the earlier state of the entries changed.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                           DWORD* returnLength);

}  // namespace win

namespace platform {

// Whether a privilege is enabled in the process (tests and callers that
// check their precondition, such as the machine restart).
bool IsPrivilegeEnabled(const char* name);

}  // namespace platform
