#pragma once
// The node objects of the DOM stand-in. Every node object is a NodeObject<I>
// for the most derived interface I of its kind; NodeBase holds what they
// share: the document object, the tree and the libxml2 node.

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/msxml/DocTree.h"
#include "platform/msxml/MsXml.h"

namespace platform::msxml {

class DocumentObject;

class NodeBase {
 public:
  NodeBase(DocumentObject* owner, std::shared_ptr<DocTree> tree, xmlNodePtr node, bool ownerIsSelf);
  NodeBase(const NodeBase&) = delete;
  NodeBase& operator=(const NodeBase&) = delete;
  virtual ~NodeBase();

  xmlNodePtr node() const { return node_; }
  // Returns a reference to the member, so after a Rebind the same reference shows the new tree.
  // Copy the shared pointer to keep the present tree alive.
  const std::shared_ptr<DocTree>& tree() const { return tree_; }
  DocumentObject* owner() const { return owner_; }

  // The node behind an interface of this stand-in; null for others.
  static NodeBase* From(IUnknown* object);

  // New node object over another node of the same tree.
  IXMLDOMNode* Wrap(xmlNodePtr node) const;
  HRESULT ReturnNode(xmlNodePtr node, IXMLDOMNode** out) const;

  HRESULT NodeName(BSTR* name);
  HRESULT NodeValue(VARIANT* value);
  HRESULT PutNodeValue(const VARIANT& value);
  HRESULT NodeType(DOMNodeType* type);
  HRESULT ParentNode(IXMLDOMNode** parent);
  HRESULT ChildNodes(IXMLDOMNodeList** children);
  HRESULT FirstChild(IXMLDOMNode** child);
  HRESULT LastChild(IXMLDOMNode** child);
  HRESULT PreviousSibling(IXMLDOMNode** sibling);
  HRESULT NextSibling(IXMLDOMNode** sibling);
  HRESULT Attributes(IXMLDOMNamedNodeMap** map);
  HRESULT InsertBefore(IXMLDOMNode* newChild, const VARIANT& refChild, IXMLDOMNode** out);
  HRESULT ReplaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out);
  HRESULT RemoveChild(IXMLDOMNode* child, IXMLDOMNode** out);
  HRESULT AppendChild(IXMLDOMNode* newChild, IXMLDOMNode** out);
  HRESULT HasChildNodes(VARIANT_BOOL* has);
  HRESULT OwnerDocument(IXMLDOMDocument** document);
  HRESULT NodeTypeString(BSTR* text);
  HRESULT Text(BSTR* text);
  HRESULT PutText(BSTR text);
  // PutText with the text in UTF-8.
  HRESULT PutUtf8Text(const std::string& text) { return SetContent(text); }
  HRESULT Specified(VARIANT_BOOL* specified);
  HRESULT Definition(IXMLDOMNode** definition);
  HRESULT NodeTypedValue(VARIANT* value);
  HRESULT PutNodeTypedValue(const VARIANT& value);
  HRESULT DataType(VARIANT* type);
  HRESULT PutDataType(BSTR type);
  HRESULT Xml(BSTR* xml);
  HRESULT SelectNodes(BSTR expression, IXMLDOMNodeList** list);
  HRESULT SelectSingleNode(BSTR expression, IXMLDOMNode** node);
  HRESULT NamespaceURI(BSTR* uri);
  HRESULT Prefix(BSTR* prefix);
  HRESULT BaseName(BSTR* name);

 protected:
  // The document object moves to a new tree when it loads.
  void Rebind(std::shared_ptr<DocTree> tree, xmlNodePtr node) {
    // Tree and node are replaced as a pair, since a node pointer has a meaning only with its own
    // tree. This assignment gives up the object's share of the old tree, which goes away here if
    // nothing else holds it, so node_ must not be read until the next line has run.
    tree_ = std::move(tree);
    node_ = node;
  }
  // Replaces the text content of the node (children go, one text child
  // comes when the text is not empty).
  HRESULT SetContent(const std::string& text);
  // Inserts newChild before ref (null: at the end) after the checks a DOM
  // makes; a fragment gives up its children.
  HRESULT Insert(IXMLDOMNode* newChild, xmlNodePtr ref, xmlNodePtr replaced);

 private:
  HRESULT Select(BSTR expression, std::vector<xmlNodePtr>* found);

  DocumentObject* owner_;
  bool ownerIsSelf_;
  std::shared_ptr<DocTree> tree_;
  // Plain pointer into the tree held by tree_; it keeps nothing alive by itself.
  xmlNodePtr node_;
};

// Reference counting, the interface query and the node operations of one
// node kind; I is the kind's most derived interface.
template <class I>
class NodeObject : public win::ComObject<I>, public NodeBase {
 public:
  // ownerIsSelf stays false for the kinds made in NodeKinds.cpp, whose owner is a separate
  // document object.
  NodeObject(DocumentObject* owner, std::shared_ptr<DocTree> tree, xmlNodePtr node, bool ownerIsSelf = false)
      : NodeBase(owner, std::move(tree), node, ownerIsSelf) {}

  // On success the caller receives one new reference to release; on failure *out is null and the
  // count is unchanged.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    // These three ids give the same pointer. COM clients decide whether two pointers mean one
    // object by comparing what they get for IUnknown, so that answer may not vary with the
    // interface the query came through.
    if (iid == win::IID_IUnknown || iid == win::IID_IDispatch || iid == win::IID_IXMLDOMNode)
      *out = static_cast<IXMLDOMNode*>(this);
    Offer<IXMLDOMElement>(iid, win::IID_IXMLDOMElement, out);
    Offer<IXMLDOMAttribute>(iid, win::IID_IXMLDOMAttribute, out);
    Offer<IXMLDOMCharacterData>(iid, win::IID_IXMLDOMCharacterData, out);
    Offer<IXMLDOMText>(iid, win::IID_IXMLDOMText, out);
    Offer<IXMLDOMCDATASection>(iid, win::IID_IXMLDOMCDATASection, out);
    Offer<IXMLDOMComment>(iid, win::IID_IXMLDOMComment, out);
    Offer<IXMLDOMProcessingInstruction>(iid, win::IID_IXMLDOMProcessingInstruction, out);
    Offer<IXMLDOMDocumentType>(iid, win::IID_IXMLDOMDocumentType, out);
    Offer<IXMLDOMEntity>(iid, win::IID_IXMLDOMEntity, out);
    Offer<IXMLDOMEntityReference>(iid, win::IID_IXMLDOMEntityReference, out);
    Offer<IXMLDOMDocumentFragment>(iid, win::IID_IXMLDOMDocumentFragment, out);
    Offer<IXMLDOMDocument>(iid, win::IID_IXMLDOMDocument, out);
    Offer<IXMLDOMDocument2>(iid, win::IID_IXMLDOMDocument2, out);
    // *out doubles as the found flag: still null here means that no id matched, and no reference
    // is taken.
    if (!*out) return win::E_NOINTERFACE;
    // Needs "this->" because AddRef comes from a base that depends on I, where an unqualified name
    // is not looked up.
    this->AddRef();
    return win::S_OK;
  }

  // The forwarding is needed because NodeBase is a sibling base of I: in C++ a function inherited
  // from one base does not override a virtual of another. Behaviour shared by the kinds belongs in
  // NodeBase; these overrides only connect it to the interface.
  HRESULT get_nodeName(BSTR* v) override { return NodeName(v); }
  HRESULT get_nodeValue(VARIANT* v) override { return NodeValue(v); }
  HRESULT put_nodeValue(VARIANT v) override { return PutNodeValue(v); }
  HRESULT get_nodeType(DOMNodeType* v) override { return NodeType(v); }
  HRESULT get_parentNode(IXMLDOMNode** v) override { return ParentNode(v); }
  HRESULT get_childNodes(IXMLDOMNodeList** v) override { return ChildNodes(v); }
  HRESULT get_firstChild(IXMLDOMNode** v) override { return FirstChild(v); }
  HRESULT get_lastChild(IXMLDOMNode** v) override { return LastChild(v); }
  HRESULT get_previousSibling(IXMLDOMNode** v) override { return PreviousSibling(v); }
  HRESULT get_nextSibling(IXMLDOMNode** v) override { return NextSibling(v); }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** v) override { return Attributes(v); }
  HRESULT insertBefore(IXMLDOMNode* n, VARIANT ref, IXMLDOMNode** v) override { return InsertBefore(n, ref, v); }
  HRESULT replaceChild(IXMLDOMNode* n, IXMLDOMNode* o, IXMLDOMNode** v) override { return ReplaceChild(n, o, v); }
  HRESULT removeChild(IXMLDOMNode* c, IXMLDOMNode** v) override { return RemoveChild(c, v); }
  HRESULT appendChild(IXMLDOMNode* n, IXMLDOMNode** v) override { return AppendChild(n, v); }
  HRESULT hasChildNodes(VARIANT_BOOL* v) override { return HasChildNodes(v); }
  HRESULT get_ownerDocument(IXMLDOMDocument** v) override { return OwnerDocument(v); }
  HRESULT get_nodeTypeString(BSTR* v) override { return NodeTypeString(v); }
  HRESULT get_text(BSTR* v) override { return Text(v); }
  HRESULT put_text(BSTR v) override { return PutText(v); }
  HRESULT get_specified(VARIANT_BOOL* v) override { return Specified(v); }
  HRESULT get_definition(IXMLDOMNode** v) override { return Definition(v); }
  HRESULT get_nodeTypedValue(VARIANT* v) override { return NodeTypedValue(v); }
  HRESULT put_nodeTypedValue(VARIANT v) override { return PutNodeTypedValue(v); }
  HRESULT get_dataType(VARIANT* v) override { return DataType(v); }
  HRESULT put_dataType(BSTR v) override { return PutDataType(v); }
  HRESULT get_xml(BSTR* v) override { return Xml(v); }
  HRESULT selectNodes(BSTR e, IXMLDOMNodeList** v) override { return SelectNodes(e, v); }
  HRESULT selectSingleNode(BSTR e, IXMLDOMNode** v) override { return SelectSingleNode(e, v); }
  HRESULT get_namespaceURI(BSTR* v) override { return NamespaceURI(v); }
  HRESULT get_prefix(BSTR* v) override { return Prefix(v); }
  HRESULT get_baseName(BSTR* v) override { return BaseName(v); }

 private:
  template <class Want>
  void Offer(REFIID iid, const IID& wanted, void** out) {
    // Has to be "if constexpr": for an unrelated interface the static_cast would not compile, and
    // the branch is dropped instead.
    if constexpr (std::is_base_of_v<Want, I>) {
      // Cast to Want before the pointer becomes void*, since the caller will read it back as Want*
      // and the address of a base may differ from that of the object.
      if (iid == wanted) *out = static_cast<Want*>(this);
    }
  }
};

}  // namespace platform::msxml
