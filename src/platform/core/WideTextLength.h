#pragma once
// Length of a zero-terminated UTF-16 text, read a machine word at a time:
// every string of the system is measured this way, often over whole
// documents.

#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"

namespace platform {

// Units before the first zero unit; 0 for null.
size_t WideTextLength(const WCHAR* text);

// The text's units (up to its first zero unit; none for null) into *out,
// in one pass over them: a page at a time, measured and appended. The
// storage *out has is reused.
void AssignWideText(const WCHAR* text, std::u16string* out);

// Blocks are scanned with the processor's wide vectors where it has them
// (AVX2); off, the portable form runs (for tests of both).
void SetWideTextLengthAccelerationEnabled(bool enabled);

}  // namespace platform
