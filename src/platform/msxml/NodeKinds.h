#pragma once
// The node kinds other than the document: each adds its interface's own
// operations to the shared node operations.

#include "platform/msxml/NodeBase.h"

namespace platform::msxml {

// Node object of the right kind for a libxml2 node of the tree; the
// document node gives the document object of that tree.
IXMLDOMNode* WrapNode(DocumentObject* owner, const std::shared_ptr<DocTree>& tree, xmlNodePtr node);

// Descendant elements (not the node itself) whose qualified name is `name`,
// or all of them for "*", in document order.
std::vector<xmlNodePtr> ElementsByTagName(xmlNodePtr node, const std::string& name);

// The attribute of an element with this qualified name, or null.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name);
xmlAttrPtr FindAttribute(xmlNodePtr element, std::u16string_view name);
// The value getAttribute gives for `name` on an element, in UTF-8 (see
// DomText): an attribute's text, else the namespace an "xmlns" name
// declares; false when there is neither.
bool AttributeValue(xmlNodePtr element, std::u16string_view name, std::string_view* value, std::string& scratch);

// setAttribute of an element with a valid name and the value's text: the
// attribute made at the end when it is not there, its text replaced.
HRESULT SetElementAttribute(DocTree& tree, xmlNodePtr element, const std::string& name, const std::string& text);

class ElementObject final : public NodeObject<IXMLDOMElement> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_tagName(BSTR* name) override;
  HRESULT getAttribute(BSTR name, VARIANT* value) override;
  HRESULT setAttribute(BSTR name, VARIANT value) override;
  HRESULT removeAttribute(BSTR name) override;
  HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override;
  HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** list) override;
};

class AttributeObject final : public NodeObject<IXMLDOMAttribute> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_name(BSTR* name) override;
  HRESULT get_value(VARIANT* value) override;
  HRESULT put_value(VARIANT value) override;
};

// Character data of text, CDATA and comment nodes, counted in UTF-16 units.
template <class I>
class CharacterDataObject : public NodeObject<I> {
 public:
  using NodeObject<I>::NodeObject;
  HRESULT get_data(BSTR* data) override;
  HRESULT put_data(BSTR data) override;
  HRESULT get_length(LONG* length) override;
  HRESULT substringData(LONG offset, LONG count, BSTR* data) override;
  HRESULT appendData(BSTR data) override;
  HRESULT insertData(LONG offset, BSTR data) override;
  HRESULT deleteData(LONG offset, LONG count) override;
  HRESULT replaceData(LONG offset, LONG count, BSTR data) override;

 protected:
  std::u16string Data() const;
  void SetData(std::u16string_view data);
};

template <class I>
class TextObjectBase : public CharacterDataObject<I> {
 public:
  using CharacterDataObject<I>::CharacterDataObject;
  HRESULT splitText(LONG offset, IXMLDOMText** rightHandTextNode) override;
};

class TextObject final : public TextObjectBase<IXMLDOMText> {
 public:
  using TextObjectBase::TextObjectBase;
};
class CDataSectionObject final : public TextObjectBase<IXMLDOMCDATASection> {
 public:
  using TextObjectBase::TextObjectBase;
};
class CommentObject final : public CharacterDataObject<IXMLDOMComment> {
 public:
  using CharacterDataObject::CharacterDataObject;
};

class ProcessingInstructionObject final : public NodeObject<IXMLDOMProcessingInstruction> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_target(BSTR* name) override;
  HRESULT get_data(BSTR* value) override;
  HRESULT put_data(BSTR value) override;
};

class DocumentTypeObject final : public NodeObject<IXMLDOMDocumentType> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_name(BSTR* name) override;
  HRESULT get_entities(IXMLDOMNamedNodeMap** entities) override;
  HRESULT get_notations(IXMLDOMNamedNodeMap** notations) override;
};

class EntityObject final : public NodeObject<IXMLDOMEntity> {
 public:
  using NodeObject::NodeObject;
  HRESULT get_publicId(VARIANT* publicId) override;
  HRESULT get_systemId(VARIANT* systemId) override;
  HRESULT get_notationName(BSTR* name) override;
};

class EntityReferenceObject final : public NodeObject<IXMLDOMEntityReference> {
 public:
  using NodeObject::NodeObject;
};

class DocumentFragmentObject final : public NodeObject<IXMLDOMDocumentFragment> {
 public:
  using NodeObject::NodeObject;
};

}  // namespace platform::msxml
