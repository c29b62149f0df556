// The two makers of specifications other than the file reader: from given
// texts (the web provider, the registry reader) and from a registry key.

#include <cstring>

#include "foundation/registry/RegKey.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"

namespace {

// Platform code of the oldest device family in a system package's folder
// name, and that family's model numbers, which it stands for.
constexpr char kOldestFamilyCode[] = "INTEL";
// The semicolons matter: makePackageSpecification later splits the derived model text at
// semicolons, commas and spaces, so the one family code becomes four separate models.
constexpr char kOldestFamilyModels[] = "850;857;950;957";

// The last component of a folder text, whichever separator it uses and
// whether or not the text ends with one.
std::string FolderName(const std::string& folder) {
  // One trailing separator is dropped first, so "pkgs/850-x1.2_y3.4/" gives "850-x1.2_y3.4". A
  // text with no other separator gives an empty name, even when it is itself a plain folder name.
  std::string text = folder;
  if (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  const size_t cut = text.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return text.substr(cut + 1);
}

// MODELS-xAPPS_yPLATFORM gives what of models, applications and platform
// version is still empty.
void DeriveFromFolderName(const std::string& folder, std::string* models, std::string* appsVersion,
                          std::string* platformVersion) {
  // For example, "INTEL-x1.2_y3.4" gives the models "850;857;950;957", the applications version
  // "1.2" and the platform version "3.4". A value that the caller already has is kept, and a name
  // without a dash derives nothing.
  const std::string name = FolderName(folder);
  const size_t dash = name.find('-');
  if (dash == std::string::npos) return;
  if (models->empty()) {
    *models = name.substr(0, dash);
    // Only the first occurrence of the code is replaced; other text in the model part stays around
    // it.
    const size_t code = models->find(kOldestFamilyCode);
    if (code != std::string::npos) models->replace(code, std::strlen(kOldestFamilyCode), kOldestFamilyModels);
  }
  // Steps over the dash and the single letter after it, whatever that letter is. In
  // "850-x1.2_y3.4" the dash is at 3, so the version starts at 5. A name that ends at the dash has
  // no version part and stops here.
  const size_t appsStart = dash + 2;
  if (appsStart > name.size()) return;
  const size_t underscore = name.find('_', appsStart);
  if (underscore != std::string::npos) {
    if (appsVersion->empty()) *appsVersion = name.substr(appsStart, underscore - appsStart);
    // The size test keeps substr in range: when the name ends at the underscore, underscore + 2 is
    // one past the size and substr would throw.
    if (platformVersion->empty() && underscore + 2 <= name.size()) *platformVersion = name.substr(underscore + 2);
  } else if (appsVersion->empty()) {
    *appsVersion = name.substr(appsStart);
  }
}

// Clearing after a failed query makes the result empty whatever the query left behind, so an
// absent value and an empty one look alike to the caller.
std::string QueryText(RegKey& key, const char* name) {
  std::string value;
  if (!key.QueryString(name, &value)) value.clear();
  return value;
}

}  // namespace

std::unique_ptr<PackageSpecificationImpl> makePackageSpecification(
    const char* name, int32_t type, const std::string& version, const std::string& platformVersion,
    const std::string& appsVersion, const std::string& hardwareIds, const std::string& modelNames,
    const std::string& memorySizes, const std::string& languages, uint32_t flags, const std::string& folder,
    PackageProvider* provider, const std::string& cacheText, bool loadFlag) {
  auto specification = std::make_unique<PackageSpecificationImpl>(provider);
  specification->setName(name ? name : "");
  specification->setType(type);
  specification->setVersion(ParseVersion(version.c_str()));
  std::vector<uint32_t> ids;
  SplitToNumberList(";, ", hardwareIds.c_str(), 10, &ids);
  specification->setHardwareIds(std::move(ids));
  std::set<uint32_t> sizes;
  SplitToNumberSet(";, ", memorySizes.c_str(), 10, &sizes);
  specification->setMemorySizes(std::move(sizes));
  std::set<uint32_t> languageIds;
  SplitToNumberSet(";, ", languages.c_str(), 10, &languageIds);
  specification->setLanguages(std::move(languageIds));

  std::string models = modelNames, platform = platformVersion, apps = appsVersion;
  // Other package types never take values from the folder name; whatever they lack stays empty.
  if (type == PackageSpecification::kSystem && (models.empty() || platform.empty() || apps.empty()))
    DeriveFromFolderName(folder, &models, &apps, &platform);
  if (!models.empty()) {
    std::vector<std::string> list;
    SplitToStringList(";, ", models.c_str(), &list);
    specification->setModelNames(std::move(list));
  }
  specification->setSystemVersions(platform, apps);
  specification->setFlags(flags);
  specification->setDirectory(folder);
  specification->setCacheText(cacheText);
  specification->setLoadFlag(loadFlag);
  return specification;
}

std::unique_ptr<PackageSpecificationImpl> readRegistryPackageSpecification(RegKey& key, PackageProvider* provider,
                                                                           const std::string& name) {
  const int32_t type = packageTypeFromKeyword(QueryText(key, "Type"));
  std::string path;
  // The path is the one value that every type must have, since it becomes the specification's
  // directory.
  if (!key.QueryString("Path", &path)) return nullptr;
  const bool needsIds = type == PackageSpecification::kSystem || type == PackageSpecification::kSystemDependent;
  std::string hardwareIds, version;
  // A missing hardware id or version rejects the key only for the two system types. For the others
  // it becomes an empty text.
  if (!key.QueryString("HardwareID", &hardwareIds)) {
    if (needsIds) return nullptr;
    hardwareIds.clear();
  }
  if (!key.QueryString("Version", &version)) {
    if (needsIds) return nullptr;
    version.clear();
  }
  const std::string memorySizes = QueryText(key, "MemorySizeTargets");
  DWORD flags = 0;
  std::string platformVersion, appsVersion, modelNames, languages;
  // Other types pass zero flags and empty texts on. A system key without models or versions is
  // still accepted, because the maker then tries the last folder of its path.
  if (type == PackageSpecification::kSystem) {
    if (!key.QueryDWORD("Flags", &flags)) flags = 0;
    platformVersion = QueryText(key, "PlatformVersion");
    appsVersion = QueryText(key, "AppsVersion");
    modelNames = QueryText(key, "ModelNames");
    languages = QueryText(key, "SupportedLanguages");
  }
  return makePackageSpecification(name.c_str(), type, version, platformVersion, appsVersion, hardwareIds, modelNames,
                                  memorySizes, languages, flags, path, provider, std::string(), false);
}
