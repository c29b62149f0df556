#pragma once
// What the DOM's calls give, read straight from the tree: the reads that
// document readers make most, with no node object for every node passed
// over and no system string made. Each answers as the call named beside it
// does, and tells when the node is not one of this DOM's (then the caller
// makes the call itself).

#include <functional>
#include <string>
#include <string_view>

#include "platform/msxml/MsXml.h"

namespace platform::msxml {

enum class ElementLookup {
  kFound,     // *found holds the element, with one reference
  kNone,      // no such element
  kOtherDom,  // not a node of this DOM
};

// firstChild, then nextSibling until an element whose nodeName is `name`.
ElementLookup FindChildElement(IXMLDOMNode* parent, std::u16string_view name, IXMLDOMElement** found);
// nextSibling until an element whose nodeName is `name`.
ElementLookup FindNextSiblingElement(IXMLDOMNode* node, std::u16string_view name, IXMLDOMElement** found);

// The texts below are UTF-8 views into the tree, or into `scratch`, valid
// until the tree or `scratch` changes; false: not a node of this DOM.

// FindChildElement, then get_text of the element found; *found is false
// when there is none.
bool ReadChildText(IXMLDOMNode* parent, std::u16string_view name, bool* found, std::string_view* text,
                   std::string& scratch);
// get_nodeName.
bool ReadNodeName(IXMLDOMNode* node, std::string_view* name, std::string& scratch);
// get_text.
bool ReadText(IXMLDOMNode* node, std::string_view* text, std::string& scratch);
// getAttribute of an element; *found is false where it answers S_FALSE.
// False also for a node that is not an element.
bool ReadAttribute(IXMLDOMNode* element, std::u16string_view name, bool* found, std::string_view* value,
                   std::string& scratch);
// The items of get_attributes in order, each with its nodeName and text;
// nothing for a node that is not an element. `visit` must leave the
// attributes as they are.
bool ReadAttributes(IXMLDOMNode* node, const std::function<void(std::string_view name, std::string_view value)>& visit);

}  // namespace platform::msxml
