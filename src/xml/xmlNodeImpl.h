/*
 * Wraps a reference-counted COM node in a facade object and routes each facade call to the held
 * pointer, m_iface. A status form calls the DOM with a raw local, then hands the HRESULT and that
 * local to a result helper, which fills the out pointer and gives the status. A value form runs
 * the matching status form and returns what it filled in, dropping the status. Reading names and
 * text and appending elements first try a direct route and go through COM only when that route
 * does not apply.
 */
#pragma once
// The node template of the facade: xmlNodeImpl<T, I> implements the node
// operations once for every kind, over the DOM interface I of the kind
// whose facade interface is T. Each operation is one DOM call with its
// result mapped to a status; nodes the DOM hands out become new generic node
// objects.

#include <string>
#include <string_view>

#include "platform/msxml/DirectWrites.h"
#include "xml/TextReads.h"
#include "xml/XmlConvert.h"
#include "xml/XmlInterfaces.h"

namespace qorXML::detail {
// Constructor tag: the new object keeps a DOM reference that the caller
// hands over, where it would otherwise add its own and the caller drop its.
struct AdoptReference {};
}  // namespace qorXML::detail

// The generic node object over a DOM node, count 1, with its own DOM
// reference (the caller's stays the caller's); null when allocation gives
// nothing.
qorXML::xmlNode* wrapNode(IXMLDOMNode* node);
// The same, keeping the caller's reference on the node.
qorXML::xmlNode* adoptNode(IXMLDOMNode* node);
// A facade node's DOM node with one reference added; null for null.
IXMLDOMNode* nodeInterfaceOf(qorXML::xmlNode* node);
// The DOM interface `iid` of a node, with one reference; null when the node
// is null or of another kind.
void* queryNodeInterface(IXMLDOMNode* node, REFIID iid);
// Cast ids 1-3 and 5-12: asks the node for the kind's interface and writes
// a new object of the kind's class over it.
bool castNodeTo(int id, IXMLDOMNode* node, void** out);

qorXML::xmlNodeList* newNodeListObject(IXMLDOMNodeList* list);
qorXML::xmlNamedNodeMap* newNamedNodeMapObject(IXMLDOMNamedNodeMap* map);
qorXML::xmlParseError* newParseErrorObject(IXMLDOMParseError* error);
// The new object takes its own reference, which is why ownerDocument still releases the pointer it
// got from the DOM after this call.
qorXML::xmlDocument* newDocumentObject(IXMLDOMDocument* document);
qorXML::xmlElement* newElementObject(IXMLDOMElement* element);
// The same, keeping the caller's reference on the element.
qorXML::xmlElement* adoptElementObject(IXMLDOMElement* element);
// Takes its own reference too: getAttributeNode releases the DOM's pointer once this returns.
qorXML::xmlAttribute* newAttributeObject(IXMLDOMAttribute* attribute);
qorXML::xmlText* newTextObject(IXMLDOMText* text);
qorXML::xmlCDATASection* newCDATASectionObject(IXMLDOMCDATASection* cdata);
qorXML::xmlComment* newCommentObject(IXMLDOMComment* comment);
qorXML::xmlProcessingInstruction* newProcessingInstructionObject(IXMLDOMProcessingInstruction* pi);
qorXML::xmlDocumentType* newDocumentTypeObject(IXMLDOMDocumentType* type);
qorXML::xmlDocumentFragment* newDocumentFragmentObject(IXMLDOMDocumentFragment* fragment);
qorXML::xmlEntityReference* newEntityReferenceObject(IXMLDOMEntityReference* reference);

namespace qorXML::detail {
// Folds runs of CR, LF, TAB and space inside a trimmed text into one space.
QORString foldWhiteSpace(QORString text);
}  // namespace qorXML::detail

template <class T, class I>
class xmlNodeImpl : public T {
 public:
  // The count starts at 1 for whoever creates the object, so the creator must not retain it again
  // for its own use. A null iface is accepted, and cast, the destructor and appendDirect test for
  // it, but accessors such as nodeType call straight through m_iface and need a real node.
  explicit xmlNodeImpl(I* iface) : m_iface(iface) {
    this->m_count = 1;
    if (m_iface) m_iface->AddRef();
  }
  // No AddRef here: the caller's reference becomes this object's, and the destructor gives it
  // back. A caller that released it as well would drop the node one time too many.
  xmlNodeImpl(I* iface, qorXML::detail::AdoptReference) : m_iface(iface) { this->m_count = 1; }
  // One Release balances either constructor, whether the reference was added or taken over.
  ~xmlNodeImpl() override {
    if (m_iface) m_iface->Release();
  }

  // Finds the object or makes a new one for the kind `id`. The object's own kind is answered
  // first, with this same object; other ids lead to a new object over the same DOM node. On
  // success the caller owns one count on *out.
  bool cast(int id, void** out) override {
    if (id == T::typeId()) {
      // The count is for the caller. The pointer is stored as a T*, so code reading the void* back
      // must treat it as a T* and not as a pointer to this template class.
      this->retain();
      *out = static_cast<T*>(this);
      return true;
    }
    // The unsigned cast rejects negative ids with the same comparison: -1 becomes 4294967295,
    // which is above 12. *out is left as it was.
    if (static_cast<unsigned>(id) > 12) return false;
    // Id 0 asks for the generic node, which is a separate object with its own count and its own
    // DOM reference. If wrapNode gives null, *out is null and the answer is false.
    if (id == 0) {
      if (!m_iface) return false;
      *out = wrapNode(m_iface);
      return *out != nullptr;
    }
    // Id 4 has no case in castNodeTo, which takes 1-3 and 5-12, so it is refused before the call.
    if (id == 4) return false;
    return castNodeTo(id, m_iface, out);
  }

  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> attributes() override {
    qorXML::qi_ptr<qorXML::xmlNamedNodeMap> r;
    // The status is dropped here, so a caller that must tell a failed call from a node without
    // attributes needs the int form.
    attributes(r.receive());
    return r;
  }
  int attributes(qorXML::xmlNamedNodeMap** out) override {
    IXMLDOMNamedNodeMap* map = nullptr;
    HRESULT hr = m_iface->get_attributes(&map);
    return qorXML::detail::namedNodeMapResult(hr, map, out);
  }
  // baseName is overloaded; the parameter type of textValue picks the form that takes a QORString*
  // and returns int. The other one-line value forms rely on the same selection.
  qorXML::QORString baseName() override { return textValue(&qorXML::xmlNode::baseName); }
  int baseName(qorXML::QORString* out) override { return textCall(&IXMLDOMNode::get_baseName, out); }
  int childNodes(qorXML::xmlNodeList** out) override {
    IXMLDOMNodeList* list = nullptr;
    HRESULT hr = m_iface->get_childNodes(&list);
    return qorXML::detail::nodeListResult(hr, list, out);
  }
  qorXML::QORString dataType() override { return textValue(&qorXML::xmlNode::dataType); }
  int dataType(qorXML::QORString* out) override { return variantTextCall(&IXMLDOMNode::get_dataType, out); }
  int put_dataType(qorXML::QORString type) override {
    qorXML::detail::BstrArg arg(type);
    return qorXML::resultToStatus(m_iface->put_dataType(arg));
  }
  qorXML::qi_ptr<qorXML::xmlNode> definition() override { return nodeValueForm(&qorXML::xmlNode::definition); }
  int definition(qorXML::xmlNode** out) override { return nodeCall(&IXMLDOMNode::get_definition, out); }
  qorXML::qi_ptr<qorXML::xmlNode> firstChild() override { return nodeValueForm(&qorXML::xmlNode::firstChild); }
  int firstChild(qorXML::xmlNode** out) override { return nodeCall(&IXMLDOMNode::get_firstChild, out); }
  qorXML::qi_ptr<qorXML::xmlNode> lastChild() override { return nodeValueForm(&qorXML::xmlNode::lastChild); }
  int lastChild(qorXML::xmlNode** out) override { return nodeCall(&IXMLDOMNode::get_lastChild, out); }
  qorXML::QORString namespaceURI() override { return textValue(&qorXML::xmlNode::namespaceURI); }
  int namespaceURI(qorXML::QORString* out) override { return textCall(&IXMLDOMNode::get_namespaceURI, out); }
  qorXML::qi_ptr<qorXML::xmlNode> nextSibling() override { return nodeValueForm(&qorXML::xmlNode::nextSibling); }
  int nextSibling(qorXML::xmlNode** out) override { return nodeCall(&IXMLDOMNode::get_nextSibling, out); }
  qorXML::QORString nodeName() override { return textValue(&qorXML::xmlNode::nodeName); }
  // Tries readNodeName first and asks the DOM only when that returns false. The name is a view
  // that may lie in scratch, so it is copied into out before scratch goes away. A null out still
  // gives xmlSuccess on the direct route.
  int nodeName(qorXML::QORString* out) override {
    std::string scratch;
    std::string_view name;
    if (qorXML::readNodeName(this, &name, scratch)) {
      if (out) qorXML::assignUtf8(out, name);
      return qorXML::xmlSuccess;
    }
    return textCall(&IXMLDOMNode::get_nodeName, out);
  }
  int nodeType(int* out) override {
    DOMNodeType type = 0;
    HRESULT hr = m_iface->get_nodeType(&type);
    // The DOM's type number is translated before it is stored. On any result but S_OK, S_FALSE
    // included, out keeps its old value.
    if (hr == win::S_OK && out) *out = qorXML::fromDomNodeType(type);
    return qorXML::resultToStatus(hr);
  }
  int nodeTypedValue(int* out) override { return variantIntCall(&IXMLDOMNode::get_nodeTypedValue, out); }
  qorXML::QORString nodeTypedValue() override {
    qorXML::QORString r;
    // The type of &r chooses the text overload; an int* would choose the integer one.
    this->nodeTypedValue(&r);
    qorXML::detail::ensureText(r);
    return r;
  }
  int nodeTypedValue(qorXML::QORString* out) override {
    return variantTextCall(&IXMLDOMNode::get_nodeTypedValue, out);
  }
  int put_nodeTypedValue(int value) override {
    qorXML::detail::VariantArg arg(value);
    return qorXML::resultToStatus(m_iface->put_nodeTypedValue(arg.get()));
  }
  int put_nodeTypedValue(qorXML::QORString value) override {
    qorXML::detail::VariantArg arg(value);
    return qorXML::resultToStatus(m_iface->put_nodeTypedValue(arg.get()));
  }
  qorXML::QORString nodeTypeString() override { return textValue(&qorXML::xmlNode::nodeTypeString); }
  int nodeTypeString(qorXML::QORString* out) override { return textCall(&IXMLDOMNode::get_nodeTypeString, out); }
  int nodeValue(int* out) override { return variantIntCall(&IXMLDOMNode::get_nodeValue, out); }
  int nodeValue(qorXML::QORString* out) override { return variantTextCall(&IXMLDOMNode::get_nodeValue, out); }
  qorXML::QORString nodeValue() override {
    qorXML::QORString r;
    // As in nodeTypedValue, the QORString* argument selects the text overload over the int one.
    this->nodeValue(&r);
    qorXML::detail::ensureText(r);
    return r;
  }
  int put_nodeValue(const WCHAR* value) override {
    qorXML::detail::VariantArg arg(value);
    return qorXML::resultToStatus(m_iface->put_nodeValue(arg.get()));
  }
  int put_nodeValue(qorXML::QORString value) override {
    qorXML::detail::VariantArg arg(value);
    return qorXML::resultToStatus(m_iface->put_nodeValue(arg.get()));
  }
  qorXML::qi_ptr<qorXML::xmlDocument> ownerDocument() override {
    qorXML::qi_ptr<qorXML::xmlDocument> r;
    this->ownerDocument(r.receive());
    return r;
  }
  // Writes *out only when the call gives S_OK and a document; otherwise the caller's pointer is
  // unchanged, so preset it to null. The DOM's reference is released in either case, even when out
  // is null.
  int ownerDocument(qorXML::xmlDocument** out) override {
    IXMLDOMDocument* document = nullptr;
    HRESULT hr = m_iface->get_ownerDocument(&document);
    if (hr == win::S_OK && document && out) *out = newDocumentObject(document);
    if (document) document->Release();
    return qorXML::resultToStatus(hr);
  }
  qorXML::qi_ptr<qorXML::xmlNode> parentNode() override { return nodeValueForm(&qorXML::xmlNode::parentNode); }
  int parentNode(qorXML::xmlNode** out) override { return nodeCall(&IXMLDOMNode::get_parentNode, out); }
  qorXML::QORString prefix() override { return textValue(&qorXML::xmlNode::prefix); }
  int prefix(qorXML::QORString* out) override { return textCall(&IXMLDOMNode::get_prefix, out); }
  qorXML::qi_ptr<qorXML::xmlNode> previousSibling() override {
    return nodeValueForm(&qorXML::xmlNode::previousSibling);
  }
  int previousSibling(qorXML::xmlNode** out) override { return nodeCall(&IXMLDOMNode::get_previousSibling, out); }
  int specified(bool* out) override {
    VARIANT_BOOL value = win::VARIANT_FALSE;
    HRESULT hr = m_iface->get_specified(&value);
    return qorXML::detail::boolResult(hr, value, out);
  }
  qorXML::QORString text() override { return textValue(&qorXML::xmlNode::text); }
  // Takes the same two routes as nodeName: a direct read copied out of scratch, then get_text when
  // the direct read does not apply.
  int text(qorXML::QORString* out) override {
    std::string scratch;
    std::string_view text;
    if (qorXML::readText(this, &text, scratch)) {
      if (out) qorXML::assignUtf8(out, text);
      return qorXML::xmlSuccess;
    }
    return textCall(&IXMLDOMNode::get_text, out);
  }
  qorXML::QORString normalizedText() override {
    qorXML::QORString r;
    this->normalizedText(&r);
    return r;
  }
  // Sets out to empty text first, so a node with no text, or one with nothing left after trimming,
  // gives "" and xmlSuccess. The status of text() is not passed on. For example, "a\r\n\tb" holds
  // one run of white space and becomes "a b".
  int normalizedText(qorXML::QORString* out) override {
    if (!out) return qorXML::xmlInvalid;
    out->AssignNarrow("");
    qorXML::QORString local(u"");
    this->text(&local);
    // Trimming comes before folding because foldWhiteSpace expects a trimmed text; otherwise a run
    // at either end could survive as a single space.
    local.Trim(3);
    if (local.Length() == 0) return qorXML::xmlSuccess;
    *out = qorXML::detail::foldWhiteSpace(local);
    return qorXML::xmlSuccess;
  }
  int put_text(qorXML::QORString text) override {
    qorXML::detail::BstrArg arg(text);
    return qorXML::resultToStatus(m_iface->put_text(arg));
  }
  qorXML::QORString xml() override { return textValue(&qorXML::xmlNode::xml); }
  int xml(qorXML::QORString* out) override { return textCall(&IXMLDOMNode::get_xml, out); }
  // kDone means the element is already in the tree, and its reference in `made` passes to the new
  // facade object. kRefused ends the call with an empty pointer and no second try over COM. Only
  // kOtherDom goes on to the general route.
  qorXML::qi_ptr<qorXML::xmlElement> appendChildElement(qorXML::QORString name) override {
    IXMLDOMElement* made = nullptr;
    switch (appendDirect(name, &made)) {
      case platform::msxml::DirectWrite::kDone: {
        qorXML::qi_ptr<qorXML::xmlElement> element;
        element.attach(adoptElementObject(made));
        return element;
      }
      case platform::msxml::DirectWrite::kRefused:
        return {};
      case platform::msxml::DirectWrite::kOtherDom:
        break;
    }
    // The general route yields a generic node object, so the last line asks it for the element
    // kind. That gives the caller a pointer of its own, while `node` drops its count on return.
    qorXML::qi_ptr<qorXML::xmlNode> node;
    this->appendChildElement(name, node.receive());
    if (!node.get()) return {};
    return qorXML::qi_ptr<qorXML::xmlElement>(node.get());
  }
  int appendChildElement(qorXML::QORString name, qorXML::xmlNode** out) override {
    IXMLDOMElement* made = nullptr;
    switch (appendDirect(name, &made)) {
      case platform::msxml::DirectWrite::kDone:
        if (out) {
          *out = adoptNode(made);
        } else {
          // Nobody wants the element object, so the reference in `made` is given back here. The
          // element itself stays in the tree, held by its parent.
          made->Release();
        }
        return qorXML::xmlSuccess;
      case platform::msxml::DirectWrite::kRefused:
        return qorXML::xmlFailure;
      case platform::msxml::DirectWrite::kOtherDom:
        break;
    }
    // A document creates its own elements; other nodes use their owner.
    qorXML::qi_ptr<qorXML::xmlDocument> document(static_cast<T*>(this));
    if (!document.get()) document = this->ownerDocument();
    if (!document.get()) return qorXML::xmlFailure;
    // The element is created outside the tree and joins it only through appendChild, whose status
    // is the one returned. The facade object in `element` is dropped at the end of the call; the
    // caller gets the one that appendChild writes to out.
    qorXML::qi_ptr<qorXML::xmlElement> element;
    if (document->createElement(name, element.receive()) != qorXML::xmlSuccess) return qorXML::xmlFailure;
    return this->appendChild(element.get(), out);
  }
  int hasChildNodes(bool* out) override {
    VARIANT_BOOL value = win::VARIANT_FALSE;
    HRESULT hr = m_iface->hasChildNodes(&value);
    return qorXML::detail::boolResult(hr, value, out);
  }
  int appendChild(qorXML::xmlNode* newChild, qorXML::xmlNode** out) override {
    // nodeInterfaceOf adds a reference, so the child is released after the call whatever the
    // result. A null newChild reaches the DOM as null, and the DOM's HRESULT decides the status.
    IXMLDOMNode* child = nodeInterfaceOf(newChild);
    IXMLDOMNode* result = nullptr;
    HRESULT hr = m_iface->appendChild(child, &result);
    if (child) child->Release();
    return qorXML::detail::nodeResult(hr, result, out);
  }
  int insertBefore(qorXML::xmlNode* newChild, qorXML::xmlNode* refChild, qorXML::xmlNode** out) override {
    IXMLDOMNode* child = nodeInterfaceOf(newChild);
    // The reference on refChild goes into the VariantArg, so unlike `child` it has no Release of
    // its own below.
    qorXML::detail::VariantArg ref(nodeInterfaceOf(refChild));
    IXMLDOMNode* result = nullptr;
    HRESULT hr = m_iface->insertBefore(child, ref.get(), &result);
    if (child) child->Release();
    return qorXML::detail::nodeResult(hr, result, out);
  }
  int removeChild(qorXML::xmlNode* child, qorXML::xmlNode** out) override {
    IXMLDOMNode* node = nodeInterfaceOf(child);
    IXMLDOMNode* result = nullptr;
    HRESULT hr = m_iface->removeChild(node, &result);
    if (node) node->Release();
    return qorXML::detail::nodeResult(hr, result, out);
  }
  // Both arguments carry an added reference, and both are given back after the call, on failure
  // too. `result` is a separate reference and goes to nodeResult.
  int replaceChild(qorXML::xmlNode* newChild, qorXML::xmlNode* oldChild, qorXML::xmlNode** out) override {
    IXMLDOMNode* replacement = nodeInterfaceOf(newChild);
    IXMLDOMNode* old = nodeInterfaceOf(oldChild);
    IXMLDOMNode* result = nullptr;
    HRESULT hr = m_iface->replaceChild(replacement, old, &result);
    if (replacement) replacement->Release();
    if (old) old->Release();
    return qorXML::detail::nodeResult(hr, result, out);
  }
  qorXML::qi_ptr<qorXML::xmlNodeList> selectNodes(qorXML::QORString expression) override {
    qorXML::qi_ptr<qorXML::xmlNodeList> r;
    this->selectNodes(expression, r.receive());
    return r;
  }
  int selectNodes(qorXML::QORString expression, qorXML::xmlNodeList** out) override {
    qorXML::detail::BstrLookup arg(expression);
    IXMLDOMNodeList* list = nullptr;
    HRESULT hr = m_iface->selectNodes(arg, &list);
    return qorXML::detail::nodeListResult(hr, list, out);
  }
  qorXML::qi_ptr<qorXML::xmlNode> selectNodeAt(qorXML::QORString expression, int index) override {
    qorXML::qi_ptr<qorXML::xmlNode> r;
    this->selectNodeAt(expression, index, r.receive());
    return r;
  }
  // Runs the whole query and picks one match by zero-based index. With three matches, indexes 0 to
  // 2 reach get_item, while index 3 fails the test 3 <= 3 and gives xmlFailure. Every way out
  // releases the list.
  int selectNodeAt(qorXML::QORString expression, int index, qorXML::xmlNode** out) override {
    qorXML::detail::BstrLookup arg(expression);
    IXMLDOMNodeList* list = nullptr;
    HRESULT hr = m_iface->selectNodes(arg, &list);
    if (hr != win::S_OK) {
      if (list) list->Release();
      return qorXML::resultToStatus(hr);
    }
    LONG length = 0;
    // A list that cannot tell its length counts as empty, so index 0 and above end in xmlFailure.
    if (list && list->get_length(&length) != win::S_OK) length = 0;
    if (!list || length <= index) {
      if (list) list->Release();
      return qorXML::xmlFailure;
    }
    IXMLDOMNode* item = nullptr;
    hr = list->get_item(index, &item);
    // The item holds its own reference, so the list can go before the item is wrapped.
    list->Release();
    return qorXML::detail::nodeResult(hr, item, out);
  }
  qorXML::qi_ptr<qorXML::xmlNode> selectSingleNode(qorXML::QORString expression) override {
    qorXML::qi_ptr<qorXML::xmlNode> r;
    this->selectSingleNode(expression, r.receive());
    return r;
  }
  int selectSingleNode(qorXML::QORString expression, qorXML::xmlNode** out) override {
    qorXML::detail::BstrLookup arg(expression);
    IXMLDOMNode* node = nullptr;
    HRESULT hr = m_iface->selectSingleNode(arg, &node);
    return qorXML::detail::nodeResult(hr, node, out);
  }
  // Lends the pointer without adding a reference, unlike nodeInterfaceOf. The caller must not
  // release it, and must add a reference to keep it beyond this object's life.
  IXMLDOMNode* getInterface() override { return m_iface; }

 protected:
  // Over the system's DOM the element is made in the tree directly.
  platform::msxml::DirectWrite appendDirect(const qorXML::QORString& name, IXMLDOMElement** made) {
    // With no node to write to, the answer is kOtherDom, so the callers move on to their general
    // route and AppendNewElement is not entered with null.
    if (!m_iface) return platform::msxml::DirectWrite::kOtherDom;
    return platform::msxml::AppendNewElement(m_iface, qorXML::detail::utf8Argument(name.WideText()), made);
  }
  // Calls the status form through the object's own operation table and
  // never returns the null state.
  qorXML::QORString textValue(int (qorXML::xmlNode::*status)(qorXML::QORString*)) {
    qorXML::QORString r;
    (static_cast<qorXML::xmlNode*>(this)->*status)(&r);
    qorXML::detail::ensureText(r);
    return r;
  }
  // The node counterpart of textValue: it also calls the status form virtually, so an override in
  // a derived class takes effect here too. An empty pointer is a possible result and callers must
  // test for it.
  qorXML::qi_ptr<qorXML::xmlNode> nodeValueForm(int (qorXML::xmlNode::*status)(qorXML::xmlNode**)) {
    qorXML::qi_ptr<qorXML::xmlNode> r;
    (static_cast<qorXML::xmlNode*>(this)->*status)(r.receive());
    return r;
  }
  int textCall(HRESULT (IXMLDOMNode::*get)(BSTR*), qorXML::QORString* out) {
    // Starts as null so that textResult gets a defined value even if the call fails without
    // writing one. The string passes to textResult; nothing here frees it.
    BSTR value = nullptr;
    HRESULT hr = (m_iface->*get)(&value);
    return qorXML::detail::textResult(hr, value, out);
  }
  int variantTextCall(HRESULT (IXMLDOMNode::*get)(VARIANT*), qorXML::QORString* out) {
    VARIANT value;
    // The variant must be initialised before the call, because variantTextResult receives it
    // whatever the HRESULT is, and a failed getter may not have written to it.
    win::VariantInit(&value);
    HRESULT hr = (m_iface->*get)(&value);
    return qorXML::detail::variantTextResult(hr, value, out);
  }
  int variantIntCall(HRESULT (IXMLDOMNode::*get)(VARIANT*), int* out) {
    VARIANT value;
    win::VariantInit(&value);
    HRESULT hr = (m_iface->*get)(&value);
    return qorXML::detail::variantIntResult(hr, value, out);
  }
  // The node's reference goes to nodeResult along with the HRESULT, so it must not be released
  // here as well.
  int nodeCall(HRESULT (IXMLDOMNode::*get)(IXMLDOMNode**), qorXML::xmlNode** out) {
    IXMLDOMNode* node = nullptr;
    HRESULT hr = (m_iface->*get)(&node);
    return qorXML::detail::nodeResult(hr, node, out);
  }

  I* m_iface;
};
