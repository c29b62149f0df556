/*
 * Wraps a DOM node in a COM object with an identity of its own and counts how often the first
 * child is asked for. Parents, children, lists and documents come back as the inner node returns
 * them, without a wrapper, so a walk that starts here leaves the wrapper after one step. Results
 * and error codes pass through unchanged.
 */
#pragma once
// A node of a DOM other than the system's: every call is passed to a node
// of the system's, so only the facade's DOM calls can serve it.

#include "platform/msxml/MsXml.h"

namespace xmltest {

class ForwardingNode : public win::ComObject<IXMLDOMNode> {
 public:
  // Takes a reference of its own, so the caller may release its pointer afterwards. The pointer
  // must not be null, since it is used at once.
  explicit ForwardingNode(IXMLDOMNode* inner) : inner_(inner) { inner_->AddRef(); }
  ~ForwardingNode() override { inner_->Release(); }
  // The three basic interfaces are answered with the wrapper itself; any other request goes to the
  // inner node. An interface obtained that way belongs to the inner object, and asking it for
  // IXMLDOMNode again leads to the inner node, not back here.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == win::IID_IUnknown || iid == win::IID_IDispatch || iid == win::IID_IXMLDOMNode) {
      // COM hands out interface pointers with a reference that the caller must release.
      AddRef();
      *out = static_cast<IXMLDOMNode*>(this);
      return win::S_OK;
    }
    return inner_->QueryInterface(iid, out);
  }
  HRESULT get_nodeName(BSTR* v) override { return inner_->get_nodeName(v); }
  HRESULT get_nodeValue(VARIANT* v) override { return inner_->get_nodeValue(v); }
  HRESULT put_nodeValue(VARIANT v) override { return inner_->put_nodeValue(v); }
  HRESULT get_nodeType(DOMNodeType* v) override { return inner_->get_nodeType(v); }
  HRESULT get_parentNode(IXMLDOMNode** v) override { return inner_->get_parentNode(v); }
  HRESULT get_childNodes(IXMLDOMNodeList** v) override { return inner_->get_childNodes(v); }
  HRESULT get_firstChild(IXMLDOMNode** v) override {
    // Counted before the call is passed on, so calls that fail or find no child count as well.
    ++firstChildCalls;
    return inner_->get_firstChild(v);
  }
  HRESULT get_lastChild(IXMLDOMNode** v) override { return inner_->get_lastChild(v); }
  HRESULT get_previousSibling(IXMLDOMNode** v) override { return inner_->get_previousSibling(v); }
  HRESULT get_nextSibling(IXMLDOMNode** v) override { return inner_->get_nextSibling(v); }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** v) override { return inner_->get_attributes(v); }
  // Node arguments are passed on as they come, so a wrapper given as an argument reaches the inner
  // DOM still wrapped.
  HRESULT insertBefore(IXMLDOMNode* n, VARIANT r, IXMLDOMNode** v) override { return inner_->insertBefore(n, r, v); }
  HRESULT replaceChild(IXMLDOMNode* n, IXMLDOMNode* o, IXMLDOMNode** v) override {
    return inner_->replaceChild(n, o, v);
  }
  HRESULT removeChild(IXMLDOMNode* c, IXMLDOMNode** v) override { return inner_->removeChild(c, v); }
  HRESULT appendChild(IXMLDOMNode* n, IXMLDOMNode** v) override { return inner_->appendChild(n, v); }
  HRESULT hasChildNodes(VARIANT_BOOL* v) override { return inner_->hasChildNodes(v); }
  HRESULT get_ownerDocument(IXMLDOMDocument** v) override { return inner_->get_ownerDocument(v); }
  HRESULT get_nodeTypeString(BSTR* v) override { return inner_->get_nodeTypeString(v); }
  HRESULT get_text(BSTR* v) override { return inner_->get_text(v); }
  HRESULT put_text(BSTR v) override { return inner_->put_text(v); }
  HRESULT get_specified(VARIANT_BOOL* v) override { return inner_->get_specified(v); }
  HRESULT get_definition(IXMLDOMNode** v) override { return inner_->get_definition(v); }
  HRESULT get_nodeTypedValue(VARIANT* v) override { return inner_->get_nodeTypedValue(v); }
  HRESULT put_nodeTypedValue(VARIANT v) override { return inner_->put_nodeTypedValue(v); }
  HRESULT get_dataType(VARIANT* v) override { return inner_->get_dataType(v); }
  HRESULT put_dataType(BSTR v) override { return inner_->put_dataType(v); }
  HRESULT get_xml(BSTR* v) override { return inner_->get_xml(v); }
  HRESULT selectNodes(BSTR e, IXMLDOMNodeList** v) override { return inner_->selectNodes(e, v); }
  HRESULT selectSingleNode(BSTR e, IXMLDOMNode** v) override { return inner_->selectSingleNode(e, v); }
  HRESULT get_namespaceURI(BSTR* v) override { return inner_->get_namespaceURI(v); }
  HRESULT get_prefix(BSTR* v) override { return inner_->get_prefix(v); }
  HRESULT get_baseName(BSTR* v) override { return inner_->get_baseName(v); }

  // Public so that a test can read it directly; get_firstChild is the one method that changes it.
  int firstChildCalls = 0;

 private:
  // Holds one reference from construction to destruction.
  IXMLDOMNode* inner_;
};

}  // namespace xmltest
