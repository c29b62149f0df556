/*
 * Turns names, attribute values and texts of an XML tree into narrow strings. AttributeText,
 * NodeName, NodeText and FirstChildText first try a direct read that gives UTF-8, then fall back
 * to the facade's wide text. Both ways end in the same narrow form, and absent input gives an
 * empty string.
 */
#include "device_config/targeting/XmlText.h"

// Names and values of these files are almost always ASCII, which every
// ANSI code page writes as it is, so those skip the code-page conversion.
std::string NarrowXmlText(qor::QORString& text) {
  const WCHAR* wide = text.WideText();
  if (!wide) return {};
  size_t length = 0;
  for (; wide[length]; ++length) {
    // One character outside ASCII sends the whole text through the conversion, since its bytes
    // depend on the code page.
    if (wide[length] >= 0x80) {
      const char* narrow = text.NarrowText();
      return narrow ? std::string(narrow) : std::string();
    }
  }
  std::string ascii(length, '\0');
  for (size_t i = 0; i < length; ++i) ascii[i] = static_cast<char>(wide[i]);
  return ascii;
}

std::string NarrowUtf8Text(std::string_view utf8) {
  // Cut at the first NUL, because the wide path also stops there: "ab", NUL, "cd" gives "ab"
  // either way.
  if (qorXML::isAscii(utf8)) return std::string(utf8.substr(0, utf8.find('\0')));
  qor::QORString text;
  qorXML::assignUtf8(&text, utf8);
  return NarrowXmlText(text);
}

// Each reads the tree directly where the DOM allows, else through the
// facade's operation.

std::string AttributeText(qorXML::xmlElement* element, const char16_t* name) {
  if (!element) return {};
  std::string scratch;
  std::string_view text;
  bool found = false;
  // A true return with found false is a final answer, the attribute is absent, so the facade is
  // not asked again.
  if (qorXML::readAttribute(element, name, &found, &text, scratch)) return found ? NarrowUtf8Text(text) : std::string();
  qor::QORString value = element->getAttribute(qor::QORString(name));
  return NarrowXmlText(value);
}

std::string NodeName(qorXML::xmlNode* node) {
  if (!node) return {};
  std::string scratch;
  std::string_view text;
  if (qorXML::readNodeName(node, &text, scratch)) return NarrowUtf8Text(text);
  qor::QORString name = node->nodeName();
  return NarrowXmlText(name);
}

std::string NodeText(qorXML::xmlNode* node) {
  if (!node) return {};
  std::string scratch;
  std::string_view utf8;
  if (qorXML::readText(node, &utf8, scratch)) return NarrowUtf8Text(utf8);
  qor::QORString text = node->text();
  return NarrowXmlText(text);
}

const WCHAR* WideLogText(qor::QORString& text) {
  static const WCHAR kEmpty[] = {0};
  // The pointer belongs to text or to a static, so text must outlive the log call that uses it.
  return text.WideText() ? text.WideText() : kEmpty;
}

qorXML::qi_ptr<qorXML::xmlElement> FirstChildElement(qorXML::xmlNode* parent, const char16_t* name) {
  return qorXML::firstChildElement(parent, name);
}

std::string FirstChildText(qorXML::xmlNode* parent, const char16_t* name) {
  std::string scratch;
  std::string_view text;
  bool found = false;
  if (qorXML::readChildText(parent, name, &found, &text, scratch)) return found ? NarrowUtf8Text(text) : std::string();
  qorXML::qi_ptr<qorXML::xmlElement> child = FirstChildElement(parent, name);
  return child ? NodeText(child.get()) : std::string();
}
