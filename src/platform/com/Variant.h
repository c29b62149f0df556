#pragma once
// VARIANT with the types the system passes: empty, null, 16- and 32-bit
// integers, bytes, booleans, error codes, system strings and objects.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

struct SAFEARRAY;

struct VARIANT {
  VARTYPE vt;
  union {
    LONG lVal;
    ULONG ulVal;
    SAFEARRAY* parray;
    SHORT iVal;
    BYTE bVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IDispatch* pdispVal;
    IUnknown* punkVal;
  };
};

namespace win {

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

// Sets VT_EMPTY.
void VariantInit(VARIANT* v);
// Frees the string or array, or releases the object the variant owns, then
// VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy (string and array copied, object retained) into a cleared
// destination.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

}  // namespace win
