/*
 * Implements the named map over libxml2 structures without keeping a copy of the items. Lookups by
 * name, by index and by qualified name, as well as counting, pass a test to FindItem, which walks
 * the current attributes of an element or the entity declarations of a DTD. Changes are allowed
 * for attributes only and go through the tree's Detach and LinkAttribute. The map holds a
 * reference on its document object and shares the tree, so both outlive it.
 */
#include "platform/msxml/NamedNodeMapObject.h"

#include "platform/msxml/DocumentObject.h"
#include "platform/msxml/NodeKinds.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

using win::E_FAIL;
using win::E_INVALIDARG;
using win::S_FALSE;
using win::S_OK;

NamedNodeMapObject::NamedNodeMapObject(Kind kind, DocumentObject* owner, std::shared_ptr<DocTree> tree,
                                       xmlNodePtr holder)
    : kind_(kind), owner_(owner), tree_(std::move(tree)), holder_(holder) {
  // Balanced by the Release in the destructor; the pointer itself does not keep the document
  // object alive.
  owner_->AddRef();
}

NamedNodeMapObject::~NamedNodeMapObject() { owner_->Release(); }

NamedNodeMapObject* NamedNodeMapObject::ForAttributes(DocumentObject* owner, std::shared_ptr<DocTree> tree,
                                                      xmlNodePtr element) {
  return new NamedNodeMapObject(Kind::Attributes, owner, std::move(tree), element);
}

NamedNodeMapObject* NamedNodeMapObject::ForEntities(DocumentObject* owner, std::shared_ptr<DocTree> tree,
                                                    xmlNodePtr dtd) {
  return new NamedNodeMapObject(Kind::Entities, owner, std::move(tree), dtd);
}

// No holder is needed: FindItem tests the kind before it touches holder_, so lookups find nothing
// and the length is 0.
NamedNodeMapObject* NamedNodeMapObject::Empty(DocumentObject* owner, std::shared_ptr<DocTree> tree) {
  return new NamedNodeMapObject(Kind::Empty, owner, std::move(tree), nullptr);
}

HRESULT NamedNodeMapObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (iid != win::IID_IUnknown && iid != win::IID_IDispatch && iid != win::IID_IXMLDOMNamedNodeMap)
    return win::E_NOINTERFACE;
  // The reference belongs to the caller and is taken only once the id is known to be supported.
  AddRef();
  *out = static_cast<IXMLDOMNamedNodeMap*>(this);
  return S_OK;
}

// The test runs once per item, in order, and not at all for other declarations under a DTD.
// get_item and get_length rely on this, because their tests count the calls.
template <typename Stop>
xmlNodePtr NamedNodeMapObject::FindItem(Stop stop) const {
  if (kind_ == Kind::Attributes) {
    for (xmlAttrPtr a = holder_->properties; a; a = a->next)
      if (stop(reinterpret_cast<xmlNodePtr>(a))) return reinterpret_cast<xmlNodePtr>(a);
  } else if (kind_ == Kind::Entities) {
    // libxml2 links the declarations under the DTD in document order.
    for (xmlNodePtr n = holder_->children; n; n = n->next)
      if (n->type == XML_ENTITY_DECL && stop(n)) return n;
  }
  return nullptr;
}

HRESULT NamedNodeMapObject::getNamedItem(BSTR name, IXMLDOMNode** item) {
  if (!item) return E_INVALIDARG;
  *item = nullptr;
  std::string wanted = BstrToUtf8(name);
  xmlNodePtr found = FindItem([&](xmlNodePtr n) { return QualifiedName(n) == wanted; });
  if (!found) return S_FALSE;
  *item = WrapNode(owner_, tree_, found);
  return S_OK;
}

// The checks come before any change, so a refused attribute leaves the element as it was. An
// attribute already on this element is accepted and stays in place.
HRESULT NamedNodeMapObject::setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) {
  NodeBase* item = NodeBase::From(newItem);
  if (!item) return E_INVALIDARG;
  if (kind_ != Kind::Attributes) return E_FAIL;
  xmlNodePtr attr = item->node();
  // Only a free attribute of the same document can join the element.
  if (item->tree() != tree_ || attr->type != XML_ATTRIBUTE_NODE) return E_FAIL;
  if (attr->parent && attr->parent != holder_) return E_FAIL;
  if (attr->parent != holder_) {
    // An attribute of the same qualified name is taken off first, so the element does not end up
    // with two. The caller gets back the new item, not the replaced one.
    if (xmlAttrPtr same = FindAttribute(holder_, QualifiedName(attr))) tree_->Detach(reinterpret_cast<xmlNodePtr>(same));
    tree_->LinkAttribute(holder_, reinterpret_cast<xmlAttrPtr>(attr));
  }
  if (nameItem) {
    newItem->AddRef();
    *nameItem = newItem;
  }
  return S_OK;
}

// Detach only unlinks the item, which is wrapped afterwards for the caller. A null item means that
// the name was not found.
HRESULT NamedNodeMapObject::Remove(xmlNodePtr item, IXMLDOMNode** removed) {
  if (!item) return S_FALSE;
  tree_->Detach(item);
  if (removed) *removed = WrapNode(owner_, tree_, item);
  return S_OK;
}

HRESULT NamedNodeMapObject::removeNamedItem(BSTR name, IXMLDOMNode** namedItem) {
  if (namedItem) *namedItem = nullptr;
  if (kind_ != Kind::Attributes) return E_FAIL;
  return Remove(reinterpret_cast<xmlNodePtr>(FindAttribute(holder_, BstrToUtf8(name))), namedItem);
}

HRESULT NamedNodeMapObject::removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) {
  if (item) *item = nullptr;
  if (kind_ != Kind::Attributes) return E_FAIL;
  std::string local = BstrToUtf8(baseName);
  std::string uri = BstrToUtf8(namespaceURI);
  xmlNodePtr found = FindItem([&](xmlNodePtr n) {
    // An attribute without a namespace counts as having an empty URI, so it matches a request
    // whose URI converts to an empty string.
    std::string href = n->ns && n->ns->href ? C(n->ns->href) : "";
    return LocalName(n) == local && href == uri;
  });
  return found ? Remove(found, item) : S_FALSE;
}

HRESULT NamedNodeMapObject::get_item(LONG index, IXMLDOMNode** item) {
  if (!item) return E_INVALIDARG;
  *item = nullptr;
  if (index < 0) return S_FALSE;
  LONG at = 0;
  // For index 2 the counter reads 0, 1, 2 and the walk stops at the third item; an index past the
  // end finds nothing. Each call starts from the first item, so reading 4 items by index takes
  // 1+2+3+4 = 10 steps.
  xmlNodePtr found = FindItem([&](xmlNodePtr) { return at++ == index; });
  if (!found) return S_FALSE;
  *item = WrapNode(owner_, tree_, found);
  return S_OK;
}

HRESULT NamedNodeMapObject::get_length(LONG* length) {
  if (!length) return E_INVALIDARG;
  LONG count = 0;
  FindItem([&](xmlNodePtr) {
    ++count;
    // Never stopping makes the walk visit every item.
    return false;
  });
  *length = count;
  return S_OK;
}

// The map offers no iteration of its own, so there is no position to move.
HRESULT NamedNodeMapObject::reset() { return S_OK; }

}  // namespace platform::msxml
