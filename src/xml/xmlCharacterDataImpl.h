/*
 * Edits pass facade strings to the DOM as system strings that live for one call, and the DOM's
 * result comes back as a status. Reads hand the DOM's string to textResult, which frees it. Value
 * forms run the status form on a local and drop the status, so a failed read looks like empty text
 * or 0. The DOM node behind m_iface holds the text and nothing is cached here, so a change made
 * elsewhere shows on the next read.
 */
#pragma once
// Character data (text, CDATA sections, comments) and the split of text
// nodes, implemented once over the node template.

#include "xml/xmlNodeImpl.h"

template <class T, class I>
class xmlCharacterDataImpl : public xmlNodeImpl<T, I> {
 public:
  explicit xmlCharacterDataImpl(I* iface) : xmlNodeImpl<T, I>(iface) {}
  xmlCharacterDataImpl(I* iface, qorXML::detail::AdoptReference adopt) : xmlNodeImpl<T, I>(iface, adopt) {}

  qorXML::QORString data() override {
    qorXML::QORString r;
    this->data(&r);
    // A failed read leaves r as it was constructed; this makes sure the caller gets the empty text
    // and not the null state.
    qorXML::detail::ensureText(r);
    return r;
  }
  int data(qorXML::QORString* out) override {
    BSTR value = nullptr;
    HRESULT hr = this->m_iface->get_data(&value);
    return qorXML::detail::textResult(hr, value, out);
  }
  int put_data(qorXML::QORString data) override {
    qorXML::detail::BstrArg arg(data);
    return qorXML::resultToStatus(this->m_iface->put_data(arg));
  }
  int length() override {
    int r = 0;
    this->length(&r);
    return r;
  }
  // The DOM counts UTF-16 units, so a character stored as a surrogate pair counts as 2. The
  // offsets and counts of the methods below use the same unit.
  int length(int* out) override {
    // The DOM writes the caller's place itself.
    static_assert(sizeof(LONG) == sizeof(int));
    return qorXML::resultToStatus(this->m_iface->get_length(reinterpret_cast<LONG*>(out)));
  }
  int appendData(qorXML::QORString data) override {
    qorXML::detail::BstrArg arg(data);
    return qorXML::resultToStatus(this->m_iface->appendData(arg));
  }
  // Offsets start at 0: on the text hello, offset 1 and count 3 remove ell and leave ho.
  // replaceData with the same range and x gives hxo.
  int deleteData(int offset, int count) override {
    return qorXML::resultToStatus(this->m_iface->deleteData(offset, count));
  }
  int insertData(int offset, qorXML::QORString data) override {
    qorXML::detail::BstrArg arg(data);
    return qorXML::resultToStatus(this->m_iface->insertData(offset, arg));
  }
  int replaceData(int offset, int count, qorXML::QORString data) override {
    qorXML::detail::BstrArg arg(data);
    return qorXML::resultToStatus(this->m_iface->replaceData(offset, count, arg));
  }
  int substringData(int offset, int count, qorXML::QORString* out) override {
    BSTR value = nullptr;
    HRESULT hr = this->m_iface->substringData(offset, count, &value);
    return qorXML::detail::textResult(hr, value, out);
  }
};

template <class T, class I>
class xmlTextImpl : public xmlCharacterDataImpl<T, I> {
 public:
  explicit xmlTextImpl(I* iface) : xmlCharacterDataImpl<T, I>(iface) {}
  xmlTextImpl(I* iface, qorXML::detail::AdoptReference adopt) : xmlCharacterDataImpl<T, I>(iface, adopt) {}

  // Always a text-class object, whatever kind the DOM made; a cast reaches
  // the CDATA kind of the same node.
  int splitText(int offset, qorXML::xmlText** out) override {
    IXMLDOMText* made = nullptr;
    HRESULT hr = this->m_iface->splitText(offset, &made);
    // newTextObject takes its own reference to the node, so the DOM's one is given back below
    // whether or not an object was written. At offset 2, hello becomes he in this node and llo in
    // the new one.
    if (hr == win::S_OK && made && out) *out = newTextObject(made);
    if (made) made->Release();
    return qorXML::resultToStatus(hr);
  }
};
