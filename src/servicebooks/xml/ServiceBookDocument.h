#pragma once
// Loading a template text and choosing the root element of the highest
// supported version, and the process-wide choice of the DOM class.

#include <string>

#include "servicebooks/xml/ServiceBookDom.h"
#include "servicebooks/xml/TemplateVersion.h"

namespace XMLServiceBook {

// The highest versions the builder reads.
inline const char kServiceBookAppRoot[] = "ServiceBookApp";
inline const char kServiceBookDataRoot[] = "ServiceBookData";
inline const char kServiceBookAppVersion[] = "4";
inline const char kServiceBookDataVersion[] = "1";

// 3, 4 and 6 choose the MSXML 3.0, 4.0 and 6.0 documents, anything else the
// version-independent one; true except for that last case, where it answers
// whether n is 1. The choice starts as 6.0.
bool SetMSXMLVersion(int n);
// Back to 6.0, for tests.
void ResetMSXMLVersionForTesting();
// The class SetMSXMLVersion chose.
const CLSID& ChosenDocumentClass();

// The element named `rootName` with a "version" attribute not above
// `highest` (the first of the highest version among them), or an empty
// pointer after a log line. Never throws.
qorXML::qi_ptr<qorXML::xmlElement> LoadXMLDocument(const std::string& text, const std::string& rootName,
                                                   const TemplateVersion& highest);

}  // namespace XMLServiceBook
