/*
 * Offers the packages that registry keys describe instead of specification files. Construction
 * opens the search-path key and looks up the product's folder; a query then walks the sub-keys,
 * and the static addSubKey, which gets the provider as its context, reads each one and keeps those
 * that fit. The callback takes the wanted hardware id from hardwareId_, so that must be set before
 * the walk begins.
 */
#include "packages/providers/RegistryPackageProvider.h"

#include <utility>

#include "logging/clogger/CLogger.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"

namespace {

constexpr const char* kProductKey = "Software\\Orvanta\\Sorvane";
constexpr REGSAM kRead = 0x20019;

}  // namespace

RegistryPackageProvider::RegistryPackageProvider(int32_t id, HKEY root, const char* keyPath)
    : PackageProviderImpl(id), key_(root, keyPath, false, kRead), keyPath_(keyPath ? keyPath : "") {
  RegKey product(win::HKEY_LOCAL_MACHINE, kProductKey, false, kRead);
  std::string path;
  if (product.Handle() && product.QueryString("Path", &path)) location_ = path;
}

RegistryPackageProvider::~RegistryPackageProvider() {
  // The set goes first because it only points at the specifications that accepted_ owns and
  // destroys.
  acceptedSet_.clear();
  accepted_.clear();
}

bool RegistryPackageProvider::addSubKey(RegKey&, const char* name, void* context) {
  auto* provider = static_cast<RegistryPackageProvider*>(context);
  if (!name) return true;
  RegKey searchPaths(win::HKEY_LOCAL_MACHINE, provider->keyPath_.c_str(), false, kRead);
  RegKey key(searchPaths, name, false, kRead);
  GlobalLogger().SetLocation("PackageProvider", __LINE__).Print("RegistryPackageProvider", 20,
                                                                 "Attempting to enumerate packages in \"%s\"", name);
  // A sub-key that cannot be opened, read or matched returns true just as an accepted one does, so
  // one bad entry looks no different to the enumeration.
  if (!key.Handle()) return true;
  std::unique_ptr<PackageSpecificationImpl> specification = readRegistryPackageSpecification(key, provider, name);
  if (!specification || !specification->supportsHardwareId(provider->hardwareId_)) return true;
  // The pointer is taken before the move, which leaves specification null.
  provider->acceptedSet_.insert(specification.get());
  provider->accepted_.push_back(std::move(specification));
  return true;
}

bool RegistryPackageProvider::getSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                                   const PackageQuery*) {
  hardwareId_ = hardwareId;
  if (key_.Handle()) key_.EnumSubKeys(&RegistryPackageProvider::addSubKey, this);
  if (out && out != &acceptedSet_) *out = acceptedSet_;
  return true;
}

bool RegistryPackageProvider::getCachedVendorXML(std::string* text) {
  return readFolderFile(location_, "vendor.xml", text);
}

bool RegistryPackageProvider::getCachedDeviceXML(std::string* text) {
  return readFolderFile(location_, "device.xml", text);
}

BuiltInLicenseeInfoManager* RegistryPackageProvider::createLicenseeInfoManager() {
  // Without a product folder there is nowhere to look: never the current
  // folder.
  if (location_.empty()) return nullptr;
  auto manager = std::make_unique<BuiltInLicenseeInfoManager>(location_.c_str());
  // The caller receives ownership of the released manager; one without licensees is destroyed here
  // and reported as null.
  return manager->GetCount() > 0 ? manager.release() : nullptr;
}
