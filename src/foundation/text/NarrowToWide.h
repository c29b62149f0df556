#pragma once
// Temporary holder that converts narrow text to UTF-16, through the built-in
// Windows-1252 table or with the calling thread's ANSI code page, and wipes
// its buffer when it goes.

#include <cstddef>

#include "platform/core/WinTypes.h"

class NarrowToWide {
 public:
  // With `out`, the new heap text (free it with FreeWideText) goes to the
  // caller through it and the holder keeps nothing; on failure *out is null
  // (or, for short texts, an empty text). A null text or one longer than
  // 0x3FFFFFFE bytes gives nothing.
  NarrowToWide(const char* text, bool cp1252, WCHAR** out = nullptr);
  ~NarrowToWide();

  NarrowToWide(const NarrowToWide&) = delete;
  NarrowToWide& operator=(const NarrowToWide&) = delete;

  // The converted text, or null; valid while the holder lives.
  const WCHAR* Text() const { return buffer_; }

 private:
  bool owned_ = false;
  WCHAR* buffer_ = nullptr;
  size_t capacity_ = 0;  // units allocated, for the wipe
};
