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

inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);

// The conversions the system makes of a text: VT_BSTR to VT_BOOL ("true"
// or "false" in any case, or a decimal integer, non-zero being true) and to
// VT_I4 (a decimal integer; DISP_E_OVERFLOW past 32 bits). Blanks around
// the text are allowed. A value already of the wanted
// type is copied. Anything else gives DISP_E_TYPEMISMATCH and leaves dest
// as it was. dest and src may be the same variant. `flags` is not used.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE type);

}  // namespace win
