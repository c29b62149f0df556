/*
 * Allocates, copies and frees one-dimensional arrays as a header plus a separate zeroed data
 * block. Access calls count locks in the header, and an array can be destroyed only when that
 * count is back at zero, so each access needs its matching unaccess.
 */
#include "platform/com/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/Variant.h"

namespace win {

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  ULONG size = 0;
  if (vt == VT_UI1) size = 1;
  else if (vt == VT_I4 || vt == VT_UI4) size = 4;
  else return nullptr;
  auto* array = new (std::nothrow) SAFEARRAY{vt, size, count, lowerBound, 0, nullptr};
  if (!array) return nullptr;
  // An empty array still gets one element's space, so a null result from calloc means failure.
  array->data = std::calloc(count ? count : 1, size);
  if (!array->data) {
    delete array;
    return nullptr;
  }
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->locks) return DISP_E_ARRAYISLOCKED;
  std::free(array->data);
  delete array;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  ++array->locks;
  *data = array->data;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->locks == 0) return E_UNEXPECTED;
  --array->locks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->lowerBound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->lowerBound + static_cast<LONG>(array->count) - 1;
  // The bound is inclusive: lower bound 1 with 3 elements gives 3, and lower bound 0 with none
  // gives -1.
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!array || !copy) return E_INVALIDARG;
  *copy = SafeArrayCreateVector(array->vt, array->lowerBound, array->count);
  if (!*copy) return E_OUTOFMEMORY;
  // Widening the count first keeps the byte total from wrapping in 32 bits. The copy starts
  // unlocked whatever the source's lock count.
  std::memcpy((*copy)->data, array->data, size_t{array->count} * array->elementSize);
  return S_OK;
}

}  // namespace win
