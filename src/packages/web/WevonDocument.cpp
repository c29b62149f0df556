/*
 * Wraps an MSXML document so that callers work with UTF-16 strings and counted pointers instead of
 * raw BSTR and COM calls. Create must succeed before Load, and the queries read whatever was
 * loaded last. Failed queries give empty strings, lists or pointers, so a caller cannot tell a
 * failed call from missing content. Load alone keeps details of a failure, in the error fields.
 */
#include "packages/web/WevonDocument.h"

#include "platform/com/Apartment.h"
#include "platform/msxml/TextConversion.h"

namespace {

// A system string owned for the length of one call.
class OwnedBstr {
 public:
  OwnedBstr() = default;
  // Freeing a null string is allowed, so an object that received nothing needs no check.
  ~OwnedBstr() { win::SysFreeString(bstr_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  // Meant for one call per object: a second one would overwrite the first string without freeing
  // it.
  BSTR* Receive() { return &bstr_; }
  std::u16string Text() const {
    return bstr_ ? std::u16string(bstr_, win::SysStringLen(bstr_)) : std::u16string();
  }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace

bool WevonDocument::Create() {
  return win::CoCreateInstance(win::CLSID_DOMDocument40, nullptr,
                               win::CLSCTX_INPROC_SERVER | win::CLSCTX_LOCAL_SERVER, win::IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(document_.Receive())) >= 0 &&
         document_;
}

// The old error details are cleared first, so after a failure without a parse error, such as a
// missing document, the code is 0.
bool WevonDocument::Load(const std::u16string& text) {
  errorCode_ = errorLine_ = errorColumn_ = 0;
  errorReason_.clear();
  if (!document_) return false;
  BSTR source = win::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // A null string is an error only when there was text to copy.
  if (!source && !text.empty()) return false;
  VARIANT_BOOL loaded = win::VARIANT_FALSE;
  HRESULT hr = document_->loadXML(source, &loaded);
  win::SysFreeString(source);
  // Malformed XML gives S_FALSE rather than a failed HRESULT, so a test for success alone would
  // let it pass.
  if (hr == win::S_OK && loaded == win::VARIANT_TRUE) return true;
  win::ComPtr<IXMLDOMParseError> error;
  if (document_->get_parseError(error.Receive()) >= 0 && error) {
    LONG value = 0;
    if (error->get_errorCode(&value) >= 0) errorCode_ = value;
    if (error->get_line(&value) >= 0) errorLine_ = value;
    if (error->get_linepos(&value) >= 0) errorColumn_ = value;
    OwnedBstr reason;
    if (error->get_reason(reason.Receive()) >= 0) errorReason_ = platform::msxml::Utf16ToUtf8(reason.Text());
  }
  return false;
}

std::vector<win::ComPtr<IXMLDOMElement>> WevonDocument::Elements(const char16_t* tag) const {
  std::vector<win::ComPtr<IXMLDOMElement>> found;
  if (!document_) return found;
  platform::LocalBstr name(tag);
  win::ComPtr<IXMLDOMNodeList> list;
  if (name.failed() || document_->getElementsByTagName(name.get(), list.Receive()) < 0 || !list) return found;
  LONG length = 0;
  // If the call fails, the length stays 0 and the loop is skipped.
  list->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    win::ComPtr<IXMLDOMNode> node;
    win::ComPtr<IXMLDOMElement> element;
    if (list->get_item(i, node.Receive()) >= 0 && node &&
        node->QueryInterface(win::IID_IXMLDOMElement, reinterpret_cast<void**>(element.Receive())) >= 0 && element)
      found.push_back(element);
  }
  return found;
}

win::ComPtr<IXMLDOMElement> WevonDocument::First(const char16_t* tag) const {
  auto all = Elements(tag);
  return all.empty() ? win::ComPtr<IXMLDOMElement>() : all.front();
}

// Serialises the root element only, so an XML declaration before it is left out.
std::u16string WevonDocument::RootXml() const {
  win::ComPtr<IXMLDOMElement> root;
  if (!document_ || document_->get_documentElement(root.Receive()) < 0 || !root) return {};
  OwnedBstr xml;
  root->get_xml(xml.Receive());
  return xml.Text();
}

std::u16string WevonDocument::RootName() const {
  win::ComPtr<IXMLDOMElement> root;
  if (!document_ || document_->get_documentElement(root.Receive()) < 0 || !root) return {};
  return Name(root.get());
}

bool WevonDocument::Attribute(IXMLDOMElement* element, const char16_t* name, std::u16string& value) {
  value.clear();
  if (!element) return false;
  platform::LocalBstr key(name);
  VARIANT result;
  win::VariantInit(&result);
  // A missing attribute does not come back as a BSTR, which sets it apart from one that is present
  // but empty: the latter gives true and an empty value.
  bool found = !key.failed() && element->getAttribute(key.get(), &result) == win::S_OK && result.vt == win::VT_BSTR;
  if (found && result.bstrVal) value.assign(result.bstrVal, win::SysStringLen(result.bstrVal));
  // Frees the string held by the variant, so it must follow the copy.
  win::VariantClear(&result);
  return found;
}

std::u16string WevonDocument::Text(IXMLDOMNode* node) {
  if (!node) return {};
  OwnedBstr text;
  node->get_text(text.Receive());
  return text.Text();
}

std::u16string WevonDocument::Name(IXMLDOMNode* node) {
  if (!node) return {};
  OwnedBstr name;
  node->get_nodeName(name.Receive());
  return name.Text();
}

// Keeps child nodes of every type, text included, whereas Elements returns elements only.
std::vector<win::ComPtr<IXMLDOMNode>> WevonDocument::Children(IXMLDOMNode* node) {
  std::vector<win::ComPtr<IXMLDOMNode>> children;
  win::ComPtr<IXMLDOMNodeList> list;
  if (!node || node->get_childNodes(list.Receive()) < 0 || !list) return children;
  LONG length = 0;
  list->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    win::ComPtr<IXMLDOMNode> child;
    if (list->get_item(i, child.Receive()) >= 0 && child) children.push_back(child);
  }
  return children;
}
