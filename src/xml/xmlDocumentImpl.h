/*
 * Puts the document's own operations on top of the shared node template, so a document also
 * answers every node call. Several operations come as a pair: one form returns the object itself,
 * the other returns an int status and fills an out pointer. The template also calls back into this
 * class, because appendChildElement on another kind of node fetches the owner document and has it
 * create the element.
 */
#pragma once
// The facade's document: loading, parsing, saving and creating nodes.

#include "xml/xmlNodeImpl.h"

// Both template constructors are inherited: the plain one adds a DOM reference, the AdoptReference
// one takes over the caller's. Either way the object starts with count 1 and its destructor
// releases one reference.
class xmlDocumentImpl : public xmlNodeImpl<qorXML::xmlDocument, IXMLDOMDocument> {
 public:
  using xmlNodeImpl::xmlNodeImpl;

  int doctype(qorXML::xmlDocumentType** out) override;
  qorXML::qi_ptr<qorXML::xmlElement> documentElement() override;
  int documentElement(qorXML::xmlElement** out) override;
  int putref_documentElement(qorXML::xmlElement* element) override;
  qorXML::qi_ptr<qorXML::xmlParseError> parseError() override;
  int parseError(qorXML::xmlParseError** out) override;
  int preserveWhiteSpace(bool* out) override;
  int put_preserveWhiteSpace(bool preserve) override;
  int validateOnParse(bool* out) override;
  int put_validateOnParse(bool validate) override;
  int createCDATASection(qorXML::QORString data, qorXML::xmlCDATASection** out) override;
  qorXML::qi_ptr<qorXML::xmlAttribute> createAttribute(qorXML::QORString name) override;
  int createAttribute(qorXML::QORString name, qorXML::xmlAttribute** out) override;
  int createComment(qorXML::QORString data, qorXML::xmlComment** out) override;
  int createDocumentFragment(qorXML::xmlDocumentFragment** out) override;
  qorXML::qi_ptr<qorXML::xmlElement> createElement(qorXML::QORString tagName) override;
  // appendChildElement falls back on this form when the direct write does not apply. It appends
  // the element only if the status here is xmlSuccess; other results become xmlFailure.
  int createElement(qorXML::QORString tagName, qorXML::xmlElement** out) override;
  int createEntityReference(qorXML::QORString name, qorXML::xmlEntityReference** out) override;
  qorXML::qi_ptr<qorXML::xmlNode> createNode(int type, qorXML::QORString name,
                                             qorXML::QORString namespaceURI) override;
  int createNode(int type, qorXML::QORString name, qorXML::QORString namespaceURI, qorXML::xmlNode** out) override;
  qorXML::qi_ptr<qorXML::xmlProcessingInstruction> createProcessingInstruction(qorXML::QORString target,
                                                                               qorXML::QORString data) override;
  int createProcessingInstruction(qorXML::QORString target, qorXML::QORString data,
                                  qorXML::xmlProcessingInstruction** out) override;
  int insertProcessingInstruction(qorXML::QORString target, qorXML::QORString data) override;
  int createTextNode(qorXML::QORString data, qorXML::xmlText** out) override;
  qorXML::qi_ptr<qorXML::xmlNodeList> getElementsByTagName(qorXML::QORString tagName) override;
  int getElementsByTagName(qorXML::QORString tagName, qorXML::xmlNodeList** out) override;
  int nodeFromID(qorXML::QORString id, qorXML::xmlNode** out) override;
  int load(qorXML::QORString source) override;
  int loadBytes(const void* data, size_t size) override;
  int loadXML(qorXML::QORString xml) override;
  int save(qorXML::QORString destination) override;
};
