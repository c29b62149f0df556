#pragma once
// System strings: UTF-16 text after a 32-bit byte length, always
// zero-terminated. A null BSTR is a valid value of its own (it reads as the
// empty text but is not the same as an allocated empty string).

#include "platform/core/WinTypes.h"

using BSTR = WCHAR*;

namespace win {

// Copy of a zero-terminated text; null for a null text or when memory runs
// out.
BSTR SysAllocString(const WCHAR* text);
// Copy of len units (text may be null: the units are zero then).
BSTR SysAllocStringLen(const WCHAR* text, UINT len);
// Frees (wiping the text first); null is allowed.
void SysFreeString(BSTR s);
// Length in units; 0 for null.
UINT SysStringLen(BSTR s);

}  // namespace win

namespace platform {

// Makes the next `count` allocations of system strings on this thread fail,
// so that callers' out-of-memory paths can be tested.
void FailNextBstrAllocations(int count);

}  // namespace platform
