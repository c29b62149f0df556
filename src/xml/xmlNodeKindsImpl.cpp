/*
 * Implements what elements, attributes, processing instructions, document types and entities add
 * to the common node operations. Getters call the kind's own DOM interface through m_iface and
 * pass the HRESULT and the raw value to the shared result helpers. Value forms mostly run the
 * status form and then make sure a text comes back. Setting an attribute by name first tries a
 * direct write into the tree and uses COM only when the DOM is another one.
 */
#include "xml/xmlNodeKindsImpl.h"

#include <string>

#include "platform/msxml/DirectWrites.h"

using qorXML::QORString;
using qorXML::detail::BstrArg;
using qorXML::detail::BstrLookup;
using qorXML::detail::ensureText;
using qorXML::detail::VariantArg;

namespace {

template <class I>
int textOf(I* iface, HRESULT (I::*get)(BSTR*), QORString* out) {
  BSTR value = nullptr;
  HRESULT hr = (iface->*get)(&value);
  return qorXML::detail::textResult(hr, value, out);
}

// For properties the DOM hands out as a VARIANT, such as an attribute's value. VariantInit gives
// the helper a valid variant even when the getter fails.
template <class I>
int variantTextOf(I* iface, HRESULT (I::*get)(VARIANT*), QORString* out) {
  VARIANT value;
  win::VariantInit(&value);
  HRESULT hr = (iface->*get)(&value);
  return qorXML::detail::variantTextResult(hr, value, out);
}

// Facade is deduced from the member pointer, and the QORString* parameter picks the status form
// out of the overloaded name. The call is virtual, and ensureText keeps a failed read from
// returning the null state.
template <class Object, class Facade>
QORString textValueOf(Object* object, int (Facade::*status)(QORString*)) {
  QORString r;
  (static_cast<Facade*>(object)->*status)(&r);
  ensureText(r);
  return r;
}

}  // namespace

// Element.

int xmlElementImpl::selectElementText(QORString expression, QORString* out) {
  // Reads the text of the first match, provided it is an element. A query that gives anything but
  // S_OK returns its mapped status, and a match of another kind gives xmlSuccess; both leave out
  // untouched, so a caller should preset it.
  BstrLookup arg(expression);
  IXMLDOMNode* selected = nullptr;
  HRESULT hr = m_iface->selectSingleNode(arg, &selected);
  if (hr != win::S_OK) {
    if (selected) selected->Release();
    return qorXML::resultToStatus(hr);
  }
  // The element interface comes with its own reference, so `selected` can be released at once and
  // only `element` has to last until get_text is done.
  auto* element = static_cast<IXMLDOMElement*>(queryNodeInterface(selected, win::IID_IXMLDOMElement));
  if (selected) selected->Release();
  if (!element) return qorXML::xmlSuccess;  // an attribute or text: nothing to read
  BSTR text = nullptr;
  hr = element->get_text(&text);
  element->Release();
  return qorXML::detail::textResult(hr, text, out);
}

// Does not go through the status form. The result is "" from the start, so a failed query and a
// match that is not an element both return empty text.
QORString xmlElementImpl::selectElementText(QORString expression) {
  QORString r;
  r.AssignNarrow("");
  BstrLookup arg(expression);
  IXMLDOMNode* selected = nullptr;
  HRESULT hr = m_iface->selectSingleNode(arg, &selected);
  if (hr != win::S_OK) {
    if (selected) selected->Release();
    return r;
  }
  auto* element = static_cast<IXMLDOMElement*>(queryNodeInterface(selected, win::IID_IXMLDOMElement));
  if (selected) selected->Release();
  if (!element) return r;
  BSTR text = nullptr;
  hr = element->get_text(&text);
  element->Release();
  qorXML::detail::textResult(hr, text, &r);
  return r;
}

QORString xmlElementImpl::tagName() { return textValueOf(this, &qorXML::xmlElement::tagName); }
int xmlElementImpl::tagName(QORString* out) { return textOf(m_iface, &IXMLDOMElement::get_tagName, out); }

// Drops the status, so the returned text alone does not tell why a read gave nothing. Callers that
// need to know use the int form, which shares readAttribute.
QORString xmlElementImpl::getAttribute(QORString name) {
  QORString r;
  readAttribute(name, &r);
  ensureText(r);
  return r;
}

int xmlElementImpl::getAttribute(QORString name, QORString* out) { return readAttribute(name, out); }

int xmlElementImpl::readAttribute(const QORString& name, QORString* out) {
  BstrLookup arg(name);
  VARIANT value;
  // The variant is set up first because it goes to variantTextResult on failure as well.
  win::VariantInit(&value);
  HRESULT hr = m_iface->getAttribute(arg, &value);
  return qorXML::detail::variantTextResult(hr, value, out);
}

qorXML::qi_ptr<qorXML::xmlAttribute> xmlElementImpl::getAttributeNode(QORString name) {
  qorXML::qi_ptr<qorXML::xmlAttribute> r;
  getAttributeNode(name, r.receive());
  return r;
}

int xmlElementImpl::getAttributeNode(QORString name, qorXML::xmlAttribute** out) {
  BstrLookup arg(name);
  IXMLDOMAttribute* attribute = nullptr;
  HRESULT hr = m_iface->getAttributeNode(arg, &attribute);
  // The facade object takes its own reference, so the DOM's is released afterwards whether or not
  // an object was made. Without S_OK and an attribute, *out is not written.
  if (hr == win::S_OK && attribute && out) *out = newAttributeObject(attribute);
  if (attribute) attribute->Release();
  return qorXML::resultToStatus(hr);
}

qorXML::qi_ptr<qorXML::xmlNodeList> xmlElementImpl::getElementsByTagName(QORString name) {
  qorXML::qi_ptr<qorXML::xmlNodeList> r;
  getElementsByTagName(name, r.receive());
  return r;
}

int xmlElementImpl::getElementsByTagName(QORString name, qorXML::xmlNodeList** out) {
  BstrLookup arg(name);
  IXMLDOMNodeList* list = nullptr;
  HRESULT hr = m_iface->getElementsByTagName(arg, &list);
  return qorXML::detail::nodeListResult(hr, list, out);
}

int xmlElementImpl::removeAttribute(QORString name) {
  BstrArg arg(name);
  return qorXML::resultToStatus(m_iface->removeAttribute(arg));
}

// Gives xmlFailure for any argument, without touching the attribute or the out pointer, as
// removeAttributeNode does. Attributes are set by name through setAttribute and removed through
// removeAttribute.
int xmlElementImpl::setAttributeNode(qorXML::xmlAttribute*, qorXML::xmlAttribute**) { return qorXML::xmlFailure; }

// The direct route writes the number as decimal text, so 42 is stored as "42". The COM route
// passes the int in a variant and leaves the conversion to the DOM.
int xmlElementImpl::setAttribute(QORString name, int value) {
  // Over the system's DOM the attribute is set in the tree directly.
  switch (platform::msxml::SetAttributeText(m_iface, qorXML::detail::utf8Argument(name.WideText()),
                                            std::to_string(value))) {
    case platform::msxml::DirectWrite::kDone: return qorXML::xmlSuccess;
    // A refusal is final: it becomes xmlInvalid and the COM route is not tried. appendChildElement
    // reports its refusals as xmlFailure instead.
    case platform::msxml::DirectWrite::kRefused: return qorXML::xmlInvalid;
    case platform::msxml::DirectWrite::kOtherDom: break;
  }
  BstrArg arg(name);
  VariantArg v(value);
  return qorXML::resultToStatus(m_iface->setAttribute(arg, v.get()));
}

// Works like the int overload, but name and value are both converted to UTF-8 for the direct
// write. The COM route uses the original strings.
int xmlElementImpl::setAttribute(QORString name, QORString value) {
  switch (platform::msxml::SetAttributeText(m_iface, qorXML::detail::utf8Argument(name.WideText()),
                                            qorXML::detail::utf8Argument(value.WideText()))) {
    case platform::msxml::DirectWrite::kDone: return qorXML::xmlSuccess;
    case platform::msxml::DirectWrite::kRefused: return qorXML::xmlInvalid;
    case platform::msxml::DirectWrite::kOtherDom: break;
  }
  BstrArg arg(name);
  VariantArg v(value);
  return qorXML::resultToStatus(m_iface->setAttribute(arg, v.get()));
}

int xmlElementImpl::removeAttributeNode(qorXML::xmlAttribute*, qorXML::xmlAttribute**) {
  return qorXML::xmlFailure;
}

// Attribute.

QORString xmlAttributeImpl::name() { return textValueOf(this, &qorXML::xmlAttribute::name); }
int xmlAttributeImpl::name(QORString* out) { return textOf(m_iface, &IXMLDOMAttribute::get_name, out); }
QORString xmlAttributeImpl::value() { return textValueOf(this, &qorXML::xmlAttribute::value); }
// The DOM gives an attribute's name as a BSTR but its value as a VARIANT, hence the different
// helpers here and the VariantArg in put_value.
int xmlAttributeImpl::value(QORString* out) { return variantTextOf(m_iface, &IXMLDOMAttribute::get_value, out); }
int xmlAttributeImpl::put_value(QORString value) {
  VariantArg v(value);
  return qorXML::resultToStatus(m_iface->put_value(v.get()));
}

// Processing instruction.

QORString xmlProcessingInstructionImpl::data() {
  return textValueOf(this, &qorXML::xmlProcessingInstruction::data);
}
int xmlProcessingInstructionImpl::data(QORString* out) {
  return textOf(m_iface, &IXMLDOMProcessingInstruction::get_data, out);
}
int xmlProcessingInstructionImpl::put_data(QORString data) {
  BstrArg arg(data);
  return qorXML::resultToStatus(m_iface->put_data(arg));
}
QORString xmlProcessingInstructionImpl::target() {
  return textValueOf(this, &qorXML::xmlProcessingInstruction::target);
}
int xmlProcessingInstructionImpl::target(QORString* out) {
  return textOf(m_iface, &IXMLDOMProcessingInstruction::get_target, out);
}

// Document type.

QORString xmlDocumentTypeImpl::name() { return textValueOf(this, &qorXML::xmlDocumentType::name); }
int xmlDocumentTypeImpl::name(QORString* out) { return textOf(m_iface, &IXMLDOMDocumentType::get_name, out); }

// The map may come back empty-handed, as a null pointer, so test it before use; the int form also
// gives the status.
qorXML::qi_ptr<qorXML::xmlNamedNodeMap> xmlDocumentTypeImpl::entities() {
  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> r;
  entities(r.receive());
  return r;
}

int xmlDocumentTypeImpl::entities(qorXML::xmlNamedNodeMap** out) {
  IXMLDOMNamedNodeMap* map = nullptr;
  HRESULT hr = m_iface->get_entities(&map);
  return qorXML::detail::namedNodeMapResult(hr, map, out);
}

qorXML::qi_ptr<qorXML::xmlNamedNodeMap> xmlDocumentTypeImpl::notations() {
  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> r;
  notations(r.receive());
  return r;
}

int xmlDocumentTypeImpl::notations(qorXML::xmlNamedNodeMap** out) {
  IXMLDOMNamedNodeMap* map = nullptr;
  HRESULT hr = m_iface->get_notations(&map);
  return qorXML::detail::namedNodeMapResult(hr, map, out);
}

// Entity.

QORString xmlEntityImpl::notationName() { return textValueOf(this, &qorXML::xmlEntity::notationName); }
int xmlEntityImpl::notationName(QORString* out) { return textOf(m_iface, &IXMLDOMEntity::get_notationName, out); }
QORString xmlEntityImpl::publicId() { return textValueOf(this, &qorXML::xmlEntity::publicId); }
// Both identifiers are VARIANT properties, while notationName is a plain BSTR. Swapping the
// helpers would not compile, since the getter's signature has to match.
int xmlEntityImpl::publicId(QORString* out) { return variantTextOf(m_iface, &IXMLDOMEntity::get_publicId, out); }
QORString xmlEntityImpl::systemId() { return textValueOf(this, &qorXML::xmlEntity::systemId); }
int xmlEntityImpl::systemId(QORString* out) { return variantTextOf(m_iface, &IXMLDOMEntity::get_systemId, out); }
