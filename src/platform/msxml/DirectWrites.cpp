/*
 * Writes to the libxml2 tree behind a node object without going through the interface calls. Each
 * function first asks NodeBase::From for the object behind the pointer and answers kOtherDom when
 * there is none. The checks come before any change, so kRefused leaves the tree as it was.
 */
#include "platform/msxml/DirectWrites.h"

#include <new>

#include "platform/msxml/NodeKinds.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

DirectWrite AppendNewElement(IXMLDOMNode* parent, const std::string& name, IXMLDOMElement** made) {
  const NodeBase* base = NodeBase::From(parent);
  if (!base) return DirectWrite::kOtherDom;
  *made = nullptr;
  if (!IsValidName(name)) return DirectWrite::kRefused;
  // The checks the insertion makes of an element without a parent.
  const xmlNodePtr node = base->node();
  if (IsLeafKind(node) || node->type == XML_ATTRIBUTE_NODE) return DirectWrite::kRefused;
  // A document takes one element at most; comments and other children do not count against it.
  if (node->type == XML_DOCUMENT_NODE) {
    for (xmlNodePtr child = node->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE) return DirectWrite::kRefused;
  }
  DocTree& tree = *base->tree();
  xmlNodePtr element = xmlNewDocNode(tree.doc(), nullptr, X(name), nullptr);
  if (!element) throw std::bad_alloc();
  // Linked at once, the element never has to be listed as an orphan. The null ref puts it last.
  tree.LinkBefore(node, element, nullptr);
  *made = new ElementObject(base->owner(), base->tree(), element);
  return DirectWrite::kDone;
}

DirectWrite SetAttributeText(IXMLDOMNode* element, const std::string& name, const std::string& text) {
  const NodeBase* base = NodeBase::From(element);
  if (!base || base->node()->type != XML_ELEMENT_NODE) return DirectWrite::kOtherDom;
  if (!IsValidName(name)) return DirectWrite::kRefused;
  SetElementAttribute(*base->tree(), base->node(), name, text);
  return DirectWrite::kDone;
}

DirectWrite PutNodeText(IXMLDOMNode* node, const std::string& text, HRESULT* result) {
  NodeBase* base = NodeBase::From(node);
  if (!base) return DirectWrite::kOtherDom;
  *result = base->PutUtf8Text(text);
  return DirectWrite::kDone;
}

}  // namespace platform::msxml
