/*
 * Passes to malloc and free, raising a zero size to one byte.
 */
#include "platform/com/TaskMemory.h"

#include <cstdlib>

namespace win {

void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* memory) { std::free(memory); }

}  // namespace win
