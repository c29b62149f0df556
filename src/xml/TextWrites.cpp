/*
 * Writes UTF-8 names and texts into a DOM tree, trying the direct write on the node's interface
 * first. When that reports another DOM, or the node has no interface, the strings are converted to
 * facade texts and the ordinary facade operation does the work. The conversion is thus paid for
 * only on the second path.
 */
#include "xml/TextWrites.h"

#include "platform/msxml/DirectWrites.h"
#include "xml/TextReads.h"
#include "xml/XmlConvert.h"
#include "xml/xmlNodeImpl.h"

namespace qorXML {

namespace {

QORString FacadeText(const std::string& utf8) {
  QORString text;
  assignUtf8(&text, utf8);
  return text;
}

}  // namespace

qi_ptr<xmlElement> appendChildElementUtf8(xmlNode* parent, const std::string& name) {
  if (!parent) return {};
  if (IXMLDOMNode* iface = parent->getInterface()) {
    IXMLDOMElement* made = nullptr;
    switch (platform::msxml::AppendNewElement(iface, name, &made)) {
      case platform::msxml::DirectWrite::kDone: {
        qi_ptr<xmlElement> element;
        // The element object takes over the reference that came with the new element.
        element.attach(adoptElementObject(made));
        return element;
      }
      // A refusal is final; the facade operation is not tried after it.
      case platform::msxml::DirectWrite::kRefused:
        return {};
      case platform::msxml::DirectWrite::kOtherDom:
        break;
    }
  }
  return parent->appendChildElement(FacadeText(name));
}

int setAttributeUtf8(xmlElement* element, const std::string& name, const std::string& value) {
  if (!element) return xmlFailure;
  if (IXMLDOMNode* iface = element->getInterface()) {
    switch (platform::msxml::SetAttributeText(iface, name, value)) {
      case platform::msxml::DirectWrite::kDone: return xmlSuccess;
      case platform::msxml::DirectWrite::kRefused: return xmlInvalid;
      case platform::msxml::DirectWrite::kOtherDom: break;
    }
  }
  return element->setAttribute(FacadeText(name), FacadeText(value));
}

int putTextUtf8(xmlNode* node, const std::string& text) {
  if (!node) return xmlFailure;
  if (IXMLDOMNode* iface = node->getInterface()) {
    HRESULT result = win::S_OK;
    // Only a finished write returns here, with the DOM's own result as status; every other answer
    // goes on to put_text.
    if (platform::msxml::PutNodeText(iface, text, &result) == platform::msxml::DirectWrite::kDone)
      return resultToStatus(result);
  }
  return node->put_text(FacadeText(text));
}

std::string utf8FromNarrow(const char* text) {
  // Null is treated as an empty text.
  if (!text) text = "";
  if (isAscii(text)) return text;
  const QORString wide(text);
  return detail::utf8Argument(wide.WideText());
}

}  // namespace qorXML
