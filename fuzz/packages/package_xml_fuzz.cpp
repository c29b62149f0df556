// Arbitrary text as a "package" element, read in plain mode or (first byte
// odd) in download mode into a private folder, then written back.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "platform/com/Apartment.h"
#include "xml/qorXML.h"

// Parses the input as XML, loads its root element into a package, adds that package to a database
// and saves it into a fresh document. The first byte chooses the mode and is not part of the text.
// Each stage needs the one before it, so malformed XML or a refused load ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  // A private folder for download mode, removed when the run ends.
  static std::string made;
  static const std::string folder = [] {
    char pattern[] = "/tmp/package-xml-fuzz-XXXXXX";
    const char* created = mkdtemp(pattern);
    made = created ? created : "";
    std::atexit([] {
      std::error_code ignored;
      if (!made.empty()) std::filesystem::remove_all(made, ignored);
    });
    return (created ? made : std::string("/nonexistent")) + "/bundle";
  }();
  if (!inCom || size < 1) return 0;
  bool download = (data[0] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Cuts the text at its first NUL, so the string's length agrees with what c_str() shows.
  text = text.c_str();
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document || document->loadXML(qor::QORString(text.c_str())) != qorXML::xmlSuccess) return 0;
  qorXML::qi_ptr<qorXML::xmlElement> root = document->documentElement();
  if (!root) return 0;
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  auto* package = new packagedb::Package(&db, nullptr);
  // Folder and address are passed together or both null: first byte 1 selects download mode, 2
  // plain mode.
  if (!package->LoadFromXML(root.get(), download ? folder.c_str() : nullptr, download ? "https://h/dl" : nullptr,
                            nullptr)) {
    // The package has not been added to the database yet, so it must be freed here; once added, it
    // is no longer deleted by this function.
    delete package;
    return 0;
  }
  db.GetRoot()->AddPackage(package, nullptr);
  db.AddPackage(package);
  package->RefreshState(&db);
  qorXML::qi_ptr<qorXML::xmlDocument> out = qorXML::createDocument();
  // The new element needs a parent, so a minimal document with a root is loaded first.
  if (out && out->loadXML(qor::QORString(u"<root/>")) == qorXML::xmlSuccess) {
    qorXML::qi_ptr<qorXML::xmlElement> element = out->documentElement()->appendChildElement(qor::QORString(u"package"));
    if (element) package->SaveToXML(element.get(), false);
  }
  return 0;
}
