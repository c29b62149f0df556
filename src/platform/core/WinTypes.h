#pragma once
// Basic types of the Win32 shape that the system's code is written against.
// They are plain aliases of fixed-width integers, so they sit in the global
// namespace like <cstdint>; everything with behaviour lives in namespace win.

#include <cstdint>

using WCHAR = char16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using QWORD = uint64_t;

namespace win {
class KernelObject;
}
// Handles are counted kernel-object stand-ins (see platform/core/Handle.h).
using HANDLE = win::KernelObject*;

static_assert(sizeof(WCHAR) == 2, "the wide character is UTF-16");
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(HRESULT) == 4 && sizeof(WORD) == 2 && sizeof(BYTE) == 1);
static_assert(sizeof(ULONGLONG) == 8);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
