#pragma once
// Pointer probes for the log call argument check. The loaded images'
// readable segments and the calling thread's own stack are read in place,
// without a system call; everything else is read through process_vm_readv
// on the own process, so an unreadable address gives an error result
// instead of a fault: no signal handlers, safe on any thread.

#include <cstddef>

#include "platform/core/WinTypes.h"

namespace win {

// TRUE when any of the size bytes at address cannot be read (size 0: FALSE).
BOOL IsBadReadPtr(const void* address, size_t size);

// TRUE when the text cannot be read up to its terminating zero or up to
// maxChars characters, whichever comes first; a null pointer is bad.
BOOL IsBadStringPtrA(const char* text, size_t maxChars);
BOOL IsBadStringPtrW(const WCHAR* text, size_t maxChars);

}  // namespace win
