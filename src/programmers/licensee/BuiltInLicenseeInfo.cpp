/*
 * Builds a licensee's description from an XML file in one pass inside the constructor. Each step
 * needs the one before it: the text must parse, the root must have the expected name, and the
 * licensee element must exist. A failure there is logged and ends the constructor early, with the
 * valid flag still false and the fields read so far left in place. Callers therefore check that
 * flag before they use the rest.
 */
#include "programmers/licensee/BuiltInLicenseeInfo.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/files/FileContents.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/text/TextHelpers.h"
#include "foundation/threads/ComInitializer.h"
#include "logging/clogger/CLogger.h"
#include "programmers/licensee/LicenseePluginPath.h"
#include "programmers/licensee/LicenseeSettings.h"
#include "xml/qorXML.h"

namespace {

constexpr const char* kComponent = "BuiltInLicenseeInfo";

std::string Narrow(qor::QORString text) {
  const char* narrow = text.NarrowText();
  return narrow ? std::string(narrow) : std::string();
}

// Looks at direct children only. A node that is no element, such as a comment or white space,
// gives an empty pointer in the conversion and is passed over. The result is empty when no child
// has the name.
qorXML::qi_ptr<qorXML::xmlElement> FirstChild(qorXML::xmlNode* parent, const char16_t* name) {
  for (qorXML::qi_ptr<qorXML::xmlNode> node = parent->firstChild(); node; node = node->nextSibling()) {
    qorXML::qi_ptr<qorXML::xmlElement> element(node.get());
    if (element && element->nodeName().Compare(name) == 0) return element;
  }
  return {};
}

// A 32-bit hexadecimal number with or without "0x"; 0 for anything else.
uint32_t ParseHexId(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 16);
  // strtoull works in 64 bits, so a value such as 100000000 (hexadecimal, one past the 32-bit
  // range) must be refused here. It also accepts a minus sign and wraps the number around:
  // "-FFFFFFFFFFFFFFFF" would come out as 1 without the last test.
  if (errno != 0 || value > 0xFFFFFFFFull || text[0] == '-') return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

BuiltInLicenseeInfo::BuiltInLicenseeInfo(const char* descriptionFile) {
  const char* path = descriptionFile ? descriptionFile : "";
  // The package threads and the engine call this from threads that may not
  // have joined COM yet; one that has keeps its apartment.
  ComInitializer com(0, false, false);
  std::string text;
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!ReadFileToString(path, &text) || !document) {
    LOG_PRINT(kComponent, 1, "Error creating xml document: %s", path);
    return;
  }
  if (document->loadXML(qor::QORString(text.c_str())) != qorXML::xmlSuccess) {
    qorXML::qi_ptr<qorXML::xmlParseError> error = document->parseError();
    qor::QORString reason = error ? error->reason() : qor::QORString();
    static const char16_t kNone[] = {0};
    LOG_PRINT(kComponent, 1, "Syntax error in \"%s\": line %d, column %d.  Reason: %S", path,
              error ? error->line() : 0, error ? error->linepos() : 0, reason.WideText() ? reason.WideText() : kNone);
    return;
  }
  // Set as soon as the XML parses, so a description that fails a later check still tells which
  // file it came from.
  descriptionPath = path;
  qorXML::qi_ptr<qorXML::xmlNode> root = document->firstChild();
  if (!root || root->nodeName().Compare(u"licenseeInfo") != 0) {
    LOG_PRINT(kComponent, 1, "Semantic error in \"%s\": deviceProgrammer is not defined", path);
    return;
  }
  qorXML::qi_ptr<qorXML::xmlElement> rootElement(root.get());
  // The version plays no part in the validity test. BuiltInLicenseeInfoManager uses it to choose
  // between two descriptions with the same id.
  if (rootElement) version = ModuleVersion(Narrow(rootElement->getAttribute(qor::QORString(u"version"))).c_str());
  qorXML::qi_ptr<qorXML::xmlElement> licensee = FirstChild(root.get(), u"licensee");
  if (!licensee) {
    LOG_PRINT(kComponent, 1, "Semantic error in \"%s\":  <licenseeInfo>", path);
    return;
  }
  // An id of 0 does not stop the reading; it makes the final test fail.
  id = ParseHexId(Narrow(licensee->getAttribute(qor::QORString(u"id"))));

  if (qorXML::qi_ptr<qorXML::xmlElement> hardware = FirstChild(licensee.get(), u"supportedHardware")) {
    const std::string list = Narrow(hardware->text());
    std::set<uint32_t> numbers;
    // The numbers are read as hexadecimal and repeats fall together in the set. A list of "3,5;0"
    // leaves 3 and 5, since 0 is dropped below.
    if (!list.empty()) SplitToNumberSet(",; ", list.c_str(), 16, &numbers);
    for (uint32_t number : numbers)
      if (number != 0) supportedHardware.insert(number);
  }

  std::string folder;
  // The description's own folder is the base for both the plug-in path and the vendor list.
  SplitPath(path, &folder, nullptr);
  if (qorXML::qi_ptr<qorXML::xmlElement> programmer = FirstChild(licensee.get(), u"deviceProgrammer")) {
    const std::string programmerText = Narrow(programmer->text());
    if (!programmerText.empty()) {
      std::string reason;
      if (!ResolveLicenseePluginPath(folder, programmerText, LicenseeAllowOutsidePaths(), &programmerPath, &reason)) {
        // Emptied so that a refused path cannot pass the test at the end.
        programmerPath.clear();
        LOG_PRINT(kComponent, 1, "Semantic error in \"%s\": deviceProgrammer \"%s\" refused: %s", path,
                  programmerText.c_str(), reason.c_str());
      }
    }
  }

  if (id != 0 && !programmerPath.empty() && !supportedHardware.empty()) {
    vendorListPath = PathJoin(folder, std::string("vendor.xml"));
    valid = true;
  }
}
