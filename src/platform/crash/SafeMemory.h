#pragma once
// Reads of the process's own memory that never fault: an unreadable address
// is reported instead of raising SIGSEGV. Safe inside a signal handler.

#include <cstddef>
#include <cstdint>

namespace platform {

// Copies up to length bytes from address; returns how many leading bytes
// could be read (0 when the first one cannot).
size_t SafeReadMemory(uintptr_t address, void* out, size_t length);

// One aligned machine word; false when it cannot be read whole.
bool SafeReadWord(uintptr_t address, uint64_t& out);
bool SafeReadDword(uintptr_t address, uint32_t& out);

}  // namespace platform
