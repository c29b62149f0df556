#include "device_config/targeting/XmlText.h"

namespace {

// The narrow form in the ANSI code page. Names and values of these files
// are almost always ASCII, which every ANSI code page writes as it is, so
// those skip the code-page conversion.
std::string Narrow(qor::QORString& text) {
  const WCHAR* wide = text.WideText();
  if (!wide) return {};
  std::string ascii;
  for (const WCHAR* unit = wide; *unit; ++unit) {
    if (*unit >= 0x80) {
      const char* narrow = text.NarrowText();
      return narrow ? std::string(narrow) : std::string();
    }
    ascii.push_back(static_cast<char>(*unit));
  }
  return ascii;
}

}  // namespace

std::string AttributeText(qorXML::xmlElement* element, const char16_t* name) {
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

const WCHAR* WideLogText(qor::QORString& text) {
  static const WCHAR kEmpty[] = {0};
  return text.WideText() ? text.WideText() : kEmpty;
}

qorXML::qi_ptr<qorXML::xmlElement> FirstChildElement(qorXML::xmlNode* parent, const char16_t* name) {
  qorXML::qi_ptr<qorXML::xmlElement> found;
  ForEachChildElement(parent, name, [&found](qorXML::xmlElement* element) {
    found = qorXML::qi_ptr<qorXML::xmlElement>(element);
    return false;
  });
  return found;
}
