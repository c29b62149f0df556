// Making facade objects over DOM interfaces, and the cast between kinds.

#include <string>

#include "xml/xmlCollectionsImpl.h"
#include "xml/xmlDocumentImpl.h"
#include "xml/xmlNodeKindsImpl.h"

qorXML::xmlNode* wrapNode(IXMLDOMNode* node) { return new xmlNodeImpl<qorXML::xmlNode, IXMLDOMNode>(node); }

IXMLDOMNode* nodeInterfaceOf(qorXML::xmlNode* node) {
  if (!node) return nullptr;
  IXMLDOMNode* iface = node->getInterface();
  if (iface) iface->AddRef();
  return iface;
}

void* queryNodeInterface(IXMLDOMNode* node, REFIID iid) {
  void* out = nullptr;
  if (!node || node->QueryInterface(iid, &out) != win::S_OK) return nullptr;
  return out;
}

qorXML::xmlNodeList* newNodeListObject(IXMLDOMNodeList* list) { return new xmlNodeListImpl(list); }
qorXML::xmlNamedNodeMap* newNamedNodeMapObject(IXMLDOMNamedNodeMap* map) { return new xmlNamedNodeMapImpl(map); }
qorXML::xmlParseError* newParseErrorObject(IXMLDOMParseError* error) { return new xmlParseErrorImpl(error); }
qorXML::xmlDocument* newDocumentObject(IXMLDOMDocument* document) { return new xmlDocumentImpl(document); }
qorXML::xmlElement* newElementObject(IXMLDOMElement* element) { return new xmlElementImpl(element); }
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
// it; the object takes its own reference and the query's goes.
template <class Interface, class Facade>
bool castVia(IXMLDOMNode* node, REFIID iid, Facade* (*make)(Interface*), void** out) {
  auto* iface = static_cast<Interface*>(queryNodeInterface(node, iid));
  if (!iface) return false;
  *out = make(iface);
  iface->Release();
  return true;
}

qorXML::xmlEntity* newEntityObject(IXMLDOMEntity* entity) { return new xmlEntityImpl(entity); }

}  // namespace

bool castNodeTo(int id, IXMLDOMNode* node, void** out) {
  switch (id) {
    case 1: return castVia(node, win::IID_IXMLDOMElement, newElementObject, out);
    case 2: return castVia(node, win::IID_IXMLDOMAttribute, newAttributeObject, out);
    case 3: return castVia(node, win::IID_IXMLDOMText, newTextObject, out);
    case 5: return castVia(node, win::IID_IXMLDOMCDATASection, newCDATASectionObject, out);
    case 6: return castVia(node, win::IID_IXMLDOMEntityReference, newEntityReferenceObject, out);
    case 7: return castVia(node, win::IID_IXMLDOMEntity, newEntityObject, out);
    case 8: return castVia(node, win::IID_IXMLDOMProcessingInstruction, newProcessingInstructionObject, out);
    case 9: return castVia(node, win::IID_IXMLDOMComment, newCommentObject, out);
    case 10: return castVia(node, win::IID_IXMLDOMDocument, newDocumentObject, out);
    case 11: return castVia(node, win::IID_IXMLDOMDocumentType, newDocumentTypeObject, out);
    case 12: return castVia(node, win::IID_IXMLDOMDocumentFragment, newDocumentFragmentObject, out);
    default: return false;
  }
}

namespace qorXML::detail {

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
