// Arbitrary text as a bundle container: its packages, the target device it
// describes, and the undoing of a container that describes none.

#include <cstddef>
#include <cstdint>
#include <string>

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "platform/com/Apartment.h"
#include "xml/qorXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inCom = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED));
  if (!inCom) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document || document->loadXML(qor::QORString(text.c_str())) != qorXML::xmlSuccess) return 0;
  qorXML::qi_ptr<qorXML::xmlElement> root = document->documentElement();
  if (!root) return 0;
  packagedb::PackageDB db(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr);
  db.LoadPackageElement(root.get(), nullptr, nullptr, nullptr);
  db.performDynamicPackageLinking();
  db.GetRoot()->RefreshState(&db);
  db.GetRoot()->SortPackages();
  return 0;
}
