/*
 * Implements the behaviour that the DOM node objects share, as operations on a libxml2 node held
 * beside its tree and its document object. Reading methods take their answer from the libxml2 node
 * and wrap any node they return with the same owner and tree. Changes of structure check
 * everything before they link or detach anything, and changes of text end in SetContent.
 * Selections run through Select, which turns an XPath expression into a plain vector of nodes.
 * Nodes that IsExposed rejects are left out when children, siblings and selections are returned.
 */
#include "platform/msxml/NodeBase.h"

#include <libxml/xpath.h>

#include <typeinfo>
#include <vector>

#include "platform/msxml/DocumentObject.h"
#include "platform/msxml/NodeKinds.h"
#include "platform/msxml/NodeListObject.h"
#include "platform/msxml/NamedNodeMapObject.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

using win::E_FAIL;
using win::E_INVALIDARG;
using win::S_FALSE;
using win::S_OK;

namespace {

// XPath evaluation steps allowed for one selection, so that a pathological
// expression ends with an error instead of running without bound.
constexpr unsigned long kXPathOperationLimit = 50'000'000;

// The search starts at the given node itself, so callers pass `children` for the first child and
// `next` to move on. Null simply comes back as null.
xmlNodePtr NextExposed(xmlNodePtr n) {
  while (n && !IsExposed(n)) n = n->next;
  return n;
}
xmlNodePtr PrevExposed(xmlNodePtr n) {
  while (n && !IsExposed(n)) n = n->prev;
  return n;
}

// Tests for leaf kinds before reading `children`, just as FirstChild, LastChild and ChildNodes do,
// so that they agree on which nodes have children.
bool HasChildren(xmlNodePtr node) { return !IsLeafKind(node) && NextExposed(node->children); }

// The kinds whose value is their own text. Processing instructions count here although their
// interface is not a character data one.
bool IsCharacterKind(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

// Climbs from the node to the root, so the cost is the depth of the node and not the size of the
// tree.
bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr n = node; n; n = n->parent)
    if (n == candidate) return true;
  return false;
}

// Without a handler, libxml2 would print XPath errors to stderr. The caller learns of a bad
// expression from the E_FAIL of Select.
void SilentXPathError(void*, xmlErrorPtr) {}

}  // namespace

NodeBase::NodeBase(DocumentObject* owner, std::shared_ptr<DocTree> tree, xmlNodePtr node, bool ownerIsSelf)
    : owner_(owner), ownerIsSelf_(ownerIsSelf), tree_(std::move(tree)), node_(node) {
  // A document object is its own owner. A reference on itself would keep its count from ever
  // reaching zero, so it takes none, and the destructor makes the same test.
  if (!ownerIsSelf_) owner_->AddRef();
}

NodeBase::~NodeBase() {
  if (!ownerIsSelf_) owner_->Release();
}

// Gives null both for a null pointer and for an object that is not one of these nodes, so callers
// need only one check. No reference is added.
NodeBase* NodeBase::From(IUnknown* object) {
  if (!object) return nullptr;
  // Elements and documents, the kinds met most, by their exact type: a
  // cast across the bases costs far more than the work around it.
  const std::type_info& type = typeid(*object);
  // typeid matches the exact class, which is what makes the unchecked static_cast valid.
  if (type == typeid(ElementObject)) return static_cast<ElementObject*>(object);
  if (type == typeid(DocumentObject)) return static_cast<DocumentObject*>(object);
  return dynamic_cast<NodeBase*>(object);
}

IXMLDOMNode* NodeBase::Wrap(xmlNodePtr node) const { return WrapNode(owner_, tree_, node); }

// Leaves `out` untouched when there is no node, so callers must set it to null beforehand.
HRESULT NodeBase::ReturnNode(xmlNodePtr node, IXMLDOMNode** out) const {
  if (!node) return S_FALSE;
  *out = Wrap(node);
  return S_OK;
}

HRESULT NodeBase::NodeName(BSTR* name) {
  if (!name) return E_INVALIDARG;
  std::string scratch;
  return ReturnUtf8(name, DomName(node_, scratch));
}

// Elements, documents and the other kinds without a value of their own give VT_NULL with S_OK, not
// an error.
HRESULT NodeBase::NodeValue(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  win::VariantInit(value);
  if (node_->type == XML_ATTRIBUTE_NODE || IsCharacterKind(node_)) {
    XmlText content(xmlNodeGetContent(node_));
    return ReturnVariantText(value, content.p);
  }
  value->vt = win::VT_NULL;
  return S_OK;
}

HRESULT NodeBase::PutNodeValue(const VARIANT& value) {
  if (node_->type != XML_ATTRIBUTE_NODE && !IsCharacterKind(node_)) return E_FAIL;
  std::string text;
  HRESULT hr = VariantToUtf8(value, &text);
  if (hr != S_OK) return hr;
  return SetContent(text);
}

HRESULT NodeBase::NodeType(DOMNodeType* type) {
  if (!type) return E_INVALIDARG;
  *type = DomTypeOf(node_);
  return S_OK;
}

HRESULT NodeBase::ParentNode(IXMLDOMNode** parent) {
  if (!parent) return E_INVALIDARG;
  *parent = nullptr;
  // libxml2 links an attribute to its element and an entity declaration to its DTD through
  // `parent`, but the DOM does not treat those as parents.
  if (node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_ENTITY_DECL) return S_FALSE;
  return ReturnNode(IsExposed(node_->parent) ? node_->parent : nullptr, parent);
}

// Collects the children as they are at this moment into a vector that the list takes over. A leaf
// gives an empty list, not an error.
HRESULT NodeBase::ChildNodes(IXMLDOMNodeList** children) {
  if (!children) return E_INVALIDARG;
  std::vector<xmlNodePtr> nodes;
  if (!IsLeafKind(node_))
    for (xmlNodePtr c = NextExposed(node_->children); c; c = NextExposed(c->next)) nodes.push_back(c);
  *children = new NodeListObject(owner_, tree_, std::move(nodes));
  return S_OK;
}

HRESULT NodeBase::FirstChild(IXMLDOMNode** child) {
  if (!child) return E_INVALIDARG;
  *child = nullptr;
  return ReturnNode(IsLeafKind(node_) ? nullptr : NextExposed(node_->children), child);
}

HRESULT NodeBase::LastChild(IXMLDOMNode** child) {
  if (!child) return E_INVALIDARG;
  *child = nullptr;
  return ReturnNode(IsLeafKind(node_) ? nullptr : PrevExposed(node_->last), child);
}

HRESULT NodeBase::PreviousSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_INVALIDARG;
  *sibling = nullptr;
  // libxml2 chains the attributes of an element through `prev` and `next`. Following those links
  // would present the neighbouring attribute as a sibling.
  bool loose = node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_ENTITY_DECL;
  return ReturnNode(loose ? nullptr : PrevExposed(node_->prev), sibling);
}

HRESULT NodeBase::NextSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_INVALIDARG;
  *sibling = nullptr;
  bool loose = node_->type == XML_ATTRIBUTE_NODE || node_->type == XML_ENTITY_DECL;
  return ReturnNode(loose ? nullptr : NextExposed(node_->next), sibling);
}

HRESULT NodeBase::Attributes(IXMLDOMNamedNodeMap** map) {
  if (!map) return E_INVALIDARG;
  *map = nullptr;
  if (node_->type != XML_ELEMENT_NODE) return S_FALSE;
  *map = NamedNodeMapObject::ForAttributes(owner_, tree_, node_);
  return S_OK;
}

// Links the new child, or the children of a fragment, before `ref`, or at the end when `ref` is
// null. `replaced` is a child that the caller will detach afterwards. All checks come before the
// first link, so a refusal leaves the tree unchanged.
HRESULT NodeBase::Insert(IXMLDOMNode* newChild, xmlNodePtr ref, xmlNodePtr replaced) {
  NodeBase* child = From(newChild);
  if (!child) return E_INVALIDARG;
  if (child->tree_ != tree_) return E_FAIL;  // a node of another document
  xmlNodePtr c = child->node_;
  if (IsLeafKind(node_) || node_->type == XML_ATTRIBUTE_NODE) return E_FAIL;
  std::vector<xmlNodePtr> moving;
  if (c->type == XML_DOCUMENT_FRAG_NODE) {
    // Gathered first because linking a child elsewhere changes the `next` pointer that this walk
    // follows.
    for (xmlNodePtr k = c->children; k; k = k->next) moving.push_back(k);
  } else {
    moving.push_back(c);
  }
  int newElements = 0;
  for (xmlNodePtr m : moving) {
    switch (m->type) {
      case XML_ELEMENT_NODE:
        ++newElements;
        break;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_ENTITY_REF_NODE:
        // Text, CDATA and entity references cannot stand directly under a document, only inside an
        // element or fragment.
        if (node_->type == XML_DOCUMENT_NODE) return E_FAIL;
        break;
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        break;
      default:
        return E_FAIL;
    }
    // Putting a node under itself or one of its descendants would close a loop in the tree.
    if (IsAncestorOrSelf(m, node_)) return E_FAIL;
  }
  if (node_->type == XML_DOCUMENT_NODE && newElements > 0) {
    // A document has one element at most.
    int existing = 0;
    // The moved node and the one to be replaced do not count. With root `a` in place, appending
    // `b` gives 1 + 1 = 2 and fails, while replacing `a` by `b` gives 0 + 1 = 1 and passes.
    for (xmlNodePtr k = node_->children; k; k = k->next)
      if (k->type == XML_ELEMENT_NODE && k != c && k != replaced) ++existing;
    if (existing + newElements > 1) return E_FAIL;
  }
  for (xmlNodePtr m : moving) {
    // A node inserted before itself is already where it should be.
    if (m == ref) continue;
    tree_->LinkBefore(node_, m, ref);
  }
  return S_OK;
}

HRESULT NodeBase::InsertBefore(IXMLDOMNode* newChild, const VARIANT& refChild, IXMLDOMNode** out) {
  if (!newChild) return E_INVALIDARG;
  xmlNodePtr ref = nullptr;
  if (refChild.vt == win::VT_DISPATCH || refChild.vt == win::VT_UNKNOWN) {
    // A null object pointer is treated like a missing reference, so the child is appended.
    if (refChild.punkVal) {
      NodeBase* r = From(refChild.punkVal);
      // An attribute also has this element as its libxml2 parent, so the parent test alone would
      // let it through as a reference child.
      if (!r || r->node_->parent != node_ || r->node_->type == XML_ATTRIBUTE_NODE) return E_INVALIDARG;
      ref = r->node_;
    }
  } else if (refChild.vt != win::VT_EMPTY && refChild.vt != win::VT_NULL) {
    return E_INVALIDARG;
  }
  HRESULT hr = Insert(newChild, ref, nullptr);
  if (hr != S_OK) return hr;
  if (out) {
    newChild->AddRef();
    *out = newChild;
  }
  return S_OK;
}

HRESULT NodeBase::AppendChild(IXMLDOMNode* newChild, IXMLDOMNode** out) {
  VARIANT none;
  // An empty VARIANT means no reference child, which makes InsertBefore append.
  win::VariantInit(&none);
  return InsertBefore(newChild, none, out);
}

HRESULT NodeBase::ReplaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out) {
  NodeBase* old = From(oldChild);
  NodeBase* replacement = From(newChild);
  if (!replacement || !old || old->node_->parent != node_ || old->node_->type == XML_ATTRIBUTE_NODE)
    return E_INVALIDARG;
  xmlNodePtr oldNode = old->node_;
  // Replacing a node by itself changes nothing but still succeeds and returns the node.
  if (replacement->node_ != oldNode) {
    // The old node marks the place, so it is detached only after the new one is linked. If Insert
    // refuses, the old node stays where it was.
    HRESULT hr = Insert(newChild, oldNode, oldNode);
    if (hr != S_OK) return hr;
    tree_->Detach(oldNode);
  }
  if (out) {
    oldChild->AddRef();
    *out = oldChild;
  }
  return S_OK;
}

HRESULT NodeBase::RemoveChild(IXMLDOMNode* child, IXMLDOMNode** out) {
  NodeBase* c = From(child);
  if (!c || c->node_->parent != node_ || c->node_->type == XML_ATTRIBUTE_NODE) return E_INVALIDARG;
  // The document type can be read through the DOM but not taken out of its document.
  if (c->node_->type == XML_DTD_NODE) return E_FAIL;
  tree_->Detach(c->node_);
  if (out) {
    child->AddRef();
    *out = child;
  }
  return S_OK;
}

HRESULT NodeBase::HasChildNodes(VARIANT_BOOL* has) {
  if (!has) return E_INVALIDARG;
  bool yes = HasChildren(node_);
  *has = yes ? win::VARIANT_TRUE : win::VARIANT_FALSE;
  return yes ? S_OK : S_FALSE;
}

HRESULT NodeBase::OwnerDocument(IXMLDOMDocument** document) {
  if (!document) return E_INVALIDARG;
  *document = nullptr;
  if (node_->type == XML_DOCUMENT_NODE) return S_FALSE;
  // The wrapper of the document node is a DocumentObject, which the cast below relies on. It comes
  // from the tree and not from owner_, since the owner may have loaded another tree since.
  IXMLDOMNode* doc = Wrap(tree_->docNode());
  *document = static_cast<DocumentObject*>(doc);
  return S_OK;
}

HRESULT NodeBase::NodeTypeString(BSTR* text) {
  if (!text) return E_INVALIDARG;
  // Indexed by the DOM node type, so the order must follow the NODE_ constants, from 0 for invalid
  // to 12 for notation.
  static const char* const kNames[] = {"",        "element",  "attribute",
                                       "text",    "cdatasection", "entityreference",
                                       "entity",  "processinginstruction", "comment",
                                       "document", "documenttype", "documentfragment",
                                       "notation"};
  return ReturnUtf8(text, reinterpret_cast<const xmlChar*>(kNames[DomTypeOf(node_)]));
}

HRESULT NodeBase::Text(BSTR* text) {
  if (!text) return E_INVALIDARG;
  // Gives DomText a string to build in that lives until ReturnUtf8 has finished; NodeName does the
  // same for DomName.
  std::string scratch;
  return ReturnUtf8(text, DomText(node_, scratch));
}

// The common end of PutText, PutNodeValue and PutNodeTypedValue. Kinds outside the switch cases,
// such as documents, are refused with E_FAIL.
HRESULT NodeBase::SetContent(const std::string& text) {
  switch (node_->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // These hold their text directly, without child nodes.
      xmlNodeSetContent(node_, X(text));
      return S_OK;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_FRAG_NODE: {
      // The old children are detached before the new text is linked, so it becomes the only child.
      // Empty text leaves the node with no children at all.
      tree_->DetachChildren(node_);
      if (text.empty()) return S_OK;
      // xmlNewDocText takes its text literally, so "a & b" needs no escaping. xmlNodeSetContent on
      // an element would read entity references in it.
      xmlNodePtr t = xmlNewDocText(tree_->doc(), X(text));
      if (!t) throw std::bad_alloc();
      // Linked at once: it never stands alone.
      tree_->LinkBefore(node_, t, nullptr);
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT NodeBase::PutText(BSTR text) { return SetContent(BstrToUtf8(text)); }

HRESULT NodeBase::Specified(VARIANT_BOOL* specified) {
  if (!specified) return E_INVALIDARG;
  *specified = win::VARIANT_TRUE;
  return S_OK;
}

HRESULT NodeBase::Definition(IXMLDOMNode** definition) {
  if (!definition) return E_INVALIDARG;
  *definition = nullptr;
  return S_FALSE;  // no schema
}

// Differs from NodeValue in one case: an element gives its text content here, but VT_NULL there.
HRESULT NodeBase::NodeTypedValue(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  win::VariantInit(value);
  if (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE || IsCharacterKind(node_)) {
    XmlText content(xmlNodeGetContent(node_));
    return ReturnVariantText(value, content.p);
  }
  value->vt = win::VT_NULL;
  return S_OK;
}

HRESULT NodeBase::PutNodeTypedValue(const VARIANT& value) {
  // Accepts elements, which PutNodeValue refuses; their children are then replaced by the text.
  if (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE && !IsCharacterKind(node_))
    return E_FAIL;
  std::string text;
  HRESULT hr = VariantToUtf8(value, &text);
  if (hr != S_OK) return hr;
  return SetContent(text);
}

HRESULT NodeBase::DataType(VARIANT* type) {
  if (!type) return E_INVALIDARG;
  win::VariantInit(type);
  type->vt = win::VT_NULL;
  return S_FALSE;  // nodes carry no data type
}

HRESULT NodeBase::PutDataType(BSTR type) {
  // Only the default type is known: typed values need schemas.
  return BstrToUtf8(type) == "string" ? S_OK : win::E_NOTIMPL;
}

HRESULT NodeBase::Xml(BSTR* xml) {
  if (!xml) return E_INVALIDARG;
  return ReturnUtf8(xml, X(Serialize(tree_->doc(), node_)));
}

// Runs the expression with this node as the context, so a relative path such as "b/c" starts from
// here. No match is S_OK with nothing added to `found`; only an expression that is empty, invalid
// or without a node result gives E_FAIL.
HRESULT NodeBase::Select(BSTR expression, std::vector<xmlNodePtr>* found) {
  std::string expr = BstrToUtf8(expression);
  if (expr.empty()) return E_FAIL;
  xmlXPathContextPtr ctx = xmlXPathNewContext(tree_->doc());
  if (!ctx) throw std::bad_alloc();
  ctx->node = node_;
  ctx->error = SilentXPathError;
  // An expression that goes over the limit ends with an error and so takes the E_FAIL path below.
  ctx->opLimit = kXPathOperationLimit;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expr), ctx);
  HRESULT hr = S_OK;
  // The type is checked because a valid expression may also give a number, string or boolean. A
  // node set without matches can have a null nodesetval, which the next branch skips.
  if (!result || result->type != XPATH_NODESET) {
    hr = E_FAIL;  // not an expression, or it does not give nodes
  } else if (result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      // libxml2 puts namespace nodes into the set as xmlNs structures cast to nodes. Their type
      // has to be tested first, because the other node fields do not exist in them.
      if (n->type != XML_NAMESPACE_DECL && IsExposed(n)) found->push_back(n);
    }
  }
  // Accepts null, so a failed evaluation needs no separate path.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return hr;
}

HRESULT NodeBase::SelectNodes(BSTR expression, IXMLDOMNodeList** list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  std::vector<xmlNodePtr> found;
  HRESULT hr = Select(expression, &found);
  if (hr != S_OK) return hr;
  *list = new NodeListObject(owner_, tree_, std::move(found));
  return S_OK;
}

// Evaluates the whole expression and keeps the first node. No match gives S_FALSE and null, where
// SelectNodes gives an empty list.
HRESULT NodeBase::SelectSingleNode(BSTR expression, IXMLDOMNode** node) {
  if (!node) return E_INVALIDARG;
  *node = nullptr;
  std::vector<xmlNodePtr> found;
  HRESULT hr = Select(expression, &found);
  if (hr != S_OK) return hr;
  return ReturnNode(found.empty() ? nullptr : found.front(), node);
}

HRESULT NodeBase::NamespaceURI(BSTR* uri) {
  if (!uri) return E_INVALIDARG;
  // The kind is tested before `ns` is read, because other libxml2 structures, such as documents,
  // have no such field in that place.
  bool named = node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE;
  return ReturnUtf8(uri, named && node_->ns ? node_->ns->href : nullptr);
}

HRESULT NodeBase::Prefix(BSTR* prefix) {
  if (!prefix) return E_INVALIDARG;
  if (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE) return ReturnUtf8(prefix, nullptr);
  std::string q = QualifiedName(node_);
  // The prefix is the part before the first colon: "x:item" gives "x", while "item" gives an empty
  // string. The temporary string lives until ReturnUtf8 has returned.
  size_t colon = q.find(':');
  return ReturnUtf8(prefix, X(colon == std::string::npos ? std::string() : q.substr(0, colon)));
}

HRESULT NodeBase::BaseName(BSTR* name) {
  if (!name) return E_INVALIDARG;
  // Only kinds that carry a name of their own have a base name; text, comments, documents and the
  // rest pass null.
  switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_ENTITY_DECL:
      return ReturnUtf8(name, X(LocalName(node_)));
    default:
      return ReturnUtf8(name, nullptr);
  }
}

}  // namespace platform::msxml
