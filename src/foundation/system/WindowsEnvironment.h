#pragma once
// Questions about the system the process runs on (WOW64, administrator
// rights, elevation, User Account Control, the edition's display name, the
// user-interface language), system error texts, message formatting with
// numbered inserts and the restart of the machine. Nothing here keeps state.

#include <string>

#include "platform/core/WinTypes.h"

bool IsWow64();
bool DisableFsRedirection(void** savedValue);
bool RevertFsRedirection(void* savedValue);

// 0 with the flag set or cleared; else the failing call's error as an
// HRESULT (0x8007xxxx).
HRESULT CheckAdministrator(bool* isAdministrator);
bool IsAdministrator();

bool IsWindows6OrLater();
bool IsProcessElevated();
bool IsUacEnabled();

// Asks for a restart of the machine; true when the request was accepted.
bool RebootWindows();

WORD GetUiLanguage();
bool IsServerWindows();

// "Microsoft Windows XP Professional Service Pack 3 (build 2600)" and the
// like; on a Linux host the system's own name and kernel in the same shape.
bool GetOsDisplayName(std::string& text);

// The message table's text of the code, with its trailing line break, or
// "Unknown Error. [<hex code>]".
void GetSystemErrorText(DWORD code, std::string& text);
std::string GetSystemErrorText(DWORD code);

void ShowErrorMessage(DWORD code);
void ShowLastErrorMessage();

// Formats numbered inserts ("%1", "%2!hu!"); false with an empty text when
// the format or its arguments are refused.
bool FormatMessageText(std::string& text, const char* format, ...);
bool FormatMessageTextW(std::u16string& text, const WCHAR* format, ...);

bool IsInstalledVersionCurrent();
