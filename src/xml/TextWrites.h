#pragma once
// Elements, attributes and texts written from UTF-8, for writers that hold
// narrow text: over the system's DOM straight into the tree, with no
// object or system string made for the names and texts; over another DOM
// through the facade operation named beside each. Each gives what that
// operation gives.

#include <string>

#include "xml/XmlInterfaces.h"

namespace qorXML {

// appendChildElement(name).
qi_ptr<xmlElement> appendChildElementUtf8(xmlNode* parent, const std::string& name);
// setAttribute(name, value).
int setAttributeUtf8(xmlElement* element, const std::string& name, const std::string& value);
// put_text(text).
int putTextUtf8(xmlNode* node, const std::string& text);

// Narrow text (the ANSI code page) in UTF-8, as the facade converts
// QORString(text); ASCII, the usual case, is the same in every code page.
std::string utf8FromNarrow(const char* text);
inline std::string utf8FromNarrow(const std::string& text) { return utf8FromNarrow(text.c_str()); }

}  // namespace qorXML
