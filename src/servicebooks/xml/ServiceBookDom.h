#pragma once
// The builder's reads of template nodes through the XML facade. A read that
// the template cannot satisfy where the builder insists on it (a missing
// node, attribute or child value) throws platform::ComError, which the
// builder catches where it logs it; optional reads answer by result.

#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "xml/qorXML.h"

namespace XMLServiceBook {

using Node = qorXML::qi_ptr<qorXML::xmlNode>;

namespace Dom {

// The first node the path selects, or an empty pointer; a path the XPath
// engine refuses throws.
Node SelectSingle(const Node& from, const std::string& path);
// As SelectSingle, but nothing selected throws as well.
Node Require(const Node& from, const std::string& path);
// Every node the path selects, in document order.
std::vector<Node> SelectAll(const Node& from, const std::string& path);
std::vector<Node> ChildNodes(const Node& node);
// Every element of the document with that name, at any depth.
std::vector<Node> ElementsByTagName(const qorXML::qi_ptr<qorXML::xmlDocument>& document, const std::string& name);

bool IsElement(const Node& node);
std::string Name(const Node& node);
std::u16string WideName(const Node& node);
// The node's XML text, for log lines.
std::u16string Xml(const Node& node);
bool HasAttributes(const Node& node);
// True with the attribute's value when the node is an element that has it.
bool Attribute(const Node& node, const std::string& name, std::string* value);
// Throws when the node has no such attribute.
std::string RequireAttribute(const Node& node, const std::string& name);
// The value of the node's first child; throws when there is no child or
// the child is a node without a value (an element).
std::string FirstChildValue(const Node& node);

// The narrow form of a facade text.
std::string Narrow(qorXML::QORString text);
std::u16string Wide(const std::string& text);

}  // namespace Dom

}  // namespace XMLServiceBook
