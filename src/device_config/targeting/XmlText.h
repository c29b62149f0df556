#pragma once
// Reading the device, vendor and package configuration documents: element
// and attribute texts as narrow strings, and walks over selected nodes.

#include <string>

#include "xml/qorXML.h"

// The attribute's value, empty when the element or the attribute is absent.
std::string AttributeText(qorXML::xmlElement* element, const char* name);
std::string NodeName(qorXML::xmlNode* node);
// The text content of the node and its descendants.
std::string NodeText(qorXML::xmlNode* node);
// The log form of the parser's reason: wide text for "%S".
const WCHAR* ReasonText(qor::QORString& reason);

// Calls visit(element) for each element that `expression` selects from
// `parent`, in document order.
template <class Visit>
void ForEachSelectedElement(qorXML::xmlNode* parent, const char* expression, Visit visit) {
  if (!parent) return;
  qorXML::qi_ptr<qorXML::xmlNodeList> nodes = parent->selectNodes(qor::QORString(expression));
  if (!nodes) return;
  for (int i = 0;; ++i) {
    qorXML::qi_ptr<qorXML::xmlNode> node = nodes->item(i);
    if (!node) break;
    qorXML::qi_ptr<qorXML::xmlElement> element(node.get());
    if (element) visit(element.get());
  }
}
