#pragma once
// One-dimensional arrays of bytes or 32-bit values, as VT_ARRAY variants
// carry them.

#include "platform/com/ComTypes.h"

struct SAFEARRAY {
  VARTYPE vt;
  ULONG elementSize;
  ULONG count;
  LONG lowerBound;
  ULONG locks;
  void* data;
};

namespace win {

// Null for an element type other than VT_UI1, VT_I4 or VT_UI4, or when
// memory runs out. The elements start zeroed.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
// DISP_E_ARRAYISLOCKED while accessed; null is allowed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

}  // namespace win
