#pragma once
// Named node maps: the live attribute list of an element, and the entities
// declared by a document type (read-only).

#include <string>

#include "platform/msxml/NodeBase.h"

namespace platform::msxml {

class NamedNodeMapObject final : public win::ComObject<IXMLDOMNamedNodeMap> {
 public:
  static NamedNodeMapObject* ForAttributes(DocumentObject* owner, std::shared_ptr<DocTree> tree, xmlNodePtr element);
  static NamedNodeMapObject* ForEntities(DocumentObject* owner, std::shared_ptr<DocTree> tree, xmlNodePtr dtd);
  static NamedNodeMapObject* Empty(DocumentObject* owner, std::shared_ptr<DocTree> tree);
  ~NamedNodeMapObject() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) override;
  HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) override;
  HRESULT removeNamedItem(BSTR name, IXMLDOMNode** namedItem) override;
  HRESULT get_item(LONG index, IXMLDOMNode** item) override;
  HRESULT get_length(LONG* length) override;
  HRESULT removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) override;
  HRESULT reset() override;

 private:
  enum class Kind { Attributes, Entities, Empty };
  NamedNodeMapObject(Kind kind, DocumentObject* owner, std::shared_ptr<DocTree> tree, xmlNodePtr holder);
  // The first item, in order, for which `stop` is true; null when none.
  // Walked afresh each time, since the element may change between calls.
  template <typename Stop>
  xmlNodePtr FindItem(Stop stop) const;
  HRESULT Remove(xmlNodePtr item, IXMLDOMNode** removed);

  Kind kind_;
  DocumentObject* owner_;
  std::shared_ptr<DocTree> tree_;
  xmlNodePtr holder_;
};

}  // namespace platform::msxml
