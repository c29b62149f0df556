#pragma once
// Names, texts and attributes in UTF-8, for readers that want narrow text:
// over the system's DOM they are read straight from the tree, with no
// object or system string made; each is what the facade operation named
// beside it gives. They answer false for a node of another DOM, and the
// caller then uses that operation.

#include <functional>
#include <string>
#include <string_view>

#include "xml/XmlInterfaces.h"

namespace qorXML {

// The views point into the tree or into `scratch`, and hold until either
// changes.

// nodeName.
bool readNodeName(xmlNode* node, std::string_view* name, std::string& scratch);
// text.
bool readText(xmlNode* node, std::string_view* text, std::string& scratch);
// firstChildElement(parent, name), then its text; *found is false when
// there is no such element.
bool readChildText(xmlNode* parent, const WCHAR* name, bool* found, std::string_view* text, std::string& scratch);
// getAttribute; *found is false where it answers 1 (no such attribute).
bool readAttribute(xmlElement* element, const WCHAR* name, bool* found, std::string_view* value,
                   std::string& scratch);
// attributes, then nodeName and text of each item, in order. `visit` must
// leave the attributes as they are.
bool readAttributes(xmlNode* node, const std::function<void(std::string_view name, std::string_view value)>& visit);

// UTF-8 as a facade text, converted as the DOM converts it.
void assignUtf8(QORString* out, std::string_view utf8);
bool isAscii(std::string_view text);

}  // namespace qorXML
