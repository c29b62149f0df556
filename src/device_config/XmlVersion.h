#pragma once
// Versions of XML documents: the "version" attribute of the root element,
// as the package sources compare their cached and downloaded files.

#include <cstdint>
#include <string>

// Four 16-bit parts, most significant first, in decimal joined by ".".
std::string versionToString(uint64_t version);
// The root's "version" attribute in the packed form; false (logged) when
// the text does not parse or has no root element.
bool getXMLVersion(const char* text, uint64_t* version);
