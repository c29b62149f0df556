// Writing a package folder's two files: the package specification file and the
// package database cache, which holds a full package database load for
// every hardware id and memory size the package fits.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "programmers/modules/ModuleVersion.h"

using qorXML::qi_ptr;
using qorXML::xmlElement;

namespace {

// Content of the XML declaration that Save puts into each document this code writes.
constexpr char kDeclarationData[] = "version=\"1.0\" encoding=\"UTF-8\"";

qor::QORString Wide(const std::string& text) { return qor::QORString(text.c_str()); }

// The declaration is added as part of saving, so call this once per document, after its content is
// built; a second call would insert a second declaration. Success means that save reported exactly
// xmlSuccess.
bool Save(qorXML::xmlDocument* document, const std::string& path) {
  document->insertProcessingInstruction(qor::QORString(u"xml"), qor::QORString(kDeclarationData));
  return document->save(Wide(path)) == qorXML::xmlSuccess;
}

// The 16-byte buffer suits the two formats used here: "0x" with eight digits and the terminator
// takes 11 bytes.
std::string Hex(const char* format, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Filled once per specification and shared by all its "packagedb" elements. Callers pass null
// instead for a package that is not a system package, which leaves the version attributes out.
struct SystemTexts {
  std::string bundleVersion, platformVersion, appsVersion;
};

// One "packagedb" element: the loaded database's packages for the
// hardware id and memory size.
void WritePackageDB(xmlElement* root, PackageSpecificationImpl& specification, uint32_t hardwareId,
                    uint32_t memorySize, uint32_t vendorId, const SystemTexts* system) {
  // A fresh database for each combination, so packages loaded for one hardware id or memory size
  // do not carry over into the next element.
  packagedb::PackageDB database(&specification);
  database.LoadPackagesFromSources(hardwareId, static_cast<int>(memorySize), vendorId, specification.getLoadFlag());
  qi_ptr<xmlElement> element = root->appendChildElement(qor::QORString(u"packagedb"));
  if (!element) return;
  element->setAttribute(qor::QORString(u"hwid"), Wide(Hex("0x%08x", hardwareId)));
  if (system) {
    // Vendor 0 stands for no particular vendor here, so the attribute is left out rather than
    // written as "0x0".
    if (vendorId != 0) element->setAttribute(qor::QORString(u"vendorid"), Wide(Hex("0x%x", vendorId)));
    element->setAttribute(qor::QORString(u"bundleid"), Wide(specification.getName()));
    element->setAttribute(qor::QORString(u"bundle-ver"), Wide(system->bundleVersion));
    element->setAttribute(qor::QORString(u"platform-ver"), Wide(system->platformVersion));
    element->setAttribute(qor::QORString(u"apps-ver"), Wide(system->appsVersion));
  }
  element->setAttribute(qor::QORString(u"size"), static_cast<int>(memorySize));
  std::set<uint32_t> languages;
  // A package without languages gets no "supportedLanguages" element at all, not an empty one.
  if (specification.getLanguages(&languages) > 0) {
    qi_ptr<xmlElement> supported = element->appendChildElement(qor::QORString(u"supportedLanguages"));
    for (uint32_t language : languages) {
      qi_ptr<xmlElement> code = supported ? supported->appendChildElement(qor::QORString(u"langCode")) : nullptr;
      if (code) code->put_text(Wide(std::to_string(language)));
    }
  }
  // The flag is true only for vendor id 0xFFFFFFFF, the same id that gives the cache file its "-1"
  // name.
  database.WritePackagesXML(element.get(), vendorId == 0xFFFFFFFFu);
}

}  // namespace

// The id is printed as a signed number: 301 gives "PkgDBCache-c301.xml" and 0xFFFFFFFF gives
// "PkgDBCache-c-1.xml". Vendor 0 uses the common name, which is also the one
// PackageSpecificationImpl reads back.
std::string packageCacheFileName(uint32_t vendorId) {
  if (vendorId == 0) return kPackageCacheFileName;
  return "PkgDBCache-c" + std::to_string(static_cast<int32_t>(vendorId)) + ".xml";
}

// Writes the specification file to PATH first and stops if that fails. Then it writes one cache
// file per vendor; a failure there is remembered in the result, but the remaining vendors are
// still written.
bool writePackageSpecification(const std::string& path, PackageSpecificationImpl& specification,
                               const char* vendorIds, const FileSystem* tree) {
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document || !document->appendChildElement(qor::QORString(u"packagespecification"))) return false;
  writeSpecificationElement(document.get(), specification, tree);
  if (!Save(document.get(), path)) {
    LOG_PRINT("writePackageSpecification", 1, "Error saving package specification file: %s", path.c_str());
    return false;
  }

  SystemTexts texts;
  const bool system = specification.getType() == PackageSpecification::kSystem;
  if (system) {
    const uint64_t version = specification.getVersion();
    // The low 32 bits of the version go in first and the high 32 bits second: 0x0000000100000002
    // is passed as 2, then 1.
    texts.bundleVersion = ModuleVersion::FromDwords(static_cast<uint32_t>(version),
                                                    static_cast<uint32_t>(version >> 32), 4)
                              .Format(-1, ModuleVersion::kNoLetters);
    specification.getSystemVersions(&texts.platformVersion, &texts.appsVersion);
  }
  std::vector<uint32_t> hardwareIds;
  specification.getHardwareIds(&hardwareIds);
  std::set<uint32_t> memorySizes;
  // Size 0 is a placeholder that makes the inner loop below run once per hardware id. With an
  // empty set, no "packagedb" element would be written.
  if (specification.getMemorySizes(&memorySizes) == 0) memorySizes.insert(0);

  std::set<std::string> vendors;
  // Null or empty vendor ids become "0", so the common cache file is written by default. The set
  // also drops a vendor text that is listed twice.
  SplitToStringSet(" ,;", vendorIds && *vendorIds ? vendorIds : "0", &vendors);
  bool saved = true;
  for (const std::string& vendorText : vendors) {
    const uint32_t vendorId = ParseNumber(vendorText.c_str());
    qi_ptr<qorXML::xmlDocument> cache = qorXML::createDocument();
    qi_ptr<xmlElement> root = cache ? cache->appendChildElement(qor::QORString(u"PackageDBCache")) : nullptr;
    if (!root) {
      saved = false;
      continue;
    }
    root->setAttribute(qor::QORString(u"version"), qor::QORString(u"1.0"));
    // One element per pair: two hardware ids and three memory sizes give six database loads in one
    // file.
    for (uint32_t hardwareId : hardwareIds)
      for (uint32_t memorySize : memorySizes)
        WritePackageDB(root.get(), specification, hardwareId, memorySize, vendorId, system ? &texts : nullptr);
    // The cache goes into the specification's own folder, whatever folder PATH names.
    const std::string cachePath = PathJoin(specification.getDirectory(), packageCacheFileName(vendorId));
    // A cache file that is not written leaves the folder unprepared: a
    // failure, not something to pass over.
    if (!Save(cache.get(), cachePath)) {
      LOG_PRINT("writePackageSpecification", 1, "Error saving package database cache file: %s", cachePath.c_str());
      saved = false;
    }
  }
  return saved;
}
