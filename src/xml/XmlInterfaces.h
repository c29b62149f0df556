#pragma once
// The interfaces of the XML facade. Operations come in a status form
// (returns an xmlStatus, writes its out parameter last and only on success)
// and often a value form of the same name (returns the result: an empty
// pointer, the empty text or 0 on failure). Objects written to an out
// parameter carry one reference for the caller, who passes an empty place
// (qi_ptr::receive).

#include "foundation/text/QORString.h"
#include "platform/msxml/MsXml.h"
#include "xml/XmlBase.h"

namespace qorXML {

using qor::QORString;

class xmlNode;
class xmlElement;
class xmlAttribute;
class xmlDocument;
class xmlDocumentType;
class xmlDocumentFragment;
class xmlEntity;
class xmlEntityReference;
class xmlProcessingInstruction;
class xmlCharacterData;
class xmlText;
class xmlComment;
class xmlCDATASection;
class xmlNodeList;
class xmlNamedNodeMap;
class xmlParseError;

class xmlNode : public ptr_base {
 public:
  static int typeId() { return 0; }

  virtual qi_ptr<xmlNamedNodeMap> attributes() = 0;
  virtual int attributes(xmlNamedNodeMap** out) = 0;
  virtual QORString baseName() = 0;
  virtual int baseName(QORString* out) = 0;
  virtual int childNodes(xmlNodeList** out) = 0;
  virtual QORString dataType() = 0;
  virtual int dataType(QORString* out) = 0;
  virtual int put_dataType(QORString type) = 0;
  virtual qi_ptr<xmlNode> definition() = 0;
  virtual int definition(xmlNode** out) = 0;
  virtual qi_ptr<xmlNode> firstChild() = 0;
  virtual int firstChild(xmlNode** out) = 0;
  virtual qi_ptr<xmlNode> lastChild() = 0;
  virtual int lastChild(xmlNode** out) = 0;
  virtual QORString namespaceURI() = 0;
  virtual int namespaceURI(QORString* out) = 0;
  virtual qi_ptr<xmlNode> nextSibling() = 0;
  virtual int nextSibling(xmlNode** out) = 0;
  virtual QORString nodeName() = 0;
  virtual int nodeName(QORString* out) = 0;
  virtual int nodeType(int* out) = 0;
  virtual int nodeTypedValue(int* out) = 0;
  virtual QORString nodeTypedValue() = 0;
  virtual int nodeTypedValue(QORString* out) = 0;
  virtual int put_nodeTypedValue(int value) = 0;
  virtual int put_nodeTypedValue(QORString value) = 0;
  virtual QORString nodeTypeString() = 0;
  virtual int nodeTypeString(QORString* out) = 0;
  virtual int nodeValue(int* out) = 0;
  virtual int nodeValue(QORString* out) = 0;
  virtual QORString nodeValue() = 0;
  virtual int put_nodeValue(const WCHAR* value) = 0;
  virtual int put_nodeValue(QORString value) = 0;
  virtual qi_ptr<xmlDocument> ownerDocument() = 0;
  virtual int ownerDocument(xmlDocument** out) = 0;
  virtual qi_ptr<xmlNode> parentNode() = 0;
  virtual int parentNode(xmlNode** out) = 0;
  virtual QORString prefix() = 0;
  virtual int prefix(QORString* out) = 0;
  virtual qi_ptr<xmlNode> previousSibling() = 0;
  virtual int previousSibling(xmlNode** out) = 0;
  virtual int specified(bool* out) = 0;
  virtual QORString text() = 0;
  virtual int text(QORString* out) = 0;
  // The text with its ends trimmed and each inner run of CR, LF, TAB and
  // space folded into one space.
  virtual QORString normalizedText() = 0;
  virtual int normalizedText(QORString* out) = 0;
  virtual int put_text(QORString text) = 0;
  virtual QORString xml() = 0;
  virtual int xml(QORString* out) = 0;
  // Creates an element without namespace and appends it to this node.
  virtual qi_ptr<xmlElement> appendChildElement(QORString name) = 0;
  virtual int appendChildElement(QORString name, xmlNode** out) = 0;
  virtual int hasChildNodes(bool* out) = 0;
  virtual int appendChild(xmlNode* newChild, xmlNode** out) = 0;
  virtual int insertBefore(xmlNode* newChild, xmlNode* refChild, xmlNode** out) = 0;
  virtual int removeChild(xmlNode* child, xmlNode** out) = 0;
  virtual int replaceChild(xmlNode* newChild, xmlNode* oldChild, xmlNode** out) = 0;
  virtual qi_ptr<xmlNodeList> selectNodes(QORString expression) = 0;
  virtual int selectNodes(QORString expression, xmlNodeList** out) = 0;
  // The node at `index` (from 0) among those the expression selects; 2 when
  // fewer are selected.
  virtual qi_ptr<xmlNode> selectNodeAt(QORString expression, int index) = 0;
  virtual int selectNodeAt(QORString expression, int index, xmlNode** out) = 0;
  virtual qi_ptr<xmlNode> selectSingleNode(QORString expression) = 0;
  virtual int selectSingleNode(QORString expression, xmlNode** out) = 0;
  // The wrapped DOM node, without a reference of its own; valid while this
  // object lives.
  virtual IXMLDOMNode* getInterface() = 0;

  IXMLDOMNode* rawInterface() { return getInterface(); }
};

class xmlElement : public xmlNode {
 public:
  static int typeId() { return 1; }

  // The text of the element that the expression selects from this one.
  virtual QORString selectElementText(QORString expression) = 0;
  virtual int selectElementText(QORString expression, QORString* out) = 0;
  virtual QORString tagName() = 0;
  virtual int tagName(QORString* out) = 0;
  virtual QORString getAttribute(QORString name) = 0;
  virtual int getAttribute(QORString name, QORString* out) = 0;
  virtual qi_ptr<xmlAttribute> getAttributeNode(QORString name) = 0;
  virtual int getAttributeNode(QORString name, xmlAttribute** out) = 0;
  virtual qi_ptr<xmlNodeList> getElementsByTagName(QORString name) = 0;
  virtual int getElementsByTagName(QORString name, xmlNodeList** out) = 0;
  virtual int removeAttribute(QORString name) = 0;
  // Not offered: always 2.
  virtual int setAttributeNode(xmlAttribute* attribute, xmlAttribute** out) = 0;
  virtual int setAttribute(QORString name, int value) = 0;
  virtual int setAttribute(QORString name, QORString value) = 0;
  // Not offered: always 2.
  virtual int removeAttributeNode(xmlAttribute* attribute, xmlAttribute** out) = 0;
};

class xmlAttribute : public xmlNode {
 public:
  static int typeId() { return 2; }

  virtual QORString name() = 0;
  virtual int name(QORString* out) = 0;
  virtual QORString value() = 0;
  virtual int value(QORString* out) = 0;
  virtual int put_value(QORString value) = 0;
};

class xmlDocument : public xmlNode {
 public:
  static int typeId() { return 10; }

  virtual int doctype(xmlDocumentType** out) = 0;
  virtual qi_ptr<xmlElement> documentElement() = 0;
  virtual int documentElement(xmlElement** out) = 0;
  virtual int putref_documentElement(xmlElement* element) = 0;
  virtual qi_ptr<xmlParseError> parseError() = 0;
  virtual int parseError(xmlParseError** out) = 0;
  virtual int preserveWhiteSpace(bool* out) = 0;
  virtual int put_preserveWhiteSpace(bool preserve) = 0;
  virtual int validateOnParse(bool* out) = 0;
  virtual int put_validateOnParse(bool validate) = 0;
  virtual int createCDATASection(QORString data, xmlCDATASection** out) = 0;
  virtual qi_ptr<xmlAttribute> createAttribute(QORString name) = 0;
  virtual int createAttribute(QORString name, xmlAttribute** out) = 0;
  virtual int createComment(QORString data, xmlComment** out) = 0;
  virtual int createDocumentFragment(xmlDocumentFragment** out) = 0;
  virtual qi_ptr<xmlElement> createElement(QORString tagName) = 0;
  virtual int createElement(QORString tagName, xmlElement** out) = 0;
  virtual int createEntityReference(QORString name, xmlEntityReference** out) = 0;
  virtual qi_ptr<xmlNode> createNode(int type, QORString name, QORString namespaceURI) = 0;
  virtual int createNode(int type, QORString name, QORString namespaceURI, xmlNode** out) = 0;
  virtual qi_ptr<xmlProcessingInstruction> createProcessingInstruction(QORString target, QORString data) = 0;
  virtual int createProcessingInstruction(QORString target, QORString data, xmlProcessingInstruction** out) = 0;
  // Creates a processing instruction and puts it at the head of the
  // document.
  virtual int insertProcessingInstruction(QORString target, QORString data) = 0;
  virtual int createTextNode(QORString data, xmlText** out) = 0;
  virtual qi_ptr<xmlNodeList> getElementsByTagName(QORString tagName) = 0;
  virtual int getElementsByTagName(QORString tagName, xmlNodeList** out) = 0;
  virtual int nodeFromID(QORString id, xmlNode** out) = 0;
  virtual int load(QORString source) = 0;
  // A file's bytes already read, with the encoding found as a load by path
  // finds it (byte order mark, then declaration, else UTF-8).
  virtual int loadBytes(const void* data, size_t size) = 0;
  virtual int loadXML(QORString xml) = 0;
  virtual int save(QORString destination) = 0;
};

class xmlDocumentType : public xmlNode {
 public:
  static int typeId() { return 11; }

  virtual QORString name() = 0;
  virtual int name(QORString* out) = 0;
  virtual qi_ptr<xmlNamedNodeMap> entities() = 0;
  virtual int entities(xmlNamedNodeMap** out) = 0;
  virtual qi_ptr<xmlNamedNodeMap> notations() = 0;
  virtual int notations(xmlNamedNodeMap** out) = 0;
};

class xmlDocumentFragment : public xmlNode {
 public:
  static int typeId() { return 12; }
};

class xmlEntity : public xmlNode {
 public:
  static int typeId() { return 7; }

  virtual QORString notationName() = 0;
  virtual int notationName(QORString* out) = 0;
  virtual QORString publicId() = 0;
  virtual int publicId(QORString* out) = 0;
  virtual QORString systemId() = 0;
  virtual int systemId(QORString* out) = 0;
};

class xmlEntityReference : public xmlNode {
 public:
  static int typeId() { return 6; }
};

class xmlProcessingInstruction : public xmlNode {
 public:
  static int typeId() { return 8; }

  virtual QORString data() = 0;
  virtual int data(QORString* out) = 0;
  virtual int put_data(QORString data) = 0;
  virtual QORString target() = 0;
  virtual int target(QORString* out) = 0;
};

class xmlCharacterData : public xmlNode {
 public:
  // No object answers this id.
  static int typeId() { return 4; }

  virtual QORString data() = 0;
  virtual int data(QORString* out) = 0;
  virtual int put_data(QORString data) = 0;
  virtual int length() = 0;
  virtual int length(int* out) = 0;
  virtual int appendData(QORString data) = 0;
  virtual int deleteData(int offset, int count) = 0;
  virtual int insertData(int offset, QORString data) = 0;
  virtual int replaceData(int offset, int count, QORString data) = 0;
  virtual int substringData(int offset, int count, QORString* out) = 0;
};

class xmlText : public xmlCharacterData {
 public:
  static int typeId() { return 3; }

  virtual int splitText(int offset, xmlText** out) = 0;
};

class xmlComment : public xmlCharacterData {
 public:
  static int typeId() { return 9; }
};

class xmlCDATASection : public xmlText {
 public:
  static int typeId() { return 5; }
};

class xmlNodeList : public ptr_base {
 public:
  static int typeId() { return 14; }

  virtual int length() = 0;
  virtual int length(int* out) = 0;
  virtual qi_ptr<xmlNode> item(int index) = 0;
  virtual int item(int index, xmlNode** out) = 0;
  virtual qi_ptr<xmlNode> nextNode() = 0;
  virtual int nextNode(xmlNode** out) = 0;
  virtual int reset() = 0;
};

class xmlNamedNodeMap : public ptr_base {
 public:
  static int typeId() { return 13; }

  virtual int length() = 0;
  virtual int length(int* out) = 0;
  virtual int getNamedItem(QORString name, xmlNode** out) = 0;
  virtual qi_ptr<xmlNode> item(int index) = 0;
  virtual int item(int index, xmlNode** out) = 0;
  virtual qi_ptr<xmlNode> getNamedItem(QORString name) = 0;
  virtual int removeNamedItem(QORString name, xmlNode** out) = 0;
  virtual int removeQualifiedItem(QORString baseName, QORString namespaceURI, xmlNode** out) = 0;
  virtual int setNamedItem(xmlNode* newItem, xmlNode** out) = 0;
  virtual int reset() = 0;
};

class xmlParseError : public ptr_base {
 public:
  static int typeId() { return 15; }

  virtual int errorCode() = 0;
  virtual int errorCode(int* out) = 0;
  virtual int filepos() = 0;
  virtual int filepos(int* out) = 0;
  virtual int line() = 0;
  virtual int line(int* out) = 0;
  virtual int linepos() = 0;
  virtual int linepos(int* out) = 0;
  virtual QORString reason() = 0;
  virtual int reason(QORString* out) = 0;
  virtual QORString srcText() = 0;
  virtual int srcText(QORString* out) = 0;
};

// A new, empty document over the DOM (4.0, else 3.0), or an empty pointer
// when neither can be made (for example on a thread outside COM).
qi_ptr<xmlDocument> createDocument();
// A new, empty document of exactly that DOM class (no other is tried), or an
// empty pointer; `result` (may be null) gets the creation's HRESULT.
qi_ptr<xmlDocument> createDocument(const CLSID& documentClass, HRESULT* result = nullptr);

}  // namespace qorXML
