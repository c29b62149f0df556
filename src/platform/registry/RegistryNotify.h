#pragma once
// Change notification on a registry key. A watcher thread compares a
// digest of what the filter covers (sub-key names, values) with the one
// taken at registration, so changes made by other processes are seen too.
// As in Win32 a registration fires once: the event is set on the first
// change, when the key is deleted, or when the key handle is closed.

#include "platform/registry/Registry.h"

namespace win {

inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x00000001;
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x00000002;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x00000004;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x00000008;

// The key needs KEY_NOTIFY. Asynchronous: the event (required) is set on
// the change and the call returns at once. Otherwise the call returns when
// the change has happened.
LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                             BOOL asynchronous);

}  // namespace win

namespace platform {

// Called by RegCloseKey: fires and drops the key's registrations.
void ReleaseRegistryNotifications(HKEY key);

// The access mask the key was opened or created with, the view flags
// (KEY_WOW64_64KEY, KEY_WOW64_32KEY) included; 0 for a null key. The
// predefined roots have every right.
REGSAM RegistryKeyAccess(HKEY key);

}  // namespace platform
