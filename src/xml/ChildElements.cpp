/*
 * Finds an element by name among a node's children or later siblings. The public functions first
 * ask the direct lookup on the node's interface, and go over to the plain DOM walk when there is
 * no interface or the lookup reports another DOM. Both walks end in one shared loop over siblings.
 */
#include "xml/ChildElements.h"

#include "platform/msxml/DirectReads.h"
#include "xml/xmlNodeKindsImpl.h"

namespace qorXML {

namespace {

qi_ptr<xmlElement> FirstNamed(qi_ptr<xmlNode> node, const WCHAR* name) {
  for (; node; node = node->nextSibling()) {
    // The cast leaves the pointer empty for text, comments and other kinds, so a node that is not
    // an element never matches by its name.
    qi_ptr<xmlElement> element(node.get());
    if (element && element->nodeName().Compare(name) == 0) return element;
  }
  return {};
}

// The answer of a direct lookup; false when the node is of another DOM.
bool Looked(platform::msxml::ElementLookup lookup, IXMLDOMElement* found, qi_ptr<xmlElement>* out) {
  switch (lookup) {
    case platform::msxml::ElementLookup::kFound:
      out->attach(new xmlElementImpl(found, detail::AdoptReference{}));
      return true;
    // Finding nothing is also a final answer: true with *out left empty keeps the caller from
    // searching again through the DOM.
    case platform::msxml::ElementLookup::kNone:
      return true;
    case platform::msxml::ElementLookup::kOtherDom:
      break;
  }
  return false;
}

}  // namespace

qi_ptr<xmlElement> firstChildElement(xmlNode* parent, const WCHAR* name) {
  if (!parent || !name) return {};
  if (IXMLDOMNode* iface = parent->getInterface()) {
    IXMLDOMElement* found = nullptr;
    const platform::msxml::ElementLookup lookup = platform::msxml::FindChildElement(iface, name, &found);
    qi_ptr<xmlElement> out;
    if (Looked(lookup, found, &out)) return out;
  }
  return detail::firstChildElementByDom(parent, name);
}

qi_ptr<xmlElement> nextSiblingElement(xmlNode* node, const WCHAR* name) {
  if (!node || !name) return {};
  if (IXMLDOMNode* iface = node->getInterface()) {
    IXMLDOMElement* found = nullptr;
    const platform::msxml::ElementLookup lookup = platform::msxml::FindNextSiblingElement(iface, name, &found);
    qi_ptr<xmlElement> out;
    if (Looked(lookup, found, &out)) return out;
  }
  return detail::nextSiblingElementByDom(node, name);
}

namespace detail {

qi_ptr<xmlElement> firstChildElementByDom(xmlNode* parent, const WCHAR* name) {
  // Checked again because these two can be called directly, without the public functions.
  if (!parent || !name) return {};
  return FirstNamed(parent->firstChild(), name);
}

qi_ptr<xmlElement> nextSiblingElementByDom(xmlNode* node, const WCHAR* name) {
  if (!node || !name) return {};
  return FirstNamed(node->nextSibling(), name);
}

}  // namespace detail

}  // namespace qorXML
