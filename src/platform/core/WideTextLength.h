#pragma once
// Length of a zero-terminated UTF-16 text, read a machine word at a time:
// every string of the system is measured this way, often over whole
// documents.

#include <cstddef>

#include "platform/core/WinTypes.h"

namespace platform {

// Units before the first zero unit; 0 for null.
size_t WideTextLength(const WCHAR* text);

}  // namespace platform
