/*
 * Parses a template text into a DOM document and picks from it the root element with the highest
 * version the caller can read. The document class comes from a process-wide choice that
 * SetMSXMLVersion changes, so a change affects later loads, not documents already created. COM
 * failures raised on the way are caught and logged, and the caller gets an empty pointer.
 */
#include "servicebooks/xml/ServiceBookDocument.h"

#include <atomic>

#include "logging/debuglog/DebugLog.h"
#include "platform/msxml/MsXml.h"

namespace XMLServiceBook {

namespace {

// Holds the address of a class id constant, so a concurrent load sees either the old choice or the
// new one.
std::atomic<const CLSID*> g_documentClass{&win::CLSID_DOMDocument60};

std::u16string Reason(const qorXML::qi_ptr<qorXML::xmlDocument>& document) {
  qorXML::qi_ptr<qorXML::xmlParseError> error = document ? document->parseError() : nullptr;
  if (!error) return std::u16string();
  qorXML::QORString reason = error->reason();
  return reason.WideText() ? std::u16string(reason.WideText()) : std::u16string();
}

}  // namespace

// The default case stores a choice too: 5 returns false, yet the version-independent class is then
// in force.
bool SetMSXMLVersion(int n) {
  switch (n) {
    case 3:
      g_documentClass.store(&win::CLSID_DOMDocument30);
      return true;
    case 4:
      g_documentClass.store(&win::CLSID_DOMDocument40);
      return true;
    case 6:
      g_documentClass.store(&win::CLSID_DOMDocument60);
      return true;
    default:
      g_documentClass.store(&win::CLSID_DOMDocument);
      return n == 1;
  }
}

void ResetMSXMLVersionForTesting() { g_documentClass.store(&win::CLSID_DOMDocument60); }

const CLSID& ChosenDocumentClass() { return *g_documentClass.load(); }

qorXML::qi_ptr<qorXML::xmlElement> LoadXMLDocument(const std::string& text, const std::string& rootName,
                                                   const TemplateVersion& highest) {
  try {
    HRESULT created = win::S_OK;
    qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument(ChosenDocumentClass(), &created);
    if (!document) {
      // Creation can yield no document without a failing HRESULT; E_FAIL then stands in, so the
      // log line does not report success.
      const platform::ComError error(win::FAILED(created) ? created : win::E_FAIL);
      DebugLogW(1, u"%s - critical failure.  ServiceBook problems may result [HR = %X, CODE = %d, DESCRIPTION = %s]",
                u"LoadXMLDocument", error.Error(), error.Code(), error.Description());
      return {};
    }
    if (document->loadXML(qorXML::QORString(text.c_str())) != qorXML::xmlSuccess) {
      const std::u16string reason = Reason(document);
      DebugLogW(1, u"%s - failed to load the XML data required due to reason '%s'", u"LoadXMLDocument",
                reason.c_str());
      return {};
    }
    Node chosen;
    TemplateVersion chosenVersion;
    for (const Node& element : Dom::ElementsByTagName(document, rootName)) {
      std::string versionText;
      if (!Dom::Attribute(element, "version", &versionText)) continue;
      const TemplateVersion version(versionText);
      if (version > highest) continue;
      // Testing chosen first lets the first acceptable element in without a comparison against the
      // default version. The strict > keeps the earlier of equals: with highest 4 and versions 2,
      // 4, 5, 4, the first 4 is returned.
      if (!chosen || version > chosenVersion) {
        chosen = element;
        chosenVersion = version;
      }
    }
    return qorXML::qi_ptr<qorXML::xmlElement>(chosen.get());
  } catch (const platform::ComError& error) {
    DebugLogW(1, u"%s - serious failure.  ServiceBook problems may result [HR = %X, CODE = %d, DESCRIPTION = %s]",
              u"LoadXMLDocument", error.Error(), error.Code(), error.Description());
    return {};
  }
}

}  // namespace XMLServiceBook
