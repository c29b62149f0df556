/*
 * Models the access tokens of the process and the privileges enabled in it. A token object holds
 * just its kind and the access it was opened with; membership and elevation are worked out from
 * the current OS record at each query. A caller opens the process token, looks up a privilege id
 * by name and passes both to AdjustTokenPrivileges. The enabled flags belong to the process and
 * not to a token, so a change made through one handle shows through IsPrivilegeEnabled everywhere.
 */
#include "platform/system/Token.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/system/OsRecord.h"

namespace win {

namespace {

// Locally unique ids of the privileges, as Windows numbers them.
struct PrivilegeName {
  const char* name;
  DWORD id;
};
constexpr std::array<PrivilegeName, 9> kPrivileges{{
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeSystemtimePrivilege", 12},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeChangeNotifyPrivilege", 23},
    {"SeTimeZonePrivilege", 34},
}};
// Size of the flag array, which is indexed directly by privilege id. The ids in the table must
// stay below it; the largest is now 34.
constexpr size_t kMaxPrivilege = 64;

std::mutex g_privilegeMutex;
std::array<bool, kMaxPrivilege> g_enabled{};  // process-wide, as one token per process

// Process is the token the process runs with; Linked is the full token that GetTokenLinkedToken
// hands out for an administrator who is not elevated.
enum class TokenKind { Process, Linked };

class TokenObject : public KernelObject {
 public:
  TokenObject(TokenKind kind, DWORD access) : kind(kind), access(access) {}
  const TokenKind kind;
  const DWORD access;
};

// Returns null for a handle that is not a token. The two special values are sorted out first
// because INVALID_HANDLE_VALUE points to no object and dynamic_cast would read through it.
TokenObject* AsToken(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<TokenObject*>(handle);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool IsKnownId(DWORD id) {
  for (const auto& p : kPrivileges)
    if (p.id == id) return true;
  return false;
}

}  // namespace

// The access is recorded without a check here; later calls compare it with the right they need and
// fail with ERROR_ACCESS_DENIED.
BOOL OpenProcessToken(DWORD desiredAccess, HANDLE* token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = new TokenObject(TokenKind::Process, desiredAccess);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL OpenThreadToken(DWORD, BOOL, HANDLE* token) {
  // Cleared so that a caller who goes on to the process token does not keep an old handle value.
  if (token) *token = nullptr;
  return Fail(ERROR_NO_TOKEN);
}

BOOL CheckTokenMembership(HANDLE token, WELL_KNOWN_SID_TYPE group, BOOL* isMember) {
  if (!isMember || group != WinBuiltinAdministratorsSid) return Fail(ERROR_INVALID_PARAMETER);
  TokenObject* t = nullptr;
  // A null token is valid and leaves t null, which is then judged like the process token. A handle
  // that is given but is no token is an error.
  if (token) {
    t = AsToken(token);
    if (!t) return Fail(ERROR_INVALID_HANDLE);
  }
  platform::OsRecord r = platform::CurrentOsRecord();
  bool member;
  if (t && t->kind == TokenKind::Linked) {
    member = true;
  } else if (r.elevated) {
    member = true;
  } else {
    // Without User Account Control an administrator's token holds the group
    // itself; with it, only the linked full token does.
    member = r.adminGroupMember && r.majorVersion < 6;
  }
  *isMember = member ? TRUE : FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetTokenElevation(HANDLE token, DWORD* elevated) {
  TokenObject* t = AsToken(token);
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  if (!elevated) return Fail(ERROR_INVALID_PARAMETER);
  if (!(t->access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  *elevated = (t->kind == TokenKind::Linked || platform::CurrentOsRecord().elevated) ? 1 : 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetTokenLinkedToken(HANDLE token, HANDLE* linked) {
  TokenObject* t = AsToken(token);
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  if (!linked) return Fail(ERROR_INVALID_PARAMETER);
  if (!(t->access & TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
  platform::OsRecord r = platform::CurrentOsRecord();
  // A linked token exists just for a split administrator: a group member, not elevated, on version
  // 6 or later. On version 5.1 the same member gets none, because CheckTokenMembership already
  // finds the group in the process token.
  if (t->kind != TokenKind::Process || r.elevated || !r.adminGroupMember || r.majorVersion < 6)
    return Fail(ERROR_NO_SUCH_LOGON_SESSION);
  *linked = new TokenObject(TokenKind::Linked, TOKEN_QUERY);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) {
  if (systemName && *systemName) return Fail(ERROR_NOT_SUPPORTED);
  if (!name || !luid) return Fail(ERROR_INVALID_PARAMETER);
  for (const auto& p : kPrivileges) {
    // Case is ignored, so "seshutdownprivilege" finds id 19.
    if (strcasecmp(p.name, name) == 0) {
      luid->LowPart = p.id;
      luid->HighPart = 0;
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Narrows the name and leaves the search, and the check of luid, to the narrow form.
BOOL LookupPrivilegeValueW(const WCHAR* systemName, const WCHAR* name, LUID* luid) {
  if (systemName && *systemName) return Fail(ERROR_NOT_SUPPORTED);
  if (!name) return Fail(ERROR_INVALID_PARAMETER);
  // Privilege names are ASCII; anything else names no privilege.
  std::string narrow;
  for (const WCHAR* c = name; *c; ++c) {
    if (*c > 0x7F) return Fail(ERROR_NO_SUCH_PRIVILEGE);
    narrow.push_back(static_cast<char>(*c));
  }
  return LookupPrivilegeValueA(nullptr, narrow.c_str(), luid);
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                           DWORD* returnLength) {
  TokenObject* t = AsToken(token);
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  if (!(t->access & TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
  // With disableAll set, newState is not read and may be null. Otherwise it may hold no entry or
  // one.
  if (!disableAll && (!newState || newState->PrivilegeCount > 1)) return Fail(ERROR_INVALID_PARAMETER);
  // Tested before any flag changes, so a buffer that is too small leaves the privileges as they
  // were and the caller learns the needed size.
  if (previousState && bufferLength < sizeof(TOKEN_PRIVILEGES)) {
    if (returnLength) *returnLength = sizeof(TOKEN_PRIVILEGES);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::lock_guard lock(g_privilegeMutex);
  TOKEN_PRIVILEGES before{};
  if (disableAll) {
    g_enabled.fill(false);
  } else if (newState->PrivilegeCount == 1) {
    const LUID_AND_ATTRIBUTES& entry = newState->Privileges[0];
    DWORD id = entry.Luid.LowPart;
    // An unknown privilege changes nothing yet still returns TRUE, so callers must look at the
    // last error to notice it. The range check protects the array index below.
    if (entry.Luid.HighPart != 0 || !IsKnownId(id) || id >= kMaxPrivilege) {
      SetLastError(ERROR_NOT_ALL_ASSIGNED);
      return TRUE;
    }
    bool want = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    // The earlier state is noted just when the flag really changes. Enabling id 19 while it is off
    // reports one entry with attributes 0, and passing that back turns it off again. If it was
    // already on, the count is 0, and passing that back leaves it on.
    if (g_enabled[id] != want) {
      before.PrivilegeCount = 1;
      before.Privileges[0].Luid = entry.Luid;
      before.Privileges[0].Attributes = g_enabled[id] ? SE_PRIVILEGE_ENABLED : 0;
    }
    g_enabled[id] = want;
  }
  if (previousState) *previousState = before;
  if (returnLength) *returnLength = sizeof(TOKEN_PRIVILEGES);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win

namespace platform {

// An unknown name counts as not enabled. The lookup sets the last error as a side effect, and it
// runs before the lock is taken because it reads just the constant table.
bool IsPrivilegeEnabled(const char* name) {
  win::LUID luid{};
  if (!win::LookupPrivilegeValueA(nullptr, name, &luid)) return false;
  std::lock_guard lock(win::g_privilegeMutex);
  return luid.LowPart < win::kMaxPrivilege && win::g_enabled[luid.LowPart];
}

}  // namespace platform
