#pragma once
// Elements made and attributes set straight in the tree, as the DOM's calls
// named beside each would, without the node objects and system strings
// between: the writes of documents built in bulk. Names and texts come in
// UTF-8.

#include <string>

#include "platform/msxml/MsXml.h"

namespace platform::msxml {

enum class DirectWrite {
  kDone,
  kRefused,   // the calls would fail; nothing is changed
  kOtherDom,  // not a node of this DOM: the caller makes the calls
};

// ownerDocument, createElement(name), then appendChild on `parent`; the
// new element goes to *made with one reference.
DirectWrite AppendNewElement(IXMLDOMNode* parent, const std::string& name, IXMLDOMElement** made);
// setAttribute(name, text) of an element (kRefused as E_INVALIDARG: a name
// that is not valid).
DirectWrite SetAttributeText(IXMLDOMNode* element, const std::string& name, const std::string& text);
// put_text(text) of a node; its result goes to *result.
DirectWrite PutNodeText(IXMLDOMNode* node, const std::string& text, HRESULT* result);

}  // namespace platform::msxml
