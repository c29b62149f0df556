#pragma once
// A document as the text of an XML file that people read: the UTF-8
// declaration, one element per line indented by two blanks per level, "\n"
// line ends and <x .../> for an element without content. An element with
// text keeps its content on its line, as written, so no text gains blanks.

#include <string>

#include "xml/XmlInterfaces.h"

namespace qorXML {

// False, with *out unspecified, for a node that cannot be read or a text
// that XML 1.0 cannot carry (control characters, broken surrogates).
bool writeIndentedXml(xmlDocument* document, std::string* out);

}  // namespace qorXML
