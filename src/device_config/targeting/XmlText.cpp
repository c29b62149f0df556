#include "device_config/targeting/XmlText.h"

namespace {

std::string Narrow(qor::QORString& text) {
  const char* narrow = text.NarrowText();
  return narrow ? std::string(narrow) : std::string();
}

}  // namespace

std::string AttributeText(qorXML::xmlElement* element, const char* name) {
  if (!element) return {};
  qor::QORString value = element->getAttribute(qor::QORString(name));
  return Narrow(value);
}

std::string NodeName(qorXML::xmlNode* node) {
  if (!node) return {};
  qor::QORString name = node->nodeName();
  return Narrow(name);
}

std::string NodeText(qorXML::xmlNode* node) {
  if (!node) return {};
  qor::QORString text = node->text();
  return Narrow(text);
}

const WCHAR* ReasonText(qor::QORString& reason) {
  static const WCHAR kEmpty[] = {0};
  return reason.WideText() ? reason.WideText() : kEmpty;
}
