#pragma once
// Small exact conversions used everywhere: packed 64-bit version values
// (major.minor.build.revision, 16 bits each, most significant first; an
// upper half of all ones marks a number given as "0x" hexadecimal), the
// version resource of a file, device PINs, tick-counter time-outs, numbers
// in decimal or "0x" hexadecimal, ini yes/no values, and a message-aware
// wait, debugger output and a message box with printf-style text.

#include <cstddef>
#include <cstdint>

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

uint64_t ParseVersion(const char* text);
// False, with the buffer untouched, when the text and its terminator do
// not fit.
bool FormatVersion(uint64_t version, char* buffer, size_t size);
// Clears the `parts` least significant parts (4 or more: all).
uint64_t TruncateVersion(uint64_t version, uint16_t parts);

// True when at least `interval` ms have passed since `start` on the tick
// counter, across its wrap.
bool HasTimeElapsed(DWORD start, DWORD interval);
// The same against a given current tick count.
bool HasTimeElapsed(DWORD start, DWORD interval, DWORD now);

// The file's version from its version resource. `date` (optional) gets
// this program's build date ("Mmm dd yyyy"), cut to `dateSize` characters
// with its terminator. The outputs are written only on success.
bool GetFileVersion(const char* path, uint16_t* major, uint16_t* minor, uint16_t* build,
                    uint16_t* revision, bool* debug, char* date = nullptr, size_t dateSize = 0);
bool GetFileVersionW(const WCHAR* path, uint16_t* major, uint16_t* minor, uint16_t* build,
                     uint16_t* revision, bool* debug, WCHAR* date = nullptr, size_t dateSize = 0);

uint32_t ParseNumber(const char* text);
bool IsValidPIN(uint32_t pin);
uint16_t SwapBytes16(uint16_t value);
uint32_t SwapBytes32(uint32_t value);

// "Yy Tt 1" true, "Nn Ff 0" false (first character only); anything else,
// an empty value or a missing key gives the default.
bool ReadIniBool(const char* section, const char* key, bool defaultValue, const char* path);

// Waits for the handles (any one, or all when `waitAll`), serving the
// calling thread's window messages meanwhile. Returns the wait result.
DWORD WaitWithMessages(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds);
DWORD WaitWithMessages(HANDLE handle, DWORD milliseconds);
// A window layer that runs its own event loop on a thread installs a wait
// of its own for that thread (the calling one): a wait for any handle on it
// then goes through the hook, which keeps the windows live. Null removes it.
using WaitWithMessagesHook = DWORD (*)(DWORD count, const HANDLE* handles, DWORD milliseconds);
void SetWaitWithMessagesHook(WaitWithMessagesHook hook);

// printf-style (Microsoft dialect) into 2048 characters, cut when longer.
void DebugPrint(const char* format, ...);
int ShowMessageBoxF(HWND owner, UINT style, const char* caption, const char* format, ...);
