/*
 * Manages what a VARIANT owns and converts text to booleans and 32-bit integers. The type tag
 * decides which union member is live, so clearing and copying branch on it before touching a
 * pointer. VariantChangeType trims the text, parses it once and writes the destination only after
 * the conversion has succeeded.
 */
#include "platform/com/Variant.h"

#include "platform/com/SafeArray.h"

#include <cstdint>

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
  // Resetting the tag and pointer means a second clear finds nothing to free.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // The destination is emptied first, so when a later allocation fails it stays VT_EMPTY.
  VariantClear(dest);
  // Copies the bits, which is enough for plain values; owned strings and arrays are replaced below
  // and objects gain a reference.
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

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// `word` must be lower-case, since only the text is folded. A text shorter than the word fails at
// the final check.
bool EqualsIgnoringCase(const WCHAR* begin, const WCHAR* end, const char* word) {
  for (; begin != end; ++begin, ++word) {
    if (!*word) return false;
    WCHAR c = *begin;
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    if (c != static_cast<WCHAR>(*word)) return false;
  }
  return *word == 0;
}

// A decimal integer with an optional sign: 1 read, 0 not an integer, -1
// too large for 32 bits (`nonZero` is still told).
int ParseDecimal(const WCHAR* begin, const WCHAR* end, int32_t* value, bool* nonZero) {
  bool negative = false;
  if (begin != end && (*begin == u'+' || *begin == u'-')) negative = *begin++ == u'-';
  if (begin == end) return 0;
  uint64_t magnitude = 0;
  bool overflow = false;
  *nonZero = false;
  for (; begin != end; ++begin) {
    if (*begin < u'0' || *begin > u'9') return 0;
    if (*begin != u'0') *nonZero = true;
    if (!overflow) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(*begin - u'0');
      // Once past 2^31 the sum stops growing, so a long text cannot wrap it, while the loop still
      // checks digits and looks for a non-zero one.
      overflow = magnitude > (uint64_t{1} << 31);
    }
  }
  // -2147483648 has magnitude 2^31 and passes; 2147483648 without the sign gives -1.
  if (overflow || (!negative && magnitude > INT32_MAX)) return -1;
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return 1;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT /*flags*/, VARTYPE type) {
  if (!dest || !src) return E_INVALIDARG;
  if (src->vt == type && (type == VT_BOOL || type == VT_I4)) {
    VARIANT copy = *src;
    if (dest != src) VariantClear(dest);
    *dest = copy;
    return S_OK;
  }
  if (src->vt != VT_BSTR || (type != VT_BOOL && type != VT_I4)) return DISP_E_TYPEMISMATCH;
  const WCHAR* begin = src->bstrVal ? src->bstrVal : u"";
  const WCHAR* end = begin + SysStringLen(src->bstrVal);
  while (begin != end && IsBlank(*begin)) ++begin;
  while (end != begin && IsBlank(end[-1])) --end;
  int32_t number = 0;
  bool nonZero = false;
  const int parsed = ParseDecimal(begin, end, &number, &nonZero);
  VARIANT result;
  VariantInit(&result);
  if (type == VT_BOOL) {
    bool truth = false;
    if (EqualsIgnoringCase(begin, end, "true")) {
      truth = true;
    } else if (EqualsIgnoringCase(begin, end, "false")) {
      truth = false;
    } else if (parsed != 0) {
      // A number too large for 32 bits still counts: 99999999999 is true here but DISP_E_OVERFLOW
      // as VT_I4.
      truth = nonZero;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    result.vt = VT_BOOL;
    result.boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    if (parsed == 0) return DISP_E_TYPEMISMATCH;
    if (parsed < 0) return DISP_E_OVERFLOW;
    result.vt = VT_I4;
    result.lVal = number;
  }
  VariantClear(dest);  // frees the text even when dest is src
  *dest = result;
  return S_OK;
}

}  // namespace win
