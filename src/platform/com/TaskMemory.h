#pragma once
// The COM task allocator: memory one side allocates and the other frees
// (texts handed out through out-parameters).

#include <cstddef>

namespace win {

void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* memory);

}  // namespace win
