#pragma once
// A faster writer of the serialised form of an element subtree made only of
// elements without namespaces, their attributes and text: byte for byte
// what libxml2 writes for it (UTF-8, no encoding named, no indenting).

#include <string>

#include <libxml/tree.h>

namespace platform::msxml {

// Appends the element's serialised form to `out`; false (nothing appended)
// when the subtree holds anything else, which libxml2 then writes.
bool WritePlainElement(xmlNodePtr element, std::string& out);

}  // namespace platform::msxml
