/*
 * Prepares arguments for DOM calls and turns their results into facade values and status numbers.
 * The argument holders own a BSTR or VARIANT for the length of a call and report failed
 * allocations as CAtlException. The result functions take over what a call returned: they write
 * *out only for S_OK, accept a null out, and free or release the returned value on every path.
 */
#include "xml/XmlConvert.h"

#include <new>

#include "platform/com/AtlException.h"
#include "platform/msxml/TextConversion.h"
#include "xml/xmlNodeImpl.h"

namespace qorXML::detail {

namespace {
// Null stays null and is not an error; only a failed copy throws. BstrArg can free either result,
// since SysFreeString accepts null.
BSTR copyOrThrow(const WCHAR* text) {
  if (!text) return nullptr;
  BSTR copy = win::SysAllocString(text);
  if (!copy) throw ATL::CAtlException(win::E_OUTOFMEMORY);
  return copy;
}
}  // namespace

BstrArg::BstrArg(const QORString& text) : m_bstr(copyOrThrow(text.WideText())) {}
BstrArg::BstrArg(const WCHAR* text) : m_bstr(copyOrThrow(text)) {}
BstrArg::~BstrArg() { win::SysFreeString(m_bstr); }

BstrLookup::BstrLookup(const QORString& text) : m_local(text.WideText()) {
  if (m_local.failed()) throw ATL::CAtlException(win::E_OUTOFMEMORY);
}

std::string utf8Argument(const WCHAR* text) {
  try {
    return platform::msxml::Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
  } catch (const std::bad_alloc&) {
    // Gives a failed conversion the same exception as a failed BSTR copy, so callers have one kind
    // to handle.
    throw ATL::CAtlException(win::E_OUTOFMEMORY);
  }
}

VariantArg::VariantArg() { win::VariantInit(&m_value); }

VariantArg::VariantArg(int value) {
  m_value.vt = win::VT_I4;
  m_value.lVal = value;
}

VariantArg::VariantArg(const QORString& text) : VariantArg(text.WideText()) {}

VariantArg::VariantArg(const WCHAR* text) {
  win::VariantInit(&m_value);
  BSTR copy = nullptr;
  if (text) {
    copy = win::SysAllocString(text);
    if (!copy) {
      m_value.vt = win::VT_ERROR;
      m_value.scode = win::E_OUTOFMEMORY;
      throw ATL::CAtlException(win::E_OUTOFMEMORY);
    }
  }
  // A null text still makes a VT_BSTR, with a null string in it, and not an empty variant.
  m_value.vt = win::VT_BSTR;
  m_value.bstrVal = copy;
}

// The node is stored without AddRef, and VariantClear in the destructor releases it, so the
// variant uses up one reference of the caller's. nodeInterfaceOf hands out such a reference.
VariantArg::VariantArg(IXMLDOMNode* node) {
  m_value.vt = win::VT_DISPATCH;
  m_value.pdispVal = node;
}

VariantArg::~VariantArg() { win::VariantClear(&m_value); }

int textResult(HRESULT hr, BSTR text, QORString* out) {
  if (hr == win::S_OK && out) out->Assign(text);
  win::SysFreeString(text);
  return resultToStatus(hr);
}

int variantTextResult(HRESULT hr, VARIANT& value, QORString* out) {
  int status = resultToStatus(hr);
  if (hr == win::S_OK) {
    if (value.vt == win::VT_BSTR) {
      if (out) out->Assign(value.bstrVal);
    } else {
      // The call succeeded but gave another type; *out keeps its old value.
      status = xmlInvalid;
    }
  }
  win::VariantClear(&value);
  return status;
}

int variantIntResult(HRESULT hr, VARIANT& value, int* out) {
  int status = resultToStatus(hr);
  if (hr == win::S_OK) {
    // Stands in for a null out, so the type is still checked and the status is the same either
    // way.
    int discarded = 0;
    int* target = out ? out : &discarded;
    switch (value.vt) {
      case win::VT_I2: *target = value.iVal; break;
      case win::VT_I4: *target = value.lVal; break;
      case win::VT_UI1: *target = value.bVal; break;
      default: status = xmlInvalid; break;
    }
  }
  win::VariantClear(&value);
  return status;
}

int boolResult(HRESULT hr, VARIANT_BOOL value, bool* out) {
  // VARIANT_TRUE is -1, so a value of 1 reads as false.
  if (hr == win::S_OK && out) *out = value == win::VARIANT_TRUE;
  return resultToStatus(hr);
}

int nodeResult(HRESULT hr, IXMLDOMNode* node, xmlNode** out) {
  // The new object keeps the call's reference; otherwise it goes here.
  if (hr == win::S_OK && node && out)
    *out = adoptNode(node);
  else if (node)
    node->Release();
  return resultToStatus(hr);
}

int nodeListResult(HRESULT hr, IXMLDOMNodeList* list, xmlNodeList** out) {
  // Unlike nodeResult, this does not hand the call's reference to the object; it is released below
  // whether or not an object was made.
  if (hr == win::S_OK && list && out) *out = newNodeListObject(list);
  if (list) list->Release();
  return resultToStatus(hr);
}

int namedNodeMapResult(HRESULT hr, IXMLDOMNamedNodeMap* map, xmlNamedNodeMap** out) {
  if (hr == win::S_OK && map && out) *out = newNamedNodeMapObject(map);
  if (map) map->Release();
  return resultToStatus(hr);
}

// Changes only a null text; one that already has a buffer stays as it is.
void ensureText(QORString& text) {
  if (!text.WideText()) text.AssignNarrow("");
}

}  // namespace qorXML::detail
