#pragma once
// A minimal stream interface: sequential reading and writing only, as the
// URL monikers hand received bytes to their callbacks.

#include "platform/com/Unknown.h"

struct ISequentialStream : IUnknown {
  // Reads up to `size` bytes; S_OK with *read < size at the end, S_FALSE
  // when nothing was left.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {};

namespace win {

inline constexpr IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
inline constexpr IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace win
