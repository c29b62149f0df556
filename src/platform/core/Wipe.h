#pragma once
// Zero-fill that the compiler may not drop: buffers that held text or device
// data are wiped before they are freed.

#include <cstddef>
#include <string.h>

#include <string>

namespace platform {

inline void WipeBytes(void* data, size_t size) {
  if (data != nullptr && size != 0) {
    explicit_bzero(data, size);
  }
}

// Wipes the whole storage of a standard string (heap block or in-object
// buffer, including the unused capacity) and leaves it empty.
template <class Char, class Traits, class Alloc>
void WipeString(std::basic_string<Char, Traits, Alloc>& text) {
  WipeBytes(text.data(), text.capacity() * sizeof(Char));
  text.clear();
}

// Wipes a string's storage and gives its heap block back.
template <class Char, class Traits, class Alloc>
void WipeAndRelease(std::basic_string<Char, Traits, Alloc>& text) {
  WipeString(text);
  text.shrink_to_fit();
}

}  // namespace platform
