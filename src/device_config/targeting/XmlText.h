#pragma once
// Reading the device, vendor and package configuration documents: element
// and attribute texts as narrow strings, and walks over child elements.

#include <string>
#include <string_view>
#include <type_traits>

#include "xml/qorXML.h"

// The narrow form of a facade text in the ANSI code page; empty for none.
std::string NarrowXmlText(qor::QORString& text);
// The same for UTF-8 text as the DOM holds it.
std::string NarrowUtf8Text(std::string_view utf8);
// The attribute's value, empty when the element or the attribute is absent.
std::string AttributeText(qorXML::xmlElement* element, const char16_t* name);
std::string NodeName(qorXML::xmlNode* node);
// The text content of the node and its descendants.
std::string NodeText(qorXML::xmlNode* node);
// The log form of a facade text: wide text for "%S", never null.
const WCHAR* WideLogText(qor::QORString& text);

// Calls visit(element) for each child element of `parent` named `name`, in
// document order; a false answer from visit ends the walk.
template <class Visit>
void ForEachChildElement(qorXML::xmlNode* parent, const char16_t* name, Visit visit) {
  for (qorXML::qi_ptr<qorXML::xmlElement> element = qorXML::firstChildElement(parent, name); element;
       element = qorXML::nextSiblingElement(element.get(), name)) {
    if constexpr (std::is_same_v<decltype(visit(element.get())), bool>) {
      if (!visit(element.get())) return;
    } else {
      visit(element.get());
    }
  }
}

// The text of the first child element of that name; empty when there is
// none.
std::string FirstChildText(qorXML::xmlNode* parent, const char16_t* name);

// The first child element of that name, or an empty pointer.
qorXML::qi_ptr<qorXML::xmlElement> FirstChildElement(qorXML::xmlNode* parent, const char16_t* name);
