#pragma once
// Heap blocks for zero-terminated text. The conversion holders hand such
// blocks to their callers, and the string type keeps its text in them; a
// block is wiped before it is given back, since it held text.

#include <cstddef>

#include "platform/core/WinTypes.h"

WCHAR* AllocateWideText(size_t units);
char* AllocateNarrowText(size_t bytes);

// Wipe up to and including the terminator, then free. Null is allowed.
void FreeWideText(WCHAR* text);
void FreeNarrowText(char* text);

// Wipe over the given size, then free. Null is allowed.
void FreeWideText(WCHAR* text, size_t units);
void FreeNarrowText(char* text, size_t bytes);

// Units before the terminator; 0 for null.
size_t WideLength(const WCHAR* text);
