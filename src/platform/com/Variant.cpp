#include "platform/com/Variant.h"

#include "platform/com/SafeArray.h"

namespace win {

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->punkVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (v->punkVal) v->punkVal->Release();
      break;
    default:
      if ((v->vt & VT_ARRAY) && v->parray) SafeArrayDestroy(v->parray);
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  VariantClear(dest);
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((src->vt & VT_ARRAY) && src->parray) {
    HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
    src->punkVal->AddRef();
  }
  *dest = copy;
  return S_OK;
}

}  // namespace win
