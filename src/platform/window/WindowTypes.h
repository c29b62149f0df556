#pragma once
// Window handles. The window layer itself comes with the wizards; until
// then windows exist only as owners passed through.

struct HWND__;
using HWND = HWND__*;
