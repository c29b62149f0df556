#pragma once
// Child elements by name: the walk that document readers make most. Over
// the system's DOM the tree is searched directly, with no node object for
// every node passed over; over any other DOM the walk takes the DOM's
// calls. Both give the same elements.

#include "xml/XmlInterfaces.h"

namespace qorXML {

// The first child element of `parent` whose nodeName is `name`; empty when
// there is none (or `parent` is null).
qi_ptr<xmlElement> firstChildElement(xmlNode* parent, const WCHAR* name);
// The first element after `node` among its siblings whose nodeName is
// `name`; empty when there is none.
qi_ptr<xmlElement> nextSiblingElement(xmlNode* node, const WCHAR* name);

namespace detail {
// The same walks through the DOM's calls alone.
qi_ptr<xmlElement> firstChildElementByDom(xmlNode* parent, const WCHAR* name);
qi_ptr<xmlElement> nextSiblingElementByDom(xmlNode* node, const WCHAR* name);
}  // namespace detail

}  // namespace qorXML
