/*
 * Makes the right node object for a libxml2 node and carries out the operations particular to each
 * kind. WrapNode picks the class from the node type, and the objects then work on the node they
 * were given. Text crosses between UTF-16 at the interface and UTF-8 in the tree. Links of
 * attributes and split text change through DocTree, while character data is read whole, edited as
 * a UTF-16 copy and written back whole. The attribute lookups are free functions that the element
 * methods share.
 */
#include "platform/msxml/NodeKinds.h"

#include <libxml/entities.h>

#include "platform/msxml/DocumentObject.h"
#include "platform/msxml/NamedNodeMapObject.h"
#include "platform/msxml/NodeListObject.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

using win::E_FAIL;
using win::E_INVALIDARG;
using win::S_FALSE;
using win::S_OK;

namespace {

// The result must already carry the caller's reference: NodeListObject hands it out with no
// further AddRef.
template <class T>
IXMLDOMNode* Make(DocumentObject* owner, const std::shared_ptr<DocTree>& tree, xmlNodePtr node) {
  return static_cast<IXMLDOMNode*>(new T(owner, tree, node));
}

// Replaces an attribute's value; the text is taken as it is, with no
// entity references resolved.
void SetAttributeText(DocTree& tree, xmlAttrPtr attr, const std::string& text) {
  // The cast works because libxml2 gives xmlAttr and xmlNode the same leading fields, among them
  // type, name, children and parent.
  xmlNodePtr node = reinterpret_cast<xmlNodePtr>(attr);
  tree.DetachChildren(node);
  // An empty value is an attribute with no children, so no empty text node is made.
  if (text.empty()) return;
  // xmlNewDocText stores its content literally: "&lt;" stays four characters and does not turn
  // into "<".
  xmlNodePtr t = xmlNewDocText(tree.doc(), X(text));
  if (!t) throw std::bad_alloc();
  // Linked at once: it never stands alone.
  tree.LinkBefore(node, t, nullptr);
}

// The namespace declared by an "xmlns" or "xmlns:p" name on the element.
xmlNsPtr FindNamespaceDeclaration(xmlNodePtr element, const std::string& name) {
  std::string prefix;
  if (name == "xmlns")
    prefix.clear();
  else if (name.rfind("xmlns:", 0) == 0)
    prefix = name.substr(6);
  else
    return nullptr;
  // Only declarations on this very element count, not those in scope from its ancestors. libxml2
  // keeps them in nsDef, apart from the properties, so FindAttribute does not see them.
  for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
    // A null prefix is libxml2's form of the default namespace. It is compared as "", which is
    // what "xmlns" gave above, while "xmlns:p" gave "p".
    std::string declared = ns->prefix ? C(ns->prefix) : "";
    if (declared == prefix) return ns;
  }
  return nullptr;
}

}  // namespace

IXMLDOMNode* WrapNode(DocumentObject* owner, const std::shared_ptr<DocTree>& tree, xmlNodePtr node) {
  // Wrapping the same element twice gives two objects, so pointer equality does not tell whether
  // two wrappers stand for one node. A type without a case, such as XML_NOTATION_NODE, gives null.
  switch (node->type) {
    case XML_ELEMENT_NODE: return Make<ElementObject>(owner, tree, node);
    case XML_ATTRIBUTE_NODE: return Make<AttributeObject>(owner, tree, node);
    case XML_TEXT_NODE: return Make<TextObject>(owner, tree, node);
    case XML_CDATA_SECTION_NODE: return Make<CDataSectionObject>(owner, tree, node);
    case XML_COMMENT_NODE: return Make<CommentObject>(owner, tree, node);
    case XML_PI_NODE: return Make<ProcessingInstructionObject>(owner, tree, node);
    case XML_DTD_NODE: return Make<DocumentTypeObject>(owner, tree, node);
    case XML_ENTITY_DECL: return Make<EntityObject>(owner, tree, node);
    case XML_ENTITY_REF_NODE: return Make<EntityReferenceObject>(owner, tree, node);
    case XML_DOCUMENT_FRAG_NODE: return Make<DocumentFragmentObject>(owner, tree, node);
    case XML_DOCUMENT_NODE: return static_cast<IXMLDOMNode*>(owner->ObjectForTree(tree));
    default: return nullptr;
  }
}

// Walks the subtree in document order without recursion, so deep nesting costs no stack. For
// <a><b><c/></b><d/></a> and "*", starting at a, it finds b, goes down to c, climbs to b, steps to
// d, then climbs to a and ends with b, c, d.
std::vector<xmlNodePtr> ElementsByTagName(xmlNodePtr node, const std::string& name) {
  std::vector<xmlNodePtr> found;
  bool all = name == "*";
  xmlNodePtr n = node->children;
  while (n && n != node) {
    if (n->type == XML_ELEMENT_NODE) {
      if (all || QualifiedName(n) == name) found.push_back(n);
      // Goes down whether or not the element matched, so nested matches are found too. Only
      // elements are entered: the children pointer of an entity reference leads to the entity
      // declaration, from where the climb through parents would not come back here.
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    while (n && n != node && !n->next) n = n->parent;
    // After the climb n is the start node, null, or a node with a next sibling; only the last goes
    // on.
    if (n && n != node) n = n->next;
  }
  return found;
}

namespace {

// Takes the bytes of `text` off the front of the ASCII units of `rest`;
// false when they differ.
bool TakeAscii(const xmlChar* text, std::u16string_view& rest) {
  // On a mismatch `rest` may already be shortened, so the caller must drop it. The units have to
  // be ASCII, as a UTF-8 byte such as 0xC3 would otherwise equal the unit U+00C3.
  for (; *text; ++text) {
    if (rest.empty() || rest.front() != *text) return false;
    rest.remove_prefix(1);
  }
  return true;
}

}  // namespace

xmlAttrPtr FindAttribute(xmlNodePtr element, std::u16string_view name) {
  for (char16_t c : name)
    if (c == 0 || c >= 0x80) return FindAttribute(element, Utf16ToUtf8(name));
  // ASCII names, the usual ones, are compared without a UTF-8 copy.
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    // A fresh view for each attribute, because a failed TakeAscii leaves the view partly consumed.
    std::u16string_view rest = name;
    // Matches prefix, colon and local name piece by piece. For "xlink:href" the prefix takes
    // "xlink", the colon is dropped and "href" is left for the name.
    if (a->ns && a->ns->prefix) {
      if (!TakeAscii(a->ns->prefix, rest) || rest.empty() || rest.front() != u':') continue;
      rest.remove_prefix(1);
    }
    // Both must end together: "hrefs" against "href" leaves "s" and fails. Without a prefix the
    // whole of `name`, any colon included, has to equal a->name.
    if (TakeAscii(a->name, rest) && rest.empty()) return a;
  }
  return nullptr;
}

// Must give the same answers as the UTF-16 overload, which sends names with a zero or non-ASCII
// unit here.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    // Most attributes have no prefix: compare the name as it is.
    if (!a->ns || !a->ns->prefix) {
      if (name == C(a->name)) return a;
    } else if (QualifiedName(reinterpret_cast<xmlNodePtr>(a)) == name) {
      return a;
    }
  }
  return nullptr;
}

// Element.

HRESULT ElementObject::get_tagName(BSTR* name) {
  if (!name) return E_INVALIDARG;
  return ReturnUtf8(name, X(QualifiedName(node())));
}

// A real attribute wins over a namespace declaration. The view may point into `scratch` or into
// the tree, so use it before either changes; on false it is left untouched.
bool AttributeValue(xmlNodePtr element, std::u16string_view name, std::string_view* value, std::string& scratch) {
  if (xmlAttrPtr a = FindAttribute(element, name)) {
    *value = DomText(reinterpret_cast<xmlNodePtr>(a), scratch);
    return true;
  }
  if (xmlNsPtr ns = FindNamespaceDeclaration(element, Utf16ToUtf8(name))) {
    *value = ns->href ? std::string_view(C(ns->href)) : std::string_view();
    return true;
  }
  return false;
}

HRESULT ElementObject::getAttribute(BSTR name, VARIANT* value) {
  if (!value) return E_INVALIDARG;
  // Sets VT_EMPTY without freeing earlier contents, so the caller must pass a variant that owns
  // nothing.
  win::VariantInit(value);
  std::string scratch;
  std::string_view text;
  if (!AttributeValue(node(), BstrView(name), &text, scratch)) {
    // VT_NULL with S_FALSE marks a missing attribute, as distinct from one whose value is empty.
    value->vt = win::VT_NULL;
    return S_FALSE;
  }
  BSTR s = nullptr;
  HRESULT hr = ReturnUtf8(&s, text);
  // The type is set only once the string exists, so a failure leaves the variant VT_EMPTY.
  if (hr != S_OK) return hr;
  value->vt = win::VT_BSTR;
  value->bstrVal = s;
  return S_OK;
}

HRESULT SetElementAttribute(DocTree& tree, xmlNodePtr element, const std::string& name, const std::string& text) {
  xmlAttrPtr attr = FindAttribute(element, name);
  if (!attr) {
    // Made without a value because xmlNewDocProp would parse entity references in it;
    // SetAttributeText adds the text literally.
    attr = xmlNewDocProp(tree.doc(), X(name), nullptr);
    if (!attr) throw std::bad_alloc();
    // Linked before the text is set, so the attribute already has an owner if making the text
    // throws.
    tree.LinkAttribute(element, attr);
  }
  SetAttributeText(tree, attr, text);
  return S_OK;
}

HRESULT ElementObject::setAttribute(BSTR name, VARIANT value) {
  std::string n = BstrToUtf8(name);
  // Name and value are both checked before the tree is touched, so a refused call changes nothing.
  if (!IsValidName(n)) return E_INVALIDARG;
  std::string text;
  HRESULT hr = VariantToUtf8(value, &text);
  if (hr != S_OK) return hr;
  return SetElementAttribute(*tree(), node(), n, text);
}

HRESULT ElementObject::removeAttribute(BSTR name) {
  xmlAttrPtr attr = FindAttribute(node(), BstrView(name));
  if (!attr) return S_FALSE;
  // Detached and not passed to xmlRemoveProp, which would free the attribute while an
  // AttributeObject may still point at it.
  tree()->Detach(reinterpret_cast<xmlNodePtr>(attr));
  return S_OK;
}

HRESULT ElementObject::getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_INVALIDARG;
  *attribute = nullptr;
  // Looks at attributes alone. For a declared "xmlns:p" getAttribute gives the namespace, yet this
  // returns S_FALSE.
  xmlAttrPtr attr = FindAttribute(node(), BstrView(name));
  if (!attr) return S_FALSE;
  *attribute = new AttributeObject(owner(), tree(), reinterpret_cast<xmlNodePtr>(attr));
  return S_OK;
}

HRESULT ElementObject::getElementsByTagName(BSTR name, IXMLDOMNodeList** list) {
  if (!list) return E_INVALIDARG;
  *list = new NodeListObject(owner(), tree(), ElementsByTagName(node(), BstrToUtf8(name)));
  return S_OK;
}

// Attribute.

HRESULT AttributeObject::get_name(BSTR* name) {
  if (!name) return E_INVALIDARG;
  return ReturnUtf8(name, X(QualifiedName(node())));
}

HRESULT AttributeObject::get_value(VARIANT* value) { return NodeValue(value); }

HRESULT AttributeObject::put_value(VARIANT value) { return PutNodeValue(value); }

// Character data.

template <class I>
std::u16string CharacterDataObject<I>::Data() const {
  // xmlNodeGetContent allocates a copy that its caller has to free, so XmlText takes it over. The
  // string returned is independent of the node.
  XmlText content(xmlNodeGetContent(this->node()));
  return Utf8ToUtf16(content.view());
}

template <class I>
void CharacterDataObject<I>::SetData(std::u16string_view data) {
  // For text, CDATA and comment nodes libxml2 copies the content as it is, so "&" needs no
  // escaping.
  xmlNodeSetContent(this->node(), X(Utf16ToUtf8(data)));
}

template <class I>
HRESULT CharacterDataObject<I>::get_data(BSTR* data) {
  if (!data) return E_INVALIDARG;
  return ReturnText(data, Data());
}

template <class I>
HRESULT CharacterDataObject<I>::put_data(BSTR data) {
  SetData(BstrView(data));
  return S_OK;
}

// "a" followed by U+1F600 counts as 3, since the second character takes two UTF-16 units.
template <class I>
HRESULT CharacterDataObject<I>::get_length(LONG* length) {
  if (!length) return E_INVALIDARG;
  *length = static_cast<LONG>(Data().size());
  return S_OK;
}

template <class I>
HRESULT CharacterDataObject<I>::substringData(LONG offset, LONG count, BSTR* data) {
  if (!data) return E_INVALIDARG;
  std::u16string text = Data();
  // An offset equal to the length is allowed and gives an empty string. A count past the end is
  // cut short by substr: "hello" with offset 3 and count 10 gives "lo", while offset 6 is refused.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > text.size()) return E_INVALIDARG;
  return ReturnText(data, std::u16string_view(text).substr(offset, count));
}

template <class I>
HRESULT CharacterDataObject<I>::appendData(BSTR data) {
  SetData(Data().append(BstrView(data)));
  return S_OK;
}

template <class I>
HRESULT CharacterDataObject<I>::insertData(LONG offset, BSTR data) {
  std::u16string text = Data();
  // An offset equal to the length appends; "ac" with "b" at 1 becomes "abc".
  if (offset < 0 || static_cast<size_t>(offset) > text.size()) return E_INVALIDARG;
  SetData(text.insert(offset, BstrView(data)));
  return S_OK;
}

template <class I>
HRESULT CharacterDataObject<I>::deleteData(LONG offset, LONG count) {
  // A null BSTR is COM's empty string, so the range is replaced by nothing. The argument checks
  // are those of replaceData.
  return replaceData(offset, count, nullptr);
}

template <class I>
HRESULT CharacterDataObject<I>::replaceData(LONG offset, LONG count, BSTR data) {
  std::u16string text = Data();
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > text.size()) return E_INVALIDARG;
  // "abcdef" with offset 2, count 3 and "X" becomes "abXf". A count past the end stops at the end.
  SetData(text.replace(offset, count, BstrView(data)));
  return S_OK;
}

// Cuts the node in two and returns the right part: "hello" at 2 leaves "he" here and gives "llo".
// An offset equal to the length gives an empty right part.
template <class I>
HRESULT TextObjectBase<I>::splitText(LONG offset, IXMLDOMText** rightHandTextNode) {
  if (!rightHandTextNode) return E_INVALIDARG;
  std::u16string text = this->Data();
  if (offset < 0 || static_cast<size_t>(offset) > text.size()) return E_INVALIDARG;
  std::string right = Utf16ToUtf8(std::u16string_view(text).substr(offset));
  xmlNodePtr self = this->node();
  // The new node is of the same kind as this one, so a split CDATA section yields two CDATA
  // sections.
  xmlNodePtr split = self->type == XML_CDATA_SECTION_NODE
                         ? xmlNewCDataBlock(this->tree()->doc(), X(right), static_cast<int>(right.size()))
                         : xmlNewDocText(this->tree()->doc(), X(right));
  if (!split) throw std::bad_alloc();
  // Registered with the tree before the next steps, which can throw; if this node has no parent,
  // the new one stays an orphan.
  this->tree()->AddOrphan(split);
  this->SetData(std::u16string_view(text).substr(0, offset));
  // Goes directly after this node; a null next means the end. libxml2's own xmlAddNextSibling
  // would merge neighbouring text nodes and undo the split.
  if (self->parent) this->tree()->LinkBefore(self->parent, split, self->next);
  // Adopt takes over the wrapper's first reference and drops it on return; the query gives the
  // caller a reference of its own.
  win::ComPtr<IXMLDOMNode> wrapped = win::ComPtr<IXMLDOMNode>::Adopt(this->Wrap(split));
  return wrapped->QueryInterface(win::IID_IXMLDOMText, reinterpret_cast<void**>(rightHandTextNode));
}

// The template bodies are in this file alone, so each interface used with them needs its
// instantiation here or other files fail to link.
template class CharacterDataObject<IXMLDOMText>;
template class CharacterDataObject<IXMLDOMCDATASection>;
template class CharacterDataObject<IXMLDOMComment>;
template class TextObjectBase<IXMLDOMText>;
template class TextObjectBase<IXMLDOMCDATASection>;

// Processing instruction.

HRESULT ProcessingInstructionObject::get_target(BSTR* name) {
  if (!name) return E_INVALIDARG;
  // libxml2 keeps the target of a processing instruction as the node's name and its data as the
  // content.
  return ReturnUtf8(name, node()->name);
}

HRESULT ProcessingInstructionObject::get_data(BSTR* value) {
  if (!value) return E_INVALIDARG;
  return ReturnUtf8(value, node()->content);
}

HRESULT ProcessingInstructionObject::put_data(BSTR value) {
  xmlNodeSetContent(node(), X(BstrToUtf8(value)));
  return S_OK;
}

// Document type.

HRESULT DocumentTypeObject::get_name(BSTR* name) {
  if (!name) return E_INVALIDARG;
  return ReturnUtf8(name, node()->name);
}

HRESULT DocumentTypeObject::get_entities(IXMLDOMNamedNodeMap** entities) {
  if (!entities) return E_INVALIDARG;
  *entities = NamedNodeMapObject::ForEntities(owner(), tree(), node());
  return S_OK;
}

HRESULT DocumentTypeObject::get_notations(IXMLDOMNamedNodeMap** notations) {
  if (!notations) return E_INVALIDARG;
  *notations = NamedNodeMapObject::Empty(owner(), tree());
  return S_OK;
}

// Entity.

namespace {
HRESULT ReturnOptionalText(VARIANT* out, const xmlChar* text) {
  if (!out) return E_INVALIDARG;
  win::VariantInit(out);
  // A missing identifier is VT_NULL with S_OK, unlike a missing attribute, which returns S_FALSE.
  if (!text) {
    out->vt = win::VT_NULL;
    return S_OK;
  }
  return ReturnVariantText(out, text);
}
}  // namespace

HRESULT EntityObject::get_publicId(VARIANT* publicId) {
  // The cast holds because WrapNode makes an EntityObject only for XML_ENTITY_DECL nodes, which
  // are xmlEntity structures. ExternalID is the public identifier.
  return ReturnOptionalText(publicId, reinterpret_cast<xmlEntityPtr>(node())->ExternalID);
}

HRESULT EntityObject::get_systemId(VARIANT* systemId) {
  return ReturnOptionalText(systemId, reinterpret_cast<xmlEntityPtr>(node())->SystemID);
}

HRESULT EntityObject::get_notationName(BSTR* name) {
  if (!name) return E_INVALIDARG;
  auto* entity = reinterpret_cast<xmlEntityPtr>(node());
  // libxml2 keeps the notation of an unparsed entity as its content.
  bool unparsed = entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY;
  // For other entities the content is replacement text, not a notation, so null is passed instead.
  return ReturnUtf8(name, unparsed ? entity->content : nullptr);
}

}  // namespace platform::msxml
