#pragma once
// Safe parsing for the DOM stand-in: nothing is fetched from the network,
// no external DTD or external entity is loaded, and libxml2's limits on
// entity expansion stay on.

#include <memory>
#include <string_view>

#include "platform/msxml/DocTree.h"
#include "platform/msxml/ParseErrorObject.h"

namespace platform::msxml {

struct ParseResult {
  std::shared_ptr<DocTree> tree;  // null when the text did not parse
  ParseErrorInfo error;
};

// Parses a document. `utf8` forces UTF-8 whatever the declaration says (the
// text came from a system string); otherwise the encoding is detected.
// Without preserveWhiteSpace, text nodes of white space only are dropped,
// except under xml:space="preserve".
ParseResult ParseDocument(std::string_view bytes, bool utf8, bool preserveWhiteSpace);

// An error that is not about the text itself (a missing file, a refused
// source).
ParseErrorInfo SourceError(LONG code, std::u16string reason);

}  // namespace platform::msxml
