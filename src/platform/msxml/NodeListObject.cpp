/*
 * Serves a fixed vector of nodes by index or one after another. Nodes are wrapped only when asked
 * for, and the vector is never refreshed from the tree. The list holds the document object and the
 * tree, so it can still wrap nodes after its creator is gone.
 */
#include "platform/msxml/NodeListObject.h"

#include "platform/msxml/DocumentObject.h"
#include "platform/msxml/NodeKinds.h"

namespace platform::msxml {

NodeListObject::NodeListObject(DocumentObject* owner, std::shared_ptr<DocTree> tree, std::vector<xmlNodePtr> nodes)
    : owner_(owner), tree_(std::move(tree)), nodes_(std::move(nodes)) {
  // Paired with the Release in the destructor, since owner_ is a plain pointer.
  owner_->AddRef();
}

NodeListObject::~NodeListObject() { owner_->Release(); }

HRESULT NodeListObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return win::E_POINTER;
  *out = nullptr;
  if (iid != win::IID_IUnknown && iid != win::IID_IDispatch && iid != win::IID_IXMLDOMNodeList)
    return win::E_NOINTERFACE;
  AddRef();
  *out = static_cast<IXMLDOMNodeList*>(this);
  return win::S_OK;
}

HRESULT NodeListObject::get_item(LONG index, IXMLDOMNode** item) {
  if (!item) return win::E_INVALIDARG;
  *item = nullptr;
  // With three nodes, index 2 is the last to succeed; 3 or -1 gives S_FALSE and null.
  if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return win::S_FALSE;
  *item = WrapNode(owner_, tree_, nodes_[index]);
  return win::S_OK;
}

HRESULT NodeListObject::get_length(LONG* length) {
  if (!length) return win::E_INVALIDARG;
  *length = static_cast<LONG>(nodes_.size());
  return win::S_OK;
}

HRESULT NodeListObject::nextNode(IXMLDOMNode** next) {
  if (!next) return win::E_INVALIDARG;
  *next = nullptr;
  // At the end position_ stays put, so further calls keep returning S_FALSE until reset.
  if (position_ >= nodes_.size()) return win::S_FALSE;
  *next = WrapNode(owner_, tree_, nodes_[position_++]);
  return win::S_OK;
}

HRESULT NodeListObject::reset() {
  position_ = 0;
  return win::S_OK;
}

}  // namespace platform::msxml
