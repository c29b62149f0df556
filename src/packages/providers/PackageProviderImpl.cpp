/*
 * Holds the state that package providers share and turns the LOAD and SUBPATH texts into a type
 * mask and a set of sub-paths. Specifications handed to addCreated belong to the provider and are
 * deleted with it, while the supported set only points at specifications. The cached description
 * files are read from the provider's cache folder, and those reads fail as long as that folder
 * text is empty.
 */
#include "packages/providers/PackageProviderImpl.h"

#include <algorithm>
#include <cctype>

#include "foundation/files/FileContents.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/text/TextHelpers.h"
#include "packages/specs/PackageSpecification.h"

namespace {

constexpr char kTrimmed[] = "\f\n\r\t\v ";

}  // namespace

// " System |normal" gives 2 | 1 = 3. Unknown words add no bit, so a text made only of them gives
// 0, which accepts no type.
int32_t parseLoadMask(const char* load) {
  std::set<std::string> words;
  if (!load || SplitToStringSet("|", load, &words) == 0) return PackageProviderImpl::kLoadAll;
  int32_t mask = 0;
  for (std::string word : words) {
    const size_t first = word.find_first_not_of(kTrimmed);
    if (first == std::string::npos) continue;
    // The length is last minus first plus one: for " ab " that is 2 - 1 + 1 = 2.
    word = word.substr(first, word.find_last_not_of(kTrimmed) - first + 1);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "normal") mask |= PackageProviderImpl::kLoadNormal;
    else if (word == "system") mask |= PackageProviderImpl::kLoadSystem;
    else if (word == "system_dependent") mask |= PackageProviderImpl::kLoadSystemDependent;
  }
  return mask;
}

// Leaves the load mask at its default, so every known type is accepted, and sets no listener.
PackageProviderImpl::PackageProviderImpl(int32_t id) : id_(id) {}

PackageProviderImpl::PackageProviderImpl(int32_t id, const std::string& location, const std::string& subPaths,
                                         const char* load, bool fromSource, PackageProviderNotify* listener)
    : id_(id), location_(location), fromSource_(fromSource), listener_(listener), loadMask_(parseLoadMask(load)) {
  SplitToStringSet(";", subPaths.c_str(), &subPaths_);
}

PackageProviderImpl::~PackageProviderImpl() {
  // Emptied first, so that it never holds pointers to deleted specifications.
  supported_.clear();
  for (PackageSpecification* specification : created_) delete specification;
  created_.clear();
}

// Mask 3 accepts normal and system packages but not system-dependent ones. An unknown type is
// refused even when the mask is -1.
bool PackageProviderImpl::acceptsType(int32_t type) const {
  int32_t bit = 0;
  switch (type) {
    case PackageSpecification::kNormal:
      bit = kLoadNormal;
      break;
    case PackageSpecification::kSystem:
      bit = kLoadSystem;
      break;
    case PackageSpecification::kSystemDependent:
      bit = kLoadSystemDependent;
      break;
    default:
      return false;
  }
  return (loadMask_ & bit) != 0;
}

// Null is not stored and comes back as null.
PackageSpecification* PackageProviderImpl::addCreated(std::unique_ptr<PackageSpecification> specification) {
  PackageSpecification* raw = specification.release();
  if (raw) created_.insert(raw);
  return raw;
}

bool PackageProviderImpl::readFolderFile(const std::string& folder, const char* name, std::string* text) {
  if (folder.empty() || !text) return false;
  // Read into a local first, so the caller's text stays unchanged on failure.
  std::string contents;
  if (!ReadFileToString(PathJoin(folder, std::string(name)).c_str(), &contents)) return false;
  *text = std::move(contents);
  return true;
}

bool PackageProviderImpl::getSourceVendorXML(std::string*) { return false; }

bool PackageProviderImpl::getSourceDeviceXML(std::string*) { return false; }

bool PackageProviderImpl::getCachedVendorXML(std::string* text) {
  return readFolderFile(cacheLocation_, "vendor.xml", text);
}

bool PackageProviderImpl::getCachedDeviceXML(std::string* text) {
  return readFolderFile(cacheLocation_, "device.xml", text);
}
