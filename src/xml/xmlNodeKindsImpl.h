/*
 * Declares concrete node classes that implement the qorXML node interfaces on top of the MSXML DOM
 * interfaces named beside them. Each class hands both interfaces to a base template, inherits that
 * template's constructors and adds the operations particular to its kind. The reads declared here
 * come in pairs: one form returns the result itself, the other returns an int and writes the
 * result through an out pointer. The changing operations exist in the int form alone. Kinds with
 * nothing of their own to add are served entirely by their base.
 */
#pragma once
// The leaf classes of the node kinds other than the document and the
// character data: elements, attributes, processing instructions, document
// types, entities, entity references, fragments, comments and CDATA
// sections.

#include "xml/xmlCharacterDataImpl.h"

class xmlElementImpl : public xmlNodeImpl<qorXML::xmlElement, IXMLDOMElement> {
 public:
  using xmlNodeImpl::xmlNodeImpl;

  qorXML::QORString selectElementText(qorXML::QORString expression) override;
  int selectElementText(qorXML::QORString expression, qorXML::QORString* out) override;
  qorXML::QORString tagName() override;
  int tagName(qorXML::QORString* out) override;
  qorXML::QORString getAttribute(qorXML::QORString name) override;
  // Pairs with the value form above, which has no room for a status next to the string; a caller
  // that must tell a failed read from an empty value needs this one.
  int getAttribute(qorXML::QORString name, qorXML::QORString* out) override;
  qorXML::qi_ptr<qorXML::xmlAttribute> getAttributeNode(qorXML::QORString name) override;
  int getAttributeNode(qorXML::QORString name, qorXML::xmlAttribute** out) override;
  qorXML::qi_ptr<qorXML::xmlNodeList> getElementsByTagName(qorXML::QORString name) override;
  int getElementsByTagName(qorXML::QORString name, qorXML::xmlNodeList** out) override;
  int removeAttribute(qorXML::QORString name) override;
  int setAttributeNode(qorXML::xmlAttribute* attribute, qorXML::xmlAttribute** out) override;
  // The type of the second argument picks the overload, so an int reaches this one without the
  // caller turning it into text first.
  int setAttribute(qorXML::QORString name, int value) override;
  int setAttribute(qorXML::QORString name, qorXML::QORString value) override;
  int removeAttributeNode(qorXML::xmlAttribute* attribute, qorXML::xmlAttribute** out) override;

 private:
  // Both forms of getAttribute read through here, so the value form needs
  // no second copy of the name.
  int readAttribute(const qorXML::QORString& name, qorXML::QORString* out);
};

// The name can be read but not changed through this class; the value can be both.
class xmlAttributeImpl : public xmlNodeImpl<qorXML::xmlAttribute, IXMLDOMAttribute> {
 public:
  using xmlNodeImpl::xmlNodeImpl;

  qorXML::QORString name() override;
  int name(qorXML::QORString* out) override;
  qorXML::QORString value() override;
  int value(qorXML::QORString* out) override;
  int put_value(qorXML::QORString value) override;
};

// Only the data has a setter here; the target is read-only.
class xmlProcessingInstructionImpl
    : public xmlNodeImpl<qorXML::xmlProcessingInstruction, IXMLDOMProcessingInstruction> {
 public:
  using xmlNodeImpl::xmlNodeImpl;

  qorXML::QORString data() override;
  int data(qorXML::QORString* out) override;
  int put_data(qorXML::QORString data) override;
  qorXML::QORString target() override;
  int target(qorXML::QORString* out) override;
};

// Adds reads alone: the name and two node maps, with no way here to replace them.
class xmlDocumentTypeImpl : public xmlNodeImpl<qorXML::xmlDocumentType, IXMLDOMDocumentType> {
 public:
  using xmlNodeImpl::xmlNodeImpl;

  qorXML::QORString name() override;
  int name(qorXML::QORString* out) override;
  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> entities() override;
  int entities(qorXML::xmlNamedNodeMap** out) override;
  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> notations() override;
  int notations(qorXML::xmlNamedNodeMap** out) override;
};

class xmlEntityImpl : public xmlNodeImpl<qorXML::xmlEntity, IXMLDOMEntity> {
 public:
  using xmlNodeImpl::xmlNodeImpl;

  qorXML::QORString notationName() override;
  int notationName(qorXML::QORString* out) override;
  qorXML::QORString publicId() override;
  int publicId(qorXML::QORString* out) override;
  qorXML::QORString systemId() override;
  int systemId(qorXML::QORString* out) override;
};

// Adds no operations, so its behaviour is that of xmlNodeImpl for the two interfaces given.
class xmlEntityReferenceImpl : public xmlNodeImpl<qorXML::xmlEntityReference, IXMLDOMEntityReference> {
 public:
  using xmlNodeImpl::xmlNodeImpl;
};

class xmlDocumentFragmentImpl : public xmlNodeImpl<qorXML::xmlDocumentFragment, IXMLDOMDocumentFragment> {
 public:
  using xmlNodeImpl::xmlNodeImpl;
};

// Takes its text operations from xmlCharacterDataImpl, so a change there reaches comments too.
class xmlCommentImpl : public xmlCharacterDataImpl<qorXML::xmlComment, IXMLDOMComment> {
 public:
  using xmlCharacterDataImpl::xmlCharacterDataImpl;
};

// Builds on xmlTextImpl rather than xmlCharacterDataImpl directly, as the DOM treats a CDATA
// section as a kind of text node.
class xmlCDATASectionImpl : public xmlTextImpl<qorXML::xmlCDATASection, IXMLDOMCDATASection> {
 public:
  using xmlTextImpl::xmlTextImpl;
};
