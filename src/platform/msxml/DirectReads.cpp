#include "platform/msxml/DirectReads.h"

#include "platform/msxml/NodeKinds.h"
#include "platform/msxml/TextConversion.h"

namespace platform::msxml {

namespace {

bool IsAsciiName(std::u16string_view name) {
  for (char16_t c : name)
    if (c == 0 || c >= 0x80) return false;
  return true;
}

// Takes the bytes of `text` off the front of `rest`; false when they differ.
bool TakeAscii(const xmlChar* text, std::u16string_view& rest) {
  if (!text) return true;
  for (; *text; ++text) {
    if (rest.empty() || rest.front() != *text) return false;
    rest.remove_prefix(1);
  }
  return true;
}

// Whether the element's nodeName ("prefix:name" when its namespace has a
// prefix) is `name`. An ASCII name is compared with the UTF-8 bytes as they
// are: any other byte stands for a unit that is not ASCII.
bool NameIs(xmlNodePtr element, std::u16string_view name, bool ascii) {
  if (!ascii) return Utf8ToUtf16(QualifiedName(element)) == name;
  std::u16string_view rest = name;
  if (element->ns && element->ns->prefix) {
    if (!TakeAscii(element->ns->prefix, rest) || rest.empty() || rest.front() != u':') return false;
    rest.remove_prefix(1);
  }
  return TakeAscii(element->name, rest) && rest.empty();
}

// The first element named `name` from `node` on among its siblings.
xmlNodePtr ElementFrom(xmlNodePtr node, std::u16string_view name) {
  const bool ascii = IsAsciiName(name);
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (ascii && !node->ns && node->name) {
      // The common case, compared in place: an ASCII name has no zero unit,
      // so the element's name ends where they differ at the latest.
      const xmlChar* own = node->name;
      size_t i = 0;
      while (i < name.size() && own[i] == name[i]) ++i;
      if (i == name.size() && own[i] == 0) return node;
      continue;
    }
    if (NameIs(node, name, ascii)) return node;
  }
  return nullptr;
}

ElementLookup FindFrom(const NodeBase& base, xmlNodePtr node, std::u16string_view name, IXMLDOMElement** found) {
  node = ElementFrom(node, name);
  if (!node) return ElementLookup::kNone;
  *found = new ElementObject(base.owner(), base.tree(), node);
  return ElementLookup::kFound;
}

}  // namespace

ElementLookup FindChildElement(IXMLDOMNode* parent, std::u16string_view name, IXMLDOMElement** found) {
  const NodeBase* base = NodeBase::From(parent);
  if (!base) return ElementLookup::kOtherDom;
  *found = nullptr;
  // The kinds whose children the DOM does not show have none here either.
  if (IsLeafKind(base->node())) return ElementLookup::kNone;
  return FindFrom(*base, base->node()->children, name, found);
}

ElementLookup FindNextSiblingElement(IXMLDOMNode* node, std::u16string_view name, IXMLDOMElement** found) {
  const NodeBase* base = NodeBase::From(node);
  if (!base) return ElementLookup::kOtherDom;
  *found = nullptr;
  const xmlNodePtr n = base->node();
  // Attributes and entity declarations have no siblings in the DOM.
  if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_ENTITY_DECL) return ElementLookup::kNone;
  return FindFrom(*base, n->next, name, found);
}

bool ReadChildText(IXMLDOMNode* parent, std::u16string_view name, bool* found, std::string_view* text,
                   std::string& scratch) {
  const NodeBase* base = NodeBase::From(parent);
  if (!base) return false;
  const xmlNodePtr child = IsLeafKind(base->node()) ? nullptr : ElementFrom(base->node()->children, name);
  *found = child != nullptr;
  if (child) *text = DomText(child, scratch);
  return true;
}

bool ReadNodeName(IXMLDOMNode* node, std::string_view* name, std::string& scratch) {
  const NodeBase* base = NodeBase::From(node);
  if (!base) return false;
  *name = DomName(base->node(), scratch);
  return true;
}

bool ReadText(IXMLDOMNode* node, std::string_view* text, std::string& scratch) {
  const NodeBase* base = NodeBase::From(node);
  if (!base) return false;
  *text = DomText(base->node(), scratch);
  return true;
}

bool ReadAttribute(IXMLDOMNode* element, std::u16string_view name, bool* found, std::string_view* value,
                   std::string& scratch) {
  const NodeBase* base = NodeBase::From(element);
  if (!base || base->node()->type != XML_ELEMENT_NODE) return false;
  *found = AttributeValue(base->node(), name, value, scratch);
  return true;
}

bool ReadAttributes(IXMLDOMNode* node, const std::function<void(std::string_view name, std::string_view value)>& visit) {
  const NodeBase* base = NodeBase::From(node);
  if (!base) return false;
  if (base->node()->type != XML_ELEMENT_NODE) return true;
  std::string nameScratch;
  std::string textScratch;
  for (xmlAttrPtr a = base->node()->properties; a; a = a->next) {
    const auto attribute = reinterpret_cast<xmlNodePtr>(a);
    const std::string_view name = DomName(attribute, nameScratch);
    visit(name, DomText(attribute, textScratch));
  }
  return true;
}

}  // namespace platform::msxml
