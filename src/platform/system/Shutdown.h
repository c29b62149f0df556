#pragma once
// Restart of the machine. A restart is only ever started through a hook
// (tests) or the command named by the LOADER_REBOOT_COMMAND environment
// setting (for example "systemctl reboot"); without either the request is
// refused, so no code path can take the machine down by surprise.

#include <functional>

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr UINT EWX_REBOOT = 0x00000002;
inline constexpr DWORD SHTDN_REASON_FLAG_PLANNED = 0x80000000;
inline constexpr DWORD SHTDN_REASON_MAJOR_APPLICATION = 0x00040000;
inline constexpr DWORD SHTDN_REASON_MINOR_UPGRADE = 0x00000003;

// Needs "SeShutdownPrivilege" enabled (ERROR_PRIVILEGE_NOT_HELD otherwise).
// TRUE when the hook or the reboot command accepted the request;
// ERROR_NOT_SUPPORTED when neither is set.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

}  // namespace win

namespace platform {

using RebootHook = std::function<bool(UINT flags, DWORD reason)>;

// Installs a hook that receives restart requests in place of the reboot
// command; an empty hook removes it. Returns the previous hook.
RebootHook SetRebootHook(RebootHook hook);

}  // namespace platform
