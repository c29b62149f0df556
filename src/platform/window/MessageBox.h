#pragma once
// Message boxes, headless: a box is not drawn; it answers the next
// scripted button, or its default button when none is queued, and writes
// its caption, text and answer to the debugger output.

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

namespace win {

// Buttons (low 4 bits of the style).
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
// Icons.
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
// Default button (first when not given).
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
// Modality and placement; accepted and without effect here.
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

// Button codes.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// Narrow text is in the process code page.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);
int MessageBoxW(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style);

}  // namespace win

namespace platform {

// Queues the answer of a coming message box (first in, first out; any
// thread).
void QueueMessageBoxAnswer(int button);
void ClearMessageBoxAnswers();

// The button a box of this style answers when nothing is queued.
int DefaultMessageBoxButton(UINT style);

// A window layer that draws boxes installs itself here; while one is
// installed, win::MessageBoxA/W show through it (owner, text, caption,
// style; null texts as empty) instead of answering headless. Null restores
// the headless form.
using MessageBoxBackend = int (*)(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style);
void SetMessageBoxBackend(MessageBoxBackend backend);

}  // namespace platform
