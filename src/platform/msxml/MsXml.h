/*
 * Declares the COM-style interfaces through which callers read, change, load and save an XML tree,
 * with the numbers and ids that go with them. The node interfaces derive from IXMLDOMNode, so a
 * caller can walk a tree through that one interface and use QueryInterface when it needs what a
 * kind adds. A document makes nodes and loads trees; lists and named maps hand out nodes. Methods
 * return an HRESULT and pass results back through pointer parameters, where S_FALSE marks an
 * absent result rather than a failure.
 */
#pragma once
// The XML DOM interfaces of the platform's parser (DOMDocument 4.0, or 3.0),
// as far as the system calls them. Objects are made through
// win::CoCreateInstance with CLSID_DOMDocument40 or CLSID_DOMDocument30.
// Where this DOM differs from the original one, see src/platform/README.md.

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

using DOMNodeType = LONG;

// IXMLDOMNode and the interfaces after it name one another in their signatures. They do so through
// pointers, so incomplete types are enough here.
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMParseError;
struct IXMLDOMDocumentType;
struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMText;
struct IXMLDOMCDATASection;
struct IXMLDOMComment;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMEntityReference;
struct IXMLDOMDocumentFragment;

// SUCCEEDED is also true for S_FALSE, which the walking methods return together with a null
// pointer. Callers must therefore test for S_OK or look at the pointer before using it. A node
// that is returned carries a reference for the caller to release.
struct IXMLDOMNode : IDispatch {
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  // Refused with E_FAIL for kinds that have no value of their own, such as elements; put_text is
  // the way to set an element's content.
  virtual HRESULT put_nodeValue(VARIANT value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // An attribute gives S_FALSE and null here, although it sits on an element.
  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_previousSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** map) = 0;
  // refChild is a VARIANT so that it can be left out: VT_EMPTY, VT_NULL or a null object appends
  // at the end. An object that is not a child of this node, or any other type of value, is refused
  // with E_INVALIDARG.
  virtual HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) = 0;
  // The out parameter gives back the old child, while insertBefore and appendChild give back the
  // new one.
  virtual HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) = 0;
  virtual HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** outOldChild) = 0;
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
  // The answer comes twice: VARIANT_FALSE goes with S_FALSE, and VARIANT_TRUE with S_OK.
  virtual HRESULT hasChildNodes(VARIANT_BOOL* has) = 0;
  // A document has no owner, so asking one gives S_FALSE and null.
  virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
  virtual HRESULT get_nodeTypeString(BSTR* text) = 0;
  virtual HRESULT get_text(BSTR* text) = 0;
  // On an element this replaces the whole content, child elements included, with one piece of
  // text.
  virtual HRESULT put_text(BSTR text) = 0;
  virtual HRESULT get_specified(VARIANT_BOOL* specified) = 0;
  virtual HRESULT get_definition(IXMLDOMNode** definition) = 0;
  virtual HRESULT get_nodeTypedValue(VARIANT* value) = 0;
  virtual HRESULT put_nodeTypedValue(VARIANT value) = 0;
  virtual HRESULT get_dataType(VARIANT* type) = 0;
  virtual HRESULT put_dataType(BSTR type) = 0;
  virtual HRESULT get_xml(BSTR* xml) = 0;
  // The expression must select nodes. One that gives a number, such as count(//a), fails, while
  // one that matches nothing succeeds with an empty list.
  virtual HRESULT selectNodes(BSTR expression, IXMLDOMNodeList** list) = 0;
  virtual HRESULT selectSingleNode(BSTR expression, IXMLDOMNode** node) = 0;
  virtual HRESULT get_namespaceURI(BSTR* uri) = 0;
  virtual HRESULT get_prefix(BSTR* prefix) = 0;
  virtual HRESULT get_baseName(BSTR* name) = 0;
};

// Besides access by index, a list keeps a position that nextNode advances and reset puts back
// before the first node. The position belongs to the list object, so users who share a list also
// share it.
struct IXMLDOMNodeList : IDispatch {
  virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT nextNode(IXMLDOMNode** next) = 0;
  virtual HRESULT reset() = 0;
};

// Unlike a node list, this has no nextNode, so callers go through a map by get_item and
// get_length.
struct IXMLDOMNamedNodeMap : IDispatch {
  virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) = 0;
  virtual HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) = 0;
  virtual HRESULT removeNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  // Matches on local name and namespace URI, so the prefix written in the document does not
  // matter, whereas removeNamedItem compares the whole qualified name.
  virtual HRESULT removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) = 0;
  virtual HRESULT reset() = 0;
};

// Describes the outcome of a document's last load; an error code of zero means that there was no
// error.
struct IXMLDOMParseError : IDispatch {
  virtual HRESULT get_errorCode(LONG* code) = 0;
  virtual HRESULT get_reason(BSTR* reason) = 0;
  virtual HRESULT get_srcText(BSTR* text) = 0;
  virtual HRESULT get_line(LONG* line) = 0;
  virtual HRESULT get_linepos(LONG* column) = 0;
  virtual HRESULT get_filepos(LONG* position) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
  virtual HRESULT get_tagName(BSTR* name) = 0;
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
  virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
  virtual HRESULT removeAttribute(BSTR name) = 0;
  virtual HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) = 0;
  virtual HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** list) = 0;
};

struct IXMLDOMAttribute : IXMLDOMNode {
  virtual HRESULT get_name(BSTR* name) = 0;
  virtual HRESULT get_value(VARIANT* value) = 0;
  virtual HRESULT put_value(VARIANT value) = 0;
};

// The common part of text, CDATA sections and comments. Processing instructions do not derive from
// it, so they declare get_data and put_data themselves.
struct IXMLDOMCharacterData : IXMLDOMNode {
  virtual HRESULT get_data(BSTR* data) = 0;
  virtual HRESULT put_data(BSTR data) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT substringData(LONG offset, LONG count, BSTR* data) = 0;
  virtual HRESULT appendData(BSTR data) = 0;
  virtual HRESULT insertData(LONG offset, BSTR data) = 0;
  virtual HRESULT deleteData(LONG offset, LONG count) = 0;
  virtual HRESULT replaceData(LONG offset, LONG count, BSTR data) = 0;
};

struct IXMLDOMText : IXMLDOMCharacterData {
  virtual HRESULT splitText(LONG offset, IXMLDOMText** rightHandTextNode) = 0;
};

// Derives from the text interface, so a CDATA section can be passed where text is expected;
// get_nodeType tells the two apart.
struct IXMLDOMCDATASection : IXMLDOMText {};
struct IXMLDOMComment : IXMLDOMCharacterData {};

struct IXMLDOMProcessingInstruction : IXMLDOMNode {
  virtual HRESULT get_target(BSTR* name) = 0;
  virtual HRESULT get_data(BSTR* value) = 0;
  virtual HRESULT put_data(BSTR value) = 0;
};

// The entities map can be read but not changed: adding to it or removing from it fails with
// E_FAIL.
struct IXMLDOMDocumentType : IXMLDOMNode {
  virtual HRESULT get_name(BSTR* name) = 0;
  virtual HRESULT get_entities(IXMLDOMNamedNodeMap** entities) = 0;
  virtual HRESULT get_notations(IXMLDOMNamedNodeMap** notations) = 0;
};

struct IXMLDOMEntity : IXMLDOMNode {
  virtual HRESULT get_publicId(VARIANT* publicId) = 0;
  virtual HRESULT get_systemId(VARIANT* systemId) = 0;
  virtual HRESULT get_notationName(BSTR* name) = 0;
};

// These two add no methods. They exist so that the document's create methods can return a distinct
// type and QueryInterface can ask for one.
struct IXMLDOMEntityReference : IXMLDOMNode {};
struct IXMLDOMDocumentFragment : IXMLDOMNode {};

// Nodes from the create methods start without a parent and show up in the document only after an
// insertion. They can be inserted only into the tree they were made for.
struct IXMLDOMDocument : IXMLDOMNode {
  virtual HRESULT get_doctype(IXMLDOMDocumentType** doctype) = 0;
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  virtual HRESULT putref_documentElement(IXMLDOMElement* element) = 0;
  virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
  virtual HRESULT createDocumentFragment(IXMLDOMDocumentFragment** fragment) = 0;
  virtual HRESULT createTextNode(BSTR data, IXMLDOMText** text) = 0;
  virtual HRESULT createComment(BSTR data, IXMLDOMComment** comment) = 0;
  virtual HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) = 0;
  virtual HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) = 0;
  virtual HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) = 0;
  virtual HRESULT createEntityReference(BSTR name, IXMLDOMEntityReference** reference) = 0;
  virtual HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** list) = 0;
  virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
  virtual HRESULT nodeFromID(BSTR id, IXMLDOMNode** node) = 0;
  // Look at isSuccessful as well as the HRESULT. A load puts a new tree under the document, so
  // nodes held from before it can still be read but are refused with E_FAIL when inserted into the
  // new tree.
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
  virtual HRESULT get_parseError(IXMLDOMParseError** error) = 0;
  virtual HRESULT loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) = 0;
  virtual HRESULT save(VARIANT destination) = 0;
  virtual HRESULT get_validateOnParse(VARIANT_BOOL* validate) = 0;
  virtual HRESULT put_validateOnParse(VARIANT_BOOL validate) = 0;
  virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* preserve) = 0;
  virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) = 0;
};

// The second document interface of the 3.0 and 4.0 classes; the system asks
// for it at creation and uses only what it inherits.
struct IXMLDOMDocument2 : IXMLDOMDocument {};

namespace win {

// The values double as indexes: NodeBase::NodeTypeString looks up its table of names by them, so 7
// gives "processinginstruction". A change here must be made in that table too.
inline constexpr DOMNodeType NODE_INVALID = 0;
inline constexpr DOMNodeType NODE_ELEMENT = 1;
inline constexpr DOMNodeType NODE_ATTRIBUTE = 2;
inline constexpr DOMNodeType NODE_TEXT = 3;
inline constexpr DOMNodeType NODE_CDATA_SECTION = 4;
inline constexpr DOMNodeType NODE_ENTITY_REFERENCE = 5;
inline constexpr DOMNodeType NODE_ENTITY = 6;
inline constexpr DOMNodeType NODE_PROCESSING_INSTRUCTION = 7;
inline constexpr DOMNodeType NODE_COMMENT = 8;
inline constexpr DOMNodeType NODE_DOCUMENT = 9;
inline constexpr DOMNodeType NODE_DOCUMENT_TYPE = 10;
inline constexpr DOMNodeType NODE_DOCUMENT_FRAGMENT = 11;
inline constexpr DOMNodeType NODE_NOTATION = 12;

// Defined beside the registration of the classes, so that a program that
// names a class also links its registration.
extern const CLSID CLSID_DOMDocument40;
extern const CLSID CLSID_DOMDocument30;
extern const CLSID CLSID_DOMDocument60;
// The version-independent class.
extern const CLSID CLSID_DOMDocument;

// QueryInterface compares these ids to choose an interface, so each must be unique. Many differ
// only in the last digits of the first field, and the list is not in numeric order, so search it
// before adding one.
inline constexpr IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMNodeList = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMNamedNodeMap = {0x2933BF83, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMCharacterData = {0x2933BF84, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMAttribute = {0x2933BF85, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMText = {0x2933BF87, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMCDATASection = {0x2933BF8A, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMDocumentType = {0x2933BF8B, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMEntityReference = {0x2933BF8E, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMEntity = {0x2933BF8D, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMProcessingInstruction = {0x2933BF89, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMComment = {0x2933BF88, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMDocumentFragment = {0x3EFAA413, 0x272F, 0x11D2, {0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82}};
inline constexpr IID IID_IXMLDOMParseError = {0x3EFAA426, 0x272F, 0x11D2, {0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82}};
// Needs its own id even though the interface adds no methods, because callers ask for it by id.
inline constexpr IID IID_IXMLDOMDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

}  // namespace win

namespace platform {

// Registers the DOMDocument 4.0 and 3.0 classes with the COM stand-in. Runs
// on its own during static initialisation of every program that names one of
// the class ids; calling it again restores both classes.
void RegisterMsxmlClasses();

}  // namespace platform
