/*
 * A shared base gives the three classes their life cycle, and the classes add the calls of one DOM
 * interface each. A wrapper takes its own reference to the DOM object on construction and drops it
 * on destruction, so whoever made it still has to release the reference it got from the DOM. The
 * object itself starts with a count of 1 that belongs to its creator.
 */
#pragma once
// The facade objects that are not nodes: node lists, attribute maps and
// parse errors. Each answers only its own cast id.

#include "xml/xmlNodeImpl.h"

// Reference count, lock and the one DOM reference of a non-node object.
template <class T, class I>
class xmlWrapperImpl : public T {
 public:
  // The count starts at 1, so the first holder must take the object over without retaining it
  // again. The AddRef is separate from the caller's reference, which stays the caller's to
  // release.
  explicit xmlWrapperImpl(I* iface) : m_iface(iface) {
    this->m_count = 1;
    if (m_iface) m_iface->AddRef();
  }
  ~xmlWrapperImpl() override {
    if (m_iface) m_iface->Release();
  }
  // On a match the count goes up before the pointer is handed out, so the receiver owns one
  // reference. On a mismatch *out is left alone: a node list answers 14 and refuses 0, the id of a
  // node.
  bool cast(int id, void** out) override {
    if (id != T::typeId()) return false;
    this->retain();
    *out = static_cast<T*>(this);
    return true;
  }

 protected:
  // Holds one reference for the whole life of the object. The constructor accepts null, but the
  // methods of the derived classes call through it without a check.
  I* m_iface;
};

class xmlNodeListImpl : public xmlWrapperImpl<qorXML::xmlNodeList, IXMLDOMNodeList> {
 public:
  using xmlWrapperImpl::xmlWrapperImpl;

  int length() override;
  int length(int* out) override;
  qorXML::qi_ptr<qorXML::xmlNode> item(int index) override;
  int item(int index, qorXML::xmlNode** out) override;
  qorXML::qi_ptr<qorXML::xmlNode> nextNode() override;
  int nextNode(qorXML::xmlNode** out) override;
  int reset() override;
};

class xmlNamedNodeMapImpl : public xmlWrapperImpl<qorXML::xmlNamedNodeMap, IXMLDOMNamedNodeMap> {
 public:
  using xmlWrapperImpl::xmlWrapperImpl;

  int length() override;
  int length(int* out) override;
  int getNamedItem(qorXML::QORString name, qorXML::xmlNode** out) override;
  qorXML::qi_ptr<qorXML::xmlNode> item(int index) override;
  int item(int index, qorXML::xmlNode** out) override;
  qorXML::qi_ptr<qorXML::xmlNode> getNamedItem(qorXML::QORString name) override;
  int removeNamedItem(qorXML::QORString name, qorXML::xmlNode** out) override;
  int removeQualifiedItem(qorXML::QORString baseName, qorXML::QORString namespaceURI,
                          qorXML::xmlNode** out) override;
  int setNamedItem(qorXML::xmlNode* newItem, qorXML::xmlNode** out) override;
  int reset() override;
};

class xmlParseErrorImpl : public xmlWrapperImpl<qorXML::xmlParseError, IXMLDOMParseError> {
 public:
  using xmlWrapperImpl::xmlWrapperImpl;

  int errorCode() override;
  int errorCode(int* out) override;
  int filepos() override;
  int filepos(int* out) override;
  int line() override;
  int line(int* out) override;
  int linepos() override;
  int linepos(int* out) override;
  qorXML::QORString reason() override;
  int reason(qorXML::QORString* out) override;
  qorXML::QORString srcText() override;
  int srcText(qorXML::QORString* out) override;
};
