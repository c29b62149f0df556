/*
 * Passes reads on to the direct DOM layer through a node's interface, and answers false when there
 * is no node, no interface or no direct answer. The views handed out may lie in the caller's
 * scratch string, so a second read with the same scratch can spoil the first. The last two
 * functions turn such views into facade texts.
 */
#include "xml/TextReads.h"

#include <iterator>

#include "platform/msxml/DirectReads.h"
#include "platform/msxml/TextConversion.h"

namespace qorXML {

namespace {

// A string_view must not be built from a null pointer, so a null name becomes an empty view.
std::u16string_view NameView(const WCHAR* name) {
  return name ? std::u16string_view(name) : std::u16string_view();
}

}  // namespace

bool readNodeName(xmlNode* node, std::string_view* name, std::string& scratch) {
  IXMLDOMNode* iface = node ? node->getInterface() : nullptr;
  return iface && platform::msxml::ReadNodeName(iface, name, scratch);
}

bool readText(xmlNode* node, std::string_view* text, std::string& scratch) {
  IXMLDOMNode* iface = node ? node->getInterface() : nullptr;
  return iface && platform::msxml::ReadText(iface, text, scratch);
}

bool readChildText(xmlNode* parent, const WCHAR* name, bool* found, std::string_view* text, std::string& scratch) {
  // A null name ends the read here, whereas readAttribute passes it on as an empty name.
  IXMLDOMNode* iface = parent && name ? parent->getInterface() : nullptr;
  return iface && platform::msxml::ReadChildText(iface, NameView(name), found, text, scratch);
}

bool readAttribute(xmlElement* element, const WCHAR* name, bool* found, std::string_view* value,
                   std::string& scratch) {
  IXMLDOMNode* iface = element ? element->getInterface() : nullptr;
  return iface && platform::msxml::ReadAttribute(iface, NameView(name), found, value, scratch);
}

bool readAttributes(xmlNode* node, const std::function<void(std::string_view name, std::string_view value)>& visit) {
  IXMLDOMNode* iface = node ? node->getInterface() : nullptr;
  return iface && platform::msxml::ReadAttributes(iface, visit);
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void assignUtf8(QORString* out, std::string_view utf8) {
  if (!isAscii(utf8)) {
    // Assign stops at a zero unit, as it does for the DOM's system string.
    out->Assign(platform::msxml::Utf8ToUtf16(utf8).c_str());
    return;
  }
  // Cut at the first zero so that both branches end the text at the same place.
  const size_t zero = utf8.find('\0');
  if (zero != std::string_view::npos) utf8 = utf8.substr(0, zero);
  WCHAR local[256];
  std::u16string wide;
  WCHAR* units = local;
  // Exactly 256 characters still fit, because SetWide gets the length and no terminator is
  // written.
  if (utf8.size() > std::size(local)) {
    wide.resize(utf8.size());
    units = wide.data();
  }
  // Widening byte by byte is right only because the text is known to be ASCII here.
  for (size_t i = 0; i < utf8.size(); ++i) units[i] = static_cast<WCHAR>(utf8[i]);
  out->SetWide(units, static_cast<int>(utf8.size()));
}

}  // namespace qorXML
