/*
 * Wraps the XML facade so that callers get standard strings, vectors and node pointers instead of
 * status codes and out parameters. Queries pass their status through Check and their lists through
 * Items, and insistent reads end in Missing, so both kinds of failure reach the caller as
 * platform::ComError. Optional reads such as Attribute and IsElement answer false instead.
 */
#include "servicebooks/xml/ServiceBookDom.h"

#include "platform/com/Variant.h"

namespace XMLServiceBook::Dom {

namespace {

// What a missing object gives when a call goes through it.
[[noreturn]] void Missing() { throw platform::ComError(win::E_POINTER); }

// xmlFalse counts as success here, so a query that ends with it goes on to return whatever it
// received, possibly an empty pointer. Only xmlInvalid keeps a code of its own; other failures
// become E_FAIL.
void Check(int status) {
  if (status == qorXML::xmlSuccess || status == qorXML::xmlFalse) return;
  throw platform::ComError(status == qorXML::xmlInvalid ? win::E_INVALIDARG : win::E_FAIL);
}

// A null list gives an empty vector, and null items are skipped, so the result can be shorter than
// length() and its indexes need not match the list's.
std::vector<Node> Items(const qorXML::qi_ptr<qorXML::xmlNodeList>& list) {
  std::vector<Node> nodes;
  if (!list) return nodes;
  const int count = list->length();
  nodes.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) {
    Node item = list->item(i);
    if (item) nodes.push_back(item);
  }
  return nodes;
}

}  // namespace

// The characters are copied into the result while text still owns them; a null pointer becomes an
// empty string, since std::string must not be built from null.
std::string Narrow(qorXML::QORString text) {
  const char* narrow = text.NarrowText();
  return narrow ? std::string(narrow) : std::string();
}

std::u16string Wide(const std::string& text) {
  qorXML::QORString wide(text.c_str());
  return wide.WideText() ? std::u16string(wide.WideText()) : std::u16string();
}

Node SelectSingle(const Node& from, const std::string& path) {
  if (!from) Missing();
  Node found;
  Check(from->selectSingleNode(qorXML::QORString(path.c_str()), found.receive()));
  return found;
}

Node Require(const Node& from, const std::string& path) {
  Node found = SelectSingle(from, path);
  if (!found) Missing();
  return found;
}

std::vector<Node> SelectAll(const Node& from, const std::string& path) {
  if (!from) Missing();
  qorXML::qi_ptr<qorXML::xmlNodeList> list;
  Check(from->selectNodes(qorXML::QORString(path.c_str()), list.receive()));
  return Items(list);
}

std::vector<Node> ChildNodes(const Node& node) {
  if (!node) Missing();
  qorXML::qi_ptr<qorXML::xmlNodeList> list;
  Check(node->childNodes(list.receive()));
  return Items(list);
}

std::vector<Node> ElementsByTagName(const qorXML::qi_ptr<qorXML::xmlDocument>& document, const std::string& name) {
  if (!document) Missing();
  qorXML::qi_ptr<qorXML::xmlNodeList> list;
  Check(document->getElementsByTagName(qorXML::QORString(name.c_str()), list.receive()));
  return Items(list);
}

bool IsElement(const Node& node) {
  // The type starts as xmlInvalidNode and the status must be exactly xmlSuccess, so a null node or
  // a failed query answers false.
  int type = qorXML::xmlInvalidNode;
  return node && node->nodeType(&type) == qorXML::xmlSuccess && type == qorXML::xmlElementNode;
}

std::string Name(const Node& node) {
  if (!node) Missing();
  return Narrow(node->nodeName());
}

std::u16string WideName(const Node& node) {
  if (!node) Missing();
  qorXML::QORString name = node->nodeName();
  return name.WideText() ? std::u16string(name.WideText()) : std::u16string();
}

// Unlike Name and WideName, this accepts a null node and gives an empty text, so a log line can be
// built for a node that was not found.
std::u16string Xml(const Node& node) {
  if (!node) return std::u16string();
  qorXML::QORString xml = node->xml();
  return xml.WideText() ? std::u16string(xml.WideText()) : std::u16string();
}

bool HasAttributes(const Node& node) {
  if (!IsElement(node)) return false;
  qorXML::qi_ptr<qorXML::xmlNamedNodeMap> attributes = node->attributes();
  return attributes && attributes->length() > 0;
}

// A present but empty attribute answers true with an empty string. A null value pointer makes this
// a plain presence test, and on false the caller's string is left untouched.
bool Attribute(const Node& node, const std::string& name, std::string* value) {
  qorXML::qi_ptr<qorXML::xmlElement> element(node.get());
  if (!element) return false;
  qorXML::qi_ptr<qorXML::xmlAttribute> attribute = element->getAttributeNode(qorXML::QORString(name.c_str()));
  if (!attribute) return false;
  if (value) *value = Narrow(attribute->value());
  return true;
}

// Only absence throws; an attribute that is present but empty returns an empty string.
std::string RequireAttribute(const Node& node, const std::string& name) {
  std::string value;
  if (!Attribute(node, name, &value)) Missing();
  return value;
}

std::string FirstChildValue(const Node& node) {
  if (!node) Missing();
  Node child = node->firstChild();
  if (!child) Missing();
  qorXML::QORString value;
  const int status = child->nodeValue(&value);
  // Tested before Check, which would report the same status as E_INVALIDARG; a child without a
  // value is reported as a type mismatch instead.
  if (status == qorXML::xmlInvalid) throw platform::ComError(win::DISP_E_TYPEMISMATCH);
  Check(status);
  return Narrow(value);
}

}  // namespace XMLServiceBook::Dom
