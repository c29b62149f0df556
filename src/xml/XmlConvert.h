#pragma once
// How values cross between the facade and the DOM: strings as system
// strings, variants, booleans and nodes, each result mapped to a status.

#include <string>

#include "xml/XmlInterfaces.h"

namespace qorXML::detail {

// A system-string copy of a facade string for one call; a string in the
// null state gives a null BSTR. Throws ATL::CAtlException(E_OUTOFMEMORY)
// when the copy cannot be made.
class BstrArg {
 public:
  explicit BstrArg(const QORString& text);
  explicit BstrArg(const WCHAR* text);
  BstrArg(const BstrArg&) = delete;
  BstrArg& operator=(const BstrArg&) = delete;
  ~BstrArg();
  operator BSTR() const { return m_bstr; }

 private:
  BSTR m_bstr;
};

// The system-string copy of a name or an expression that the DOM only reads
// during the call; a short one is made without an allocation. Throws as
// BstrArg does when a long copy cannot be made.
class BstrLookup {
 public:
  explicit BstrLookup(const QORString& text);
  BstrLookup(const BstrLookup&) = delete;
  BstrLookup& operator=(const BstrLookup&) = delete;
  operator BSTR() const { return m_local.get(); }

 private:
  platform::LocalBstr m_local;
};

// The UTF-8 form of a facade string as the DOM reads a system-string copy
// of it (the null state as the empty text), for the writes made straight
// in the system DOM's tree. Throws as BstrArg does when it cannot be made.
std::string utf8Argument(const WCHAR* text);

// A variant argument that is cleared when the call is over.
class VariantArg {
 public:
  VariantArg();
  explicit VariantArg(int value);
  explicit VariantArg(const QORString& text);  // VT_BSTR (null BSTR for null)
  explicit VariantArg(const WCHAR* text);
  explicit VariantArg(IXMLDOMNode* node);  // VT_DISPATCH, adopts the reference
  VariantArg(const VariantArg&) = delete;
  VariantArg& operator=(const VariantArg&) = delete;
  ~VariantArg();
  const VARIANT& get() const { return m_value; }

 private:
  VARIANT m_value;
};

// Each takes the DOM's result and what it handed out, writes *out on S_OK
// (and, for variants, a value of the expected type; a null out is left
// alone), frees or releases what the DOM handed out, and answers the status.
int textResult(HRESULT hr, BSTR text, QORString* out);
int variantTextResult(HRESULT hr, VARIANT& value, QORString* out);
int variantIntResult(HRESULT hr, VARIANT& value, int* out);
int boolResult(HRESULT hr, VARIANT_BOOL value, bool* out);
int nodeResult(HRESULT hr, IXMLDOMNode* node, xmlNode** out);
int nodeListResult(HRESULT hr, IXMLDOMNodeList* list, xmlNodeList** out);
int namedNodeMapResult(HRESULT hr, IXMLDOMNamedNodeMap* map, xmlNamedNodeMap** out);

// Turns a value form's result in the null state into the empty text, in
// place, so the value form returns its own string without a copy.
void ensureText(QORString& text);

inline VARIANT_BOOL toVariantBool(bool value) {
  return static_cast<int>(value) == 1 ? win::VARIANT_TRUE : win::VARIANT_FALSE;
}

}  // namespace qorXML::detail
