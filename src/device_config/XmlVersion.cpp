/*
 * Formats packed 64-bit versions as text and reads such a version from the root element of an XML
 * text. Reading goes from parse to root to attribute; a step that fails logs its reason and
 * answers false before the caller's value is touched.
 */
#include "device_config/XmlVersion.h"

#include "device_config/targeting/XmlText.h"
#include "foundation/system/VersionValues.h"
#include "foundation/threads/ComInitializer.h"
#include "logging/clogger/CLogger.h"
#include "platform/com/Apartment.h"
#include "xml/qorXML.h"

namespace {
constexpr const char* kLogTag = "getXMLVersion";
constexpr int kTrace = 20;
}  // namespace

std::string versionToString(uint64_t version) {
  char text[32] = {};
  FormatVersion(version, text, sizeof text);
  return text;
}

// Declaring `com` first matters: locals are destroyed in reverse order, so the document, error and
// root pointers are released before the thread's COM membership ends. A root without the attribute
// still answers true, since success only means a parsed text with a root.
bool getXMLVersion(const char* text, uint64_t* version) {
  // The document model lives in COM; a thread outside it joins for the call.
  ComInitializer com(win::COINIT_APARTMENTTHREADED, false, false);
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) {
    LOG_PRINT(kLogTag, kTrace, "Error creating xml document");
    return false;
  }
  if (document->loadXML(qor::QORString(text ? text : "")) != qorXML::xmlSuccess) {
    qorXML::qi_ptr<qorXML::xmlParseError> error = document->parseError();
    qor::QORString reason = error ? error->reason() : qor::QORString();
    LOG_PRINT(kLogTag, kTrace, "Syntax error in xml data line %d, column %d.  Reason: %S", error ? error->line() : 0,
              error ? error->linepos() : 0, WideLogText(reason));
    return false;
  }
  qorXML::qi_ptr<qorXML::xmlElement> root = document->documentElement();
  if (!root) {
    LOG_PRINT(kLogTag, kTrace, "No root element found in XML.");
    return false;
  }
  const std::string value = AttributeText(root.get(), u"version");
  if (version) *version = ParseVersion(value.c_str());
  return true;
}
