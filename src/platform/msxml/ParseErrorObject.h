#pragma once
// Why the last load of a document failed (all zero and empty after a load
// that worked).

#include <string>

#include "platform/msxml/MsXml.h"

namespace platform::msxml {

struct ParseErrorInfo {
  LONG errorCode = 0;
  std::u16string reason;
  std::u16string srcText;
  LONG line = 0;
  LONG linepos = 0;
  LONG filepos = 0;
};

class ParseErrorObject final : public win::ComObject<IXMLDOMParseError> {
 public:
  explicit ParseErrorObject(ParseErrorInfo info) : info_(std::move(info)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT get_errorCode(LONG* code) override;
  HRESULT get_reason(BSTR* reason) override;
  HRESULT get_srcText(BSTR* text) override;
  HRESULT get_line(LONG* line) override;
  HRESULT get_linepos(LONG* column) override;
  HRESULT get_filepos(LONG* position) override;

 private:
  HRESULT Text(const std::u16string& text, BSTR* out) const;
  static HRESULT Number(LONG value, LONG* out);

  ParseErrorInfo info_;
};

}  // namespace platform::msxml
