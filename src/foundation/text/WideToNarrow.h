#pragma once
// Temporary holder that converts UTF-16 text to narrow text, through the
// built-in Windows-1252 table ("?" for what it cannot hold) or with the
// calling thread's ANSI code page (its default character), and wipes its
// buffer when it goes.

#include <cstddef>

#include "platform/core/WinTypes.h"

class WideToNarrow {
 public:
  // With `out`, the new heap text (free it with FreeNarrowText) goes to the
  // caller through it and the holder keeps nothing. A null text or one longer
  // than 0x3FFFFFFE units gives nothing.
  WideToNarrow(const WCHAR* text, bool cp1252, char** out = nullptr);
  ~WideToNarrow();

  WideToNarrow(const WideToNarrow&) = delete;
  WideToNarrow& operator=(const WideToNarrow&) = delete;

  // The converted text, or null; valid while the holder lives.
  const char* Text() const { return buffer_; }

 private:
  bool owned_ = false;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;  // bytes allocated, for the wipe
};
