/*
 * The document is driven here: it is created over a system DOM class, filled from a path, bytes or
 * text, extended with new nodes and saved. Creation calls follow one path: arguments become system
 * strings, the DOM makes the object, and a helper wraps it, releases the DOM's reference and maps
 * the HRESULT. New nodes belong to the document but have no place in its tree until the caller
 * inserts them; insertProcessingInstruction does both steps. The load calls share one rule for
 * success, and parseError tells what went wrong after a failed one.
 */
#include "xml/xmlDocumentImpl.h"

#include <cstring>
#include <limits>

#include "platform/com/Apartment.h"
#include "platform/com/SafeArray.h"
#include "xml/xmlNodeKindsImpl.h"

using qorXML::QORString;
using qorXML::detail::BstrArg;
using qorXML::detail::BstrLookup;
using qorXML::detail::VariantArg;

namespace {

// Load and parse answer with a result and a success flag.
int loadStatus(HRESULT hr, VARIANT_BOOL success) {
  // A parse can fail without a failing HRESULT, so S_OK alone is not enough: S_OK with
  // VARIANT_FALSE gives xmlFailure. Any other result, S_FALSE included, is mapped by its HRESULT
  // and the flag is ignored.
  if (hr == win::S_OK) return success != win::VARIANT_FALSE ? qorXML::xmlSuccess : qorXML::xmlFailure;
  return qorXML::resultToStatus(hr);
}

// Writes a new object of the kind's class over what the DOM made.
template <class Interface, class Facade>
int made(HRESULT hr, Interface* iface, Facade* (*make)(Interface*), Facade** out) {
  // make adds its own reference, so the DOM's one is dropped on the next line in every case, also
  // when out is null. With S_FALSE or a null iface nothing is written and the caller's place keeps
  // its value.
  if (hr == win::S_OK && iface && out) *out = make(iface);
  if (iface) iface->Release();
  return qorXML::resultToStatus(hr);
}

}  // namespace

namespace qorXML {

// The second class is tried only when the first gives an empty pointer. The HRESULT of either
// attempt is not passed on; the form with a class id reports it.
qi_ptr<xmlDocument> createDocument() {
  qi_ptr<xmlDocument> document = createDocument(win::CLSID_DOMDocument40);
  return document ? document : createDocument(win::CLSID_DOMDocument30);
}

qi_ptr<xmlDocument> createDocument(const CLSID& documentClass, HRESULT* result) {
  void* created = nullptr;
  HRESULT hr = win::CoCreateInstance(documentClass, nullptr, win::CLSCTX_INPROC_SERVER, win::IID_IXMLDOMDocument2,
                                     &created);
  // Written before the checks, so the caller learns the HRESULT on failure as well as on success.
  if (result) *result = hr;
  auto* document = static_cast<IXMLDOMDocument2*>(created);
  // Going on needs both a success code and a pointer. The empty return is what makes the form
  // without arguments try its next class.
  if (win::FAILED(hr) || !document) {
    if (document) document->Release();
    return {};
  }
  qi_ptr<xmlDocument> made;
  // attach takes over the reference the new object was born with. The facade object holds the DOM
  // document by a reference of its own, so the one from CoCreateInstance is released right after.
  made.attach(newDocumentObject(document));
  document->Release();
  return made;
}

}  // namespace qorXML

// A document without a DOCTYPE has nothing to hand out, so *out stays as it was; check the status
// before using it.
int xmlDocumentImpl::doctype(qorXML::xmlDocumentType** out) {
  IXMLDOMDocumentType* type = nullptr;
  HRESULT hr = m_iface->get_doctype(&type);
  return made(hr, type, newDocumentTypeObject, out);
}

qorXML::qi_ptr<qorXML::xmlElement> xmlDocumentImpl::documentElement() {
  qorXML::qi_ptr<qorXML::xmlElement> r;
  // An empty document has no root, so the result can be an empty pointer without anything having
  // gone wrong.
  documentElement(r.receive());
  return r;
}

int xmlDocumentImpl::documentElement(qorXML::xmlElement** out) {
  IXMLDOMElement* element = nullptr;
  HRESULT hr = m_iface->get_documentElement(&element);
  return made(hr, element, newElementObject, out);
}

int xmlDocumentImpl::putref_documentElement(qorXML::xmlElement* element) {
  // The call needs the element interface, but the facade gives out the node interface, hence the
  // query. Both steps give counted references: the node's can go as soon as the query is done, the
  // element's only after the DOM has taken it.
  IXMLDOMNode* node = nodeInterfaceOf(element);
  auto* asElement = static_cast<IXMLDOMElement*>(queryNodeInterface(node, win::IID_IXMLDOMElement));
  if (node) node->Release();
  HRESULT hr = m_iface->putref_documentElement(asElement);
  if (asElement) asElement->Release();
  return qorXML::resultToStatus(hr);
}

qorXML::qi_ptr<qorXML::xmlParseError> xmlDocumentImpl::parseError() {
  qorXML::qi_ptr<qorXML::xmlParseError> r;
  parseError(r.receive());
  return r;
}

// The object describes the latest parse, so ask for it after load, loadBytes or loadXML has failed
// and before the next one runs.
int xmlDocumentImpl::parseError(qorXML::xmlParseError** out) {
  IXMLDOMParseError* error = nullptr;
  HRESULT hr = m_iface->get_parseError(&error);
  return made(hr, error, newParseErrorObject, out);
}

int xmlDocumentImpl::preserveWhiteSpace(bool* out) {
  VARIANT_BOOL value = win::VARIANT_FALSE;
  HRESULT hr = m_iface->get_preserveWhiteSpace(&value);
  return qorXML::detail::boolResult(hr, value, out);
}

int xmlDocumentImpl::put_preserveWhiteSpace(bool preserve) {
  // The DOM's true is -1 and not 1, so the flag is converted and not just cast.
  return qorXML::resultToStatus(m_iface->put_preserveWhiteSpace(qorXML::detail::toVariantBool(preserve)));
}

int xmlDocumentImpl::validateOnParse(bool* out) {
  VARIANT_BOOL value = win::VARIANT_FALSE;
  HRESULT hr = m_iface->get_validateOnParse(&value);
  return qorXML::detail::boolResult(hr, value, out);
}

// The DOM looks at this setting while it parses. It has to be set before a load and does not check
// a tree that is already there.
int xmlDocumentImpl::put_validateOnParse(bool validate) {
  return qorXML::resultToStatus(m_iface->put_validateOnParse(qorXML::detail::toVariantBool(validate)));
}

int xmlDocumentImpl::createCDATASection(QORString data, qorXML::xmlCDATASection** out) {
  // If the copy cannot be made this throws before the DOM is called, so no half-made node is left
  // behind. The other creation methods rely on the same order.
  BstrArg arg(data);
  IXMLDOMCDATASection* cdata = nullptr;
  HRESULT hr = m_iface->createCDATASection(arg, &cdata);
  return made(hr, cdata, newCDATASectionObject, out);
}

qorXML::qi_ptr<qorXML::xmlAttribute> xmlDocumentImpl::createAttribute(QORString name) {
  qorXML::qi_ptr<qorXML::xmlAttribute> r;
  createAttribute(name, r.receive());
  return r;
}

int xmlDocumentImpl::createAttribute(QORString name, qorXML::xmlAttribute** out) {
  BstrArg arg(name);
  IXMLDOMAttribute* attribute = nullptr;
  HRESULT hr = m_iface->createAttribute(arg, &attribute);
  return made(hr, attribute, newAttributeObject, out);
}

int xmlDocumentImpl::createComment(QORString data, qorXML::xmlComment** out) {
  BstrArg arg(data);
  IXMLDOMComment* comment = nullptr;
  HRESULT hr = m_iface->createComment(arg, &comment);
  return made(hr, comment, newCommentObject, out);
}

// A fragment is a container without a place in the tree: when it is inserted, its children move to
// the new place and the fragment is left empty.
int xmlDocumentImpl::createDocumentFragment(qorXML::xmlDocumentFragment** out) {
  IXMLDOMDocumentFragment* fragment = nullptr;
  HRESULT hr = m_iface->createDocumentFragment(&fragment);
  return made(hr, fragment, newDocumentFragmentObject, out);
}

qorXML::qi_ptr<qorXML::xmlElement> xmlDocumentImpl::createElement(QORString tagName) {
  qorXML::qi_ptr<qorXML::xmlElement> r;
  createElement(tagName, r.receive());
  return r;
}

int xmlDocumentImpl::createElement(QORString tagName, qorXML::xmlElement** out) {
  BstrArg arg(tagName);
  IXMLDOMElement* element = nullptr;
  HRESULT hr = m_iface->createElement(arg, &element);
  return made(hr, element, newElementObject, out);
}

int xmlDocumentImpl::createEntityReference(QORString name, qorXML::xmlEntityReference** out) {
  BstrArg arg(name);
  IXMLDOMEntityReference* reference = nullptr;
  HRESULT hr = m_iface->createEntityReference(arg, &reference);
  return made(hr, reference, newEntityReferenceObject, out);
}

qorXML::qi_ptr<qorXML::xmlNode> xmlDocumentImpl::createNode(int type, QORString name, QORString namespaceURI) {
  qorXML::qi_ptr<qorXML::xmlNode> r;
  createNode(type, name, namespaceURI, r.receive());
  return r;
}

int xmlDocumentImpl::createNode(int type, QORString name, QORString namespaceURI, qorXML::xmlNode** out) {
  // The facade numbers node kinds in its own way, so the type is translated before it goes to the
  // DOM. Passing a facade value such as 0 or 10 straight through would ask for the wrong kind.
  VariantArg domType(qorXML::toDomNodeType(type));
  BstrArg nameArg(name);
  BstrArg uriArg(namespaceURI);
  IXMLDOMNode* node = nullptr;
  // This is the creation call that takes a namespace; createElement and createAttribute have no
  // parameter for one.
  HRESULT hr = m_iface->createNode(domType.get(), nameArg, uriArg, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}

qorXML::qi_ptr<qorXML::xmlProcessingInstruction> xmlDocumentImpl::createProcessingInstruction(QORString target,
                                                                                              QORString data) {
  qorXML::qi_ptr<qorXML::xmlProcessingInstruction> r;
  createProcessingInstruction(target, data, r.receive());
  return r;
}

int xmlDocumentImpl::createProcessingInstruction(QORString target, QORString data,
                                                 qorXML::xmlProcessingInstruction** out) {
  BstrArg targetArg(target);
  BstrArg dataArg(data);
  IXMLDOMProcessingInstruction* pi = nullptr;
  HRESULT hr = m_iface->createProcessingInstruction(targetArg, dataArg, &pi);
  return made(hr, pi, newProcessingInstructionObject, out);
}

int xmlDocumentImpl::insertProcessingInstruction(QORString target, QORString data) {
  qorXML::qi_ptr<qorXML::xmlProcessingInstruction> pi;
  int status = createProcessingInstruction(target, data, pi.receive());
  // Without an instruction there is nothing to insert, so the status of the creation is returned
  // and the tree is unchanged.
  if (status != qorXML::xmlSuccess) return status;
  // Read before the insertion, while the first child is still the old one; it is empty for an
  // empty document.
  qorXML::qi_ptr<qorXML::xmlNode> first = firstChild();
  // The XML declaration must open the document whatever comes first;
  // after a comment it would make a file that parsers reject. Other
  // instructions go before a leading root element, else at the end.
  qorXML::qi_ptr<qorXML::xmlNode> reference;
  // With a comment followed by the root, the target xml goes before the comment. Any other target
  // finds that the first child is no element, so the inner cast gives an empty pointer, and an
  // empty reference makes insertBefore append after the root. If the root comes first, the cast
  // succeeds and the instruction goes before it.
  if (target.Compare(u"xml") == 0)
    reference = first;
  else if (first)
    reference = qorXML::qi_ptr<qorXML::xmlNode>(qorXML::qi_ptr<qorXML::xmlElement>(first.get()).get());
  // Receives the extra reference that insertBefore hands out and releases it at the end of the
  // scope.
  qorXML::qi_ptr<qorXML::xmlNode> inserted;
  insertBefore(pi.get(), reference.get(), inserted.receive());
  return qorXML::xmlSuccess;
}

int xmlDocumentImpl::createTextNode(QORString data, qorXML::xmlText** out) {
  BstrArg arg(data);
  IXMLDOMText* text = nullptr;
  HRESULT hr = m_iface->createTextNode(arg, &text);
  return made(hr, text, newTextObject, out);
}

qorXML::qi_ptr<qorXML::xmlNodeList> xmlDocumentImpl::getElementsByTagName(QORString tagName) {
  qorXML::qi_ptr<qorXML::xmlNodeList> r;
  getElementsByTagName(tagName, r.receive());
  return r;
}

int xmlDocumentImpl::getElementsByTagName(QORString tagName, qorXML::xmlNodeList** out) {
  // A tag name is only read for the search, so the lookup copy will do; text that becomes part of
  // a new node goes through BstrArg.
  BstrLookup arg(tagName);
  IXMLDOMNodeList* list = nullptr;
  HRESULT hr = m_iface->getElementsByTagName(arg, &list);
  return qorXML::detail::nodeListResult(hr, list, out);
}

// Matches attributes that a DTD or schema declares as IDs. An attribute that merely has the name
// id is not found this way.
int xmlDocumentImpl::nodeFromID(QORString id, qorXML::xmlNode** out) {
  BstrLookup arg(id);
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->nodeFromID(arg, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}

int xmlDocumentImpl::load(QORString source) {
  // The source is a location such as a path or URL, and the DOM opens it itself. XML text goes to
  // loadXML instead.
  VariantArg arg(source);
  VARIANT_BOOL success = win::VARIANT_FALSE;
  HRESULT hr = m_iface->load(arg.get(), &success);
  return loadStatus(hr, success);
}

int xmlDocumentImpl::loadBytes(const void* data, size_t size) {
  // Null data is accepted only together with size 0. The upper limit guards the cast below: a
  // ULONG has 32 bits, so 4294967296 bytes would be cut to 0 and load as an empty array.
  if ((!data && size != 0) || size > std::numeric_limits<ULONG>::max()) return qorXML::xmlInvalid;
  SAFEARRAY* array = win::SafeArrayCreateVector(win::VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) return qorXML::xmlFailure;
  void* bytes = nullptr;
  // An empty array has nothing to copy, so it is not locked at all. The lock must end right after
  // the copy, because SafeArrayDestroy refuses an array that is still locked.
  if (size != 0 && win::SUCCEEDED(win::SafeArrayAccessData(array, &bytes))) {
    std::memcpy(bytes, data, size);
    win::SafeArrayUnaccessData(array);
  }
  // A plain VARIANT that only borrows the array. It is not cleared, since clearing would free the
  // array and SafeArrayDestroy below would then free it a second time.
  VARIANT arg{};
  arg.vt = win::VT_ARRAY | win::VT_UI1;
  arg.parray = array;
  VARIANT_BOOL success = win::VARIANT_FALSE;
  HRESULT hr = m_iface->load(arg, &success);
  // Done before the status is worked out, so the array is freed whether the load succeeds or
  // fails.
  win::SafeArrayDestroy(array);
  return loadStatus(hr, success);
}

// The text is already UTF-16 in the system string, so no bytes have to be decoded here, unlike in
// loadBytes.
int xmlDocumentImpl::loadXML(QORString xml) {
  BstrArg arg(xml);
  VARIANT_BOOL success = win::VARIANT_FALSE;
  HRESULT hr = m_iface->loadXML(arg, &success);
  return loadStatus(hr, success);
}

int xmlDocumentImpl::save(QORString destination) {
  // The DOM takes the destination as a variant because it accepts more than file names; this form
  // passes a string. The variant is cleared after the status has been computed.
  VariantArg arg(destination);
  return qorXML::resultToStatus(m_iface->save(arg.get()));
}
