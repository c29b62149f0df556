/*
 * Exposes the parse result stored in info_ through COM getters. Numbers go out through Number and
 * strings through Text, which share the null check on the out pointer but differ when there was no
 * error.
 */
#include "platform/msxml/ParseErrorObject.h"

#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

HRESULT ParseErrorObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (iid != win::IID_IUnknown && iid != win::IID_IDispatch && iid != win::IID_IXMLDOMParseError)
    return win::E_NOINTERFACE;
  AddRef();
  *out = static_cast<IXMLDOMParseError*>(this);
  return win::S_OK;
}

// Copies the value whatever the error code is, so line and position read with S_OK even without an
// error.
HRESULT ParseErrorObject::Number(LONG value, LONG* out) {
  if (!out) return win::E_INVALIDARG;
  *out = value;
  return win::S_OK;
}

// Without an error there is no text: S_FALSE and a null string.
HRESULT ParseErrorObject::Text(const std::u16string& text, BSTR* out) const {
  if (!out) return win::E_INVALIDARG;
  *out = nullptr;
  // errorCode decides, not the string: text left in info_ is withheld while the code is 0.
  if (info_.errorCode == 0) return win::S_FALSE;
  return ReturnText(out, text);
}

HRESULT ParseErrorObject::get_errorCode(LONG* code) { return Number(info_.errorCode, code); }
HRESULT ParseErrorObject::get_reason(BSTR* reason) { return Text(info_.reason, reason); }
HRESULT ParseErrorObject::get_srcText(BSTR* text) { return Text(info_.srcText, text); }
HRESULT ParseErrorObject::get_line(LONG* line) { return Number(info_.line, line); }
HRESULT ParseErrorObject::get_linepos(LONG* column) { return Number(info_.linepos, column); }
HRESULT ParseErrorObject::get_filepos(LONG* position) { return Number(info_.filepos, position); }

}  // namespace platform::msxml
