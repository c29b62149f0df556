#pragma once
// A list of nodes taken when it was asked for (child nodes, a selection,
// elements by tag name), with a position for nextNode.

#include <vector>

#include "platform/msxml/NodeBase.h"

namespace platform::msxml {

class NodeListObject final : public win::ComObject<IXMLDOMNodeList> {
 public:
  NodeListObject(DocumentObject* owner, std::shared_ptr<DocTree> tree, std::vector<xmlNodePtr> nodes);
  ~NodeListObject() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT get_item(LONG index, IXMLDOMNode** item) override;
  HRESULT get_length(LONG* length) override;
  HRESULT nextNode(IXMLDOMNode** next) override;
  HRESULT reset() override;

 private:
  DocumentObject* owner_;
  std::shared_ptr<DocTree> tree_;
  std::vector<xmlNodePtr> nodes_;
  size_t position_ = 0;
};

}  // namespace platform::msxml
