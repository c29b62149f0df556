/*
 * Node lists, attribute maps and parse errors are read here through the DOM interface that each
 * wrapper holds. Status forms make the DOM call and pass what it hands out to a helper that
 * converts, releases and maps the HRESULT. Value forms call the status form on a local and drop
 * the status, so 0, the empty text or an empty pointer can also mean failure. The small templates
 * at the top hold these two patterns for numbers and for nodes fetched by index.
 */
#include "xml/xmlCollectionsImpl.h"

using qorXML::QORString;
using qorXML::detail::BstrArg;
using qorXML::detail::BstrLookup;

namespace {

// Value form of a number, built on the status form. The parameter type int* picks the right
// overload, since a name such as length stands for both forms, and naming the facade class in the
// member pointer lets Facade be deduced while object is still the implementation.
template <class Object, class Facade>
int numberValue(Object* object, int (Facade::*status)(int*)) {
  // Stays 0 when the status form fails, because that form writes only on success.
  int r = 0;
  (static_cast<Facade*>(object)->*status)(&r);
  return r;
}

// Status form of a number. The DOM writes into a local LONG first, so the caller's place is
// untouched unless the answer is exactly S_OK, and out may be null when just the status is wanted.
template <class I>
int numberOf(I* iface, HRESULT (I::*get)(LONG*), int* out) {
  LONG value = 0;
  HRESULT hr = (iface->*get)(&value);
  if (hr == win::S_OK && out) *out = value;
  return qorXML::resultToStatus(hr);
}

// Value form of a lookup by index, with the overload chosen as in numberValue. receive gives the
// status form an empty place, and the pointer stays empty when no node is found.
template <class Object, class Facade>
qorXML::qi_ptr<qorXML::xmlNode> nodeValue(Object* object, int (Facade::*status)(int, qorXML::xmlNode**), int index) {
  qorXML::qi_ptr<qorXML::xmlNode> r;
  (static_cast<Facade*>(object)->*status)(index, r.receive());
  return r;
}

}  // namespace

// Node list.

int xmlNodeListImpl::length() { return numberValue(this, &qorXML::xmlNodeList::length); }
int xmlNodeListImpl::length(int* out) { return numberOf(m_iface, &IXMLDOMNodeList::get_length, out); }
qorXML::qi_ptr<qorXML::xmlNode> xmlNodeListImpl::item(int index) {
  return nodeValue(this, &qorXML::xmlNodeList::item, index);
}
int xmlNodeListImpl::item(int index, qorXML::xmlNode** out) {
  IXMLDOMNode* node = nullptr;
  // Indexes start at 0 and go to the DOM unchecked, so the DOM decides what a negative or too
  // large one answers. node starts as null so that nodeResult sees a defined value even if the
  // call fails early.
  HRESULT hr = m_iface->get_item(index, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}
qorXML::qi_ptr<qorXML::xmlNode> xmlNodeListImpl::nextNode() {
  qorXML::qi_ptr<qorXML::xmlNode> r;
  nextNode(r.receive());
  return r;
}
// The position belongs to the DOM's list, not to this wrapper. Code that walks the same list
// through another wrapper therefore moves it here too, and reset puts it back before the first
// node.
int xmlNodeListImpl::nextNode(qorXML::xmlNode** out) {
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->nextNode(&node);
  return qorXML::detail::nodeResult(hr, node, out);
}
int xmlNodeListImpl::reset() { return qorXML::resultToStatus(m_iface->reset()); }

// Attribute map.

int xmlNamedNodeMapImpl::length() { return numberValue(this, &qorXML::xmlNamedNodeMap::length); }
int xmlNamedNodeMapImpl::length(int* out) { return numberOf(m_iface, &IXMLDOMNamedNodeMap::get_length, out); }
int xmlNamedNodeMapImpl::getNamedItem(QORString name, qorXML::xmlNode** out) {
  // The DOM only reads the name while it searches, so the cheaper lookup copy is enough here.
  BstrLookup arg(name);
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->getNamedItem(arg, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}
qorXML::qi_ptr<qorXML::xmlNode> xmlNamedNodeMapImpl::item(int index) {
  return nodeValue(this, &qorXML::xmlNamedNodeMap::item, index);
}
int xmlNamedNodeMapImpl::item(int index, qorXML::xmlNode** out) {
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->get_item(index, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}
// An empty pointer covers both a missing name and a failed call; use the status form to tell them
// apart.
qorXML::qi_ptr<qorXML::xmlNode> xmlNamedNodeMapImpl::getNamedItem(QORString name) {
  qorXML::qi_ptr<qorXML::xmlNode> r;
  getNamedItem(name, r.receive());
  return r;
}
// The node taken out of the map goes to out, so the caller can keep it alive; with a null out it
// is released inside nodeResult.
int xmlNamedNodeMapImpl::removeNamedItem(QORString name, qorXML::xmlNode** out) {
  BstrArg arg(name);
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->removeNamedItem(arg, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}
int xmlNamedNodeMapImpl::removeQualifiedItem(QORString baseName, QORString namespaceURI, qorXML::xmlNode** out) {
  // The base name and the namespace URI travel as two separate strings: for a:id the name is id
  // and the URI is the one bound to the prefix a.
  BstrArg nameArg(baseName);
  BstrArg uriArg(namespaceURI);
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->removeQualifiedItem(nameArg, uriArg, &node);
  return qorXML::detail::nodeResult(hr, node, out);
}
int xmlNamedNodeMapImpl::setNamedItem(qorXML::xmlNode* newItem, qorXML::xmlNode** out) {
  // nodeInterfaceOf returns a counted reference, or null, which is passed on as null. It must be
  // held until the DOM has taken the item and released once afterwards, or the node would leak.
  IXMLDOMNode* item = nodeInterfaceOf(newItem);
  IXMLDOMNode* node = nullptr;
  HRESULT hr = m_iface->setNamedItem(item, &node);
  if (item) item->Release();
  return qorXML::detail::nodeResult(hr, node, out);
}
int xmlNamedNodeMapImpl::reset() { return qorXML::resultToStatus(m_iface->reset()); }

// Parse error.

int xmlParseErrorImpl::errorCode() { return numberValue(this, &qorXML::xmlParseError::errorCode); }
int xmlParseErrorImpl::errorCode(int* out) { return numberOf(m_iface, &IXMLDOMParseError::get_errorCode, out); }
int xmlParseErrorImpl::filepos() { return numberValue(this, &qorXML::xmlParseError::filepos); }
int xmlParseErrorImpl::filepos(int* out) { return numberOf(m_iface, &IXMLDOMParseError::get_filepos, out); }
int xmlParseErrorImpl::line() { return numberValue(this, &qorXML::xmlParseError::line); }
int xmlParseErrorImpl::line(int* out) { return numberOf(m_iface, &IXMLDOMParseError::get_line, out); }
int xmlParseErrorImpl::linepos() { return numberValue(this, &qorXML::xmlParseError::linepos); }
int xmlParseErrorImpl::linepos(int* out) { return numberOf(m_iface, &IXMLDOMParseError::get_linepos, out); }
QORString xmlParseErrorImpl::reason() {
  // Starts in the null state and becomes the empty text below if nothing was written, so callers
  // need no null check.
  QORString r;
  reason(&r);
  qorXML::detail::ensureText(r);
  return r;
}
int xmlParseErrorImpl::reason(QORString* out) {
  BSTR text = nullptr;
  HRESULT hr = m_iface->get_reason(&text);
  return qorXML::detail::textResult(hr, text, out);
}
QORString xmlParseErrorImpl::srcText() {
  QORString r;
  srcText(&r);
  qorXML::detail::ensureText(r);
  return r;
}
int xmlParseErrorImpl::srcText(QORString* out) {
  BSTR text = nullptr;
  HRESULT hr = m_iface->get_srcText(&text);
  return qorXML::detail::textResult(hr, text, out);
}
