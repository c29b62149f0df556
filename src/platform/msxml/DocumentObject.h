#pragma once
// The document: loading, parsing, saving and making new nodes. Node objects
// keep a reference on their document object; loading puts a new tree under
// the document, and nodes of the old tree stay valid on their own.

#include "platform/msxml/NodeBase.h"
#include "platform/msxml/ParseErrorObject.h"

namespace platform::msxml {

class DocumentObject final : public NodeObject<IXMLDOMDocument2> {
 public:
  explicit DocumentObject(std::shared_ptr<DocTree> tree);

  // The document object of a tree, with a reference for the caller: this
  // one for its current tree, a new one for a tree it has since replaced.
  DocumentObject* ObjectForTree(const std::shared_ptr<DocTree>& tree);

  HRESULT get_doctype(IXMLDOMDocumentType** doctype) override;
  HRESULT get_documentElement(IXMLDOMElement** element) override;
  HRESULT putref_documentElement(IXMLDOMElement* element) override;
  HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override;
  HRESULT createDocumentFragment(IXMLDOMDocumentFragment** fragment) override;
  HRESULT createTextNode(BSTR data, IXMLDOMText** text) override;
  HRESULT createComment(BSTR data, IXMLDOMComment** comment) override;
  HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) override;
  HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) override;
  HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
  HRESULT createEntityReference(BSTR name, IXMLDOMEntityReference** reference) override;
  HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** list) override;
  HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override;
  HRESULT nodeFromID(BSTR id, IXMLDOMNode** node) override;
  HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) override;
  HRESULT get_parseError(IXMLDOMParseError** error) override;
  HRESULT loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) override;
  HRESULT save(VARIANT destination) override;
  HRESULT get_validateOnParse(VARIANT_BOOL* validate) override;
  HRESULT put_validateOnParse(VARIANT_BOOL validate) override;
  HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) override;
  HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) override;

 private:
  HRESULT Parse(std::string_view bytes, bool utf8, VARIANT_BOOL* isSuccessful);
  HRESULT LoadBytes(SAFEARRAY* array, VARIANT_BOOL* isSuccessful);
  HRESULT Refuse(ParseErrorInfo error, VARIANT_BOOL* isSuccessful);
  // Wraps a new parentless node and asks it for an interface.
  HRESULT ReturnNew(xmlNodePtr node, REFIID iid, void** out);

  bool preserveWhiteSpace_ = false;
  bool validateOnParse_ = true;
  ParseErrorInfo lastError_;
};

}  // namespace platform::msxml
