// Making facade objects over DOM interfaces, and the cast between kinds.

#include <string>

#include "xml/xmlCollectionsImpl.h"
#include "xml/xmlDocumentImpl.h"
#include "xml/xmlNodeKindsImpl.h"

// Without the adopt tag, the reference the caller holds stays the caller's to release.
qorXML::xmlNode* wrapNode(IXMLDOMNode* node) { return new xmlNodeImpl<qorXML::xmlNode, IXMLDOMNode>(node); }

// The object takes over the caller's reference, so the caller must not release the node
// afterwards. nodeResult relies on this to pass on the reference a DOM call returned.
qorXML::xmlNode* adoptNode(IXMLDOMNode* node) {
  return new xmlNodeImpl<qorXML::xmlNode, IXMLDOMNode>(node, qorXML::detail::AdoptReference{});
}

// Hands out an extra reference that the caller must release. The result is null for a null node
// and for one without an interface.
IXMLDOMNode* nodeInterfaceOf(qorXML::xmlNode* node) {
  if (!node) return nullptr;
  IXMLDOMNode* iface = node->getInterface();
  if (iface) iface->AddRef();
  return iface;
}

// The pointer comes with the reference QueryInterface added; whoever receives it must release or
// adopt it. Null means there is no node or it does not offer the interface.
void* queryNodeInterface(IXMLDOMNode* node, REFIID iid) {
  void* out = nullptr;
  if (!node || node->QueryInterface(iid, &out) != win::S_OK) return nullptr;
  return out;
}

// These makers leave the argument's reference with the caller: nodeListResult and
// namedNodeMapResult release theirs right after the call, so the new object has to hold one of its
// own.
qorXML::xmlNodeList* newNodeListObject(IXMLDOMNodeList* list) { return new xmlNodeListImpl(list); }
qorXML::xmlNamedNodeMap* newNamedNodeMapObject(IXMLDOMNamedNodeMap* map) { return new xmlNamedNodeMapImpl(map); }
qorXML::xmlParseError* newParseErrorObject(IXMLDOMParseError* error) { return new xmlParseErrorImpl(error); }
qorXML::xmlDocument* newDocumentObject(IXMLDOMDocument* document) { return new xmlDocumentImpl(document); }
qorXML::xmlElement* newElementObject(IXMLDOMElement* element) { return new xmlElementImpl(element); }
// The counterpart of newElementObject for an element that already carries a reference to give
// away, as the one appendChildElementUtf8 gets from a direct write.
qorXML::xmlElement* adoptElementObject(IXMLDOMElement* element) {
  return new xmlElementImpl(element, qorXML::detail::AdoptReference{});
}
qorXML::xmlAttribute* newAttributeObject(IXMLDOMAttribute* attribute) { return new xmlAttributeImpl(attribute); }
qorXML::xmlText* newTextObject(IXMLDOMText* text) { return new xmlTextImpl<qorXML::xmlText, IXMLDOMText>(text); }
qorXML::xmlCDATASection* newCDATASectionObject(IXMLDOMCDATASection* cdata) { return new xmlCDATASectionImpl(cdata); }
qorXML::xmlComment* newCommentObject(IXMLDOMComment* comment) { return new xmlCommentImpl(comment); }
qorXML::xmlProcessingInstruction* newProcessingInstructionObject(IXMLDOMProcessingInstruction* pi) {
  return new xmlProcessingInstructionImpl(pi);
}
qorXML::xmlDocumentType* newDocumentTypeObject(IXMLDOMDocumentType* type) { return new xmlDocumentTypeImpl(type); }
qorXML::xmlDocumentFragment* newDocumentFragmentObject(IXMLDOMDocumentFragment* fragment) {
  return new xmlDocumentFragmentImpl(fragment);
}
qorXML::xmlEntityReference* newEntityReferenceObject(IXMLDOMEntityReference* reference) {
  return new xmlEntityReferenceImpl(reference);
}

namespace {

// Asks the node for the kind's interface and makes the kind's object over
// it, which keeps the query's reference.
template <class Facade, class Impl, class Interface>
bool castVia(IXMLDOMNode* node, REFIID iid, void** out) {
  auto* iface = static_cast<Interface*>(queryNodeInterface(node, iid));
  if (!iface) return false;
  // Converted to the facade type before it goes into the untyped slot: qi_ptr reads that slot as a
  // pointer to the facade, and the address of a base can differ from that of the implementation.
  Facade* object = new Impl(iface, qorXML::detail::AdoptReference{});
  *out = object;
  return true;
}

}  // namespace

// The ids are the cast's own numbers, neither DOM node types nor xmlNodeType values: CDATA is 5
// here, 4 in the DOM and 3 in xmlNodeType. In each case the interface type and the IID must name
// the same interface, because castVia casts the untyped query result without a check.
bool castNodeTo(int id, IXMLDOMNode* node, void** out) {
  switch (id) {
    case 1: return castVia<qorXML::xmlElement, xmlElementImpl, IXMLDOMElement>(node, win::IID_IXMLDOMElement, out);
    case 2:
      return castVia<qorXML::xmlAttribute, xmlAttributeImpl, IXMLDOMAttribute>(node, win::IID_IXMLDOMAttribute, out);
    case 3:
      return castVia<qorXML::xmlText, xmlTextImpl<qorXML::xmlText, IXMLDOMText>, IXMLDOMText>(node, win::IID_IXMLDOMText,
                                                                                              out);
    case 5:
      return castVia<qorXML::xmlCDATASection, xmlCDATASectionImpl, IXMLDOMCDATASection>(
          node, win::IID_IXMLDOMCDATASection, out);
    case 6:
      return castVia<qorXML::xmlEntityReference, xmlEntityReferenceImpl, IXMLDOMEntityReference>(
          node, win::IID_IXMLDOMEntityReference, out);
    case 7: return castVia<qorXML::xmlEntity, xmlEntityImpl, IXMLDOMEntity>(node, win::IID_IXMLDOMEntity, out);
    case 8:
      return castVia<qorXML::xmlProcessingInstruction, xmlProcessingInstructionImpl, IXMLDOMProcessingInstruction>(
          node, win::IID_IXMLDOMProcessingInstruction, out);
    case 9: return castVia<qorXML::xmlComment, xmlCommentImpl, IXMLDOMComment>(node, win::IID_IXMLDOMComment, out);
    case 10: return castVia<qorXML::xmlDocument, xmlDocumentImpl, IXMLDOMDocument>(node, win::IID_IXMLDOMDocument, out);
    case 11:
      return castVia<qorXML::xmlDocumentType, xmlDocumentTypeImpl, IXMLDOMDocumentType>(
          node, win::IID_IXMLDOMDocumentType, out);
    case 12:
      return castVia<qorXML::xmlDocumentFragment, xmlDocumentFragmentImpl, IXMLDOMDocumentFragment>(
          node, win::IID_IXMLDOMDocumentFragment, out);
    // *out stays untouched, so a qi_ptr that asked for the cast stays empty.
    default: return false;
  }
}

namespace qorXML::detail {

// Makes each run of CR, LF, tab and blank one blank and drops a leading run; a trailing run still
// leaves one blank. " a\t\r\nb " becomes "a b ": the first blank meets an empty result, the tab
// adds a blank, CR and LF find it there already, and the last blank follows b.
QORString foldWhiteSpace(QORString text) {
  std::u16string built;
  const WCHAR* p = text.WideText();
  for (int i = 0, n = text.Length(); i < n; ++i) {
    WCHAR c = p[i];
    if (c == 0x0D || c == 0x0A || c == 0x09 || c == 0x20) {
      if (built.empty() || built.back() == 0x20) continue;
      built += u' ';
    } else {
      built += c;
    }
  }
  QORString out;
  out.Assign(built.c_str());
  return out;
}

}  // namespace qorXML::detail
