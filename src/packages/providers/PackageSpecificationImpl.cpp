/*
 * Answers questions about one package from its stored fields and file tree, and reads further data
 * from its folder when first asked. The cache text, the parsed cache document and the descriptor
 * list are kept after the first successful read, so later changes on the disk are not seen. Vendor
 * and device descriptions come from the provider, which may be null; the calls that need it then
 * return false or 0.
 */
#include "packages/providers/PackageSpecificationImpl.h"

#include <limits>

#include "device_config/targeting/XmlText.h"
#include "foundation/files/FileContents.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/PackageProvider.h"
#include "packages/providers/SpecificationFile.h"
#include "platform/filesystem/FileApi.h"

namespace {

// Counts are 64-bit inside but 32-bit in the interface. A total of 3,000,000,000 bytes is reported
// as 2,147,483,647 instead of turning negative.
int32_t Clamp32(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                           : static_cast<int32_t>(value);
}

}  // namespace

// The provider is asked once, here; a later change in its answer does not reach this
// specification.
PackageSpecificationImpl::PackageSpecificationImpl(PackageProvider* provider)
    : provider_(provider), fromSource_(provider ? provider->readsFromSource() : false) {}

PackageSpecificationImpl::~PackageSpecificationImpl() = default;

int32_t PackageSpecificationImpl::getFileCount() { return Clamp32(files_.fileCount()); }

int32_t PackageSpecificationImpl::getTotalBytes() { return Clamp32(files_.totalBytes()); }

// Adds to the caller's set without emptying it, so the result also counts paths that were there
// before.
int32_t PackageSpecificationImpl::getFileList(std::set<std::string>* files) {
  if (!files) return 0;
  files_.collectFiles(std::string(), files);
  return Clamp32(files->size());
}

// 0 is a wildcard on both sides: asking for 0 fits every package, and a package that lists 0 fits
// every device. A package with no ids fits only the question for 0.
bool PackageSpecificationImpl::supportsHardwareId(uint32_t hardwareId) {
  if (hardwareId == 0) return true;
  for (uint32_t id : hardwareIds_)
    if (id == hardwareId || id == 0) return true;
  return false;
}

int32_t PackageSpecificationImpl::getHardwareIds(std::vector<uint32_t>* ids) {
  *ids = hardwareIds_;
  return Clamp32(ids->size());
}

int32_t PackageSpecificationImpl::getModelNames(std::vector<std::string>* names) {
  *names = modelNames_;
  return Clamp32(names->size());
}

int32_t PackageSpecificationImpl::getMemorySizes(std::set<uint32_t>* sizes) {
  *sizes = memorySizes_;
  return Clamp32(sizes->size());
}

int32_t PackageSpecificationImpl::getLanguages(std::set<uint32_t>* languages) {
  *languages = languages_;
  return Clamp32(languages->size());
}

// Either pointer may be null. The result is true when at least one of the two versions is known.
bool PackageSpecificationImpl::getSystemVersions(std::string* platformVersion, std::string* appsVersion) {
  if (platformVersion) *platformVersion = platformVersion_;
  if (appsVersion) *appsVersion = appsVersion_;
  return !platformVersion_.empty() || !appsVersion_.empty();
}

std::string PackageSpecificationImpl::getPackageDBCacheText() {
  // An empty folder names none: nothing is read from the current folder.
  if (cacheText_.empty() && !directory_.empty()) {
    // On failure the text is emptied, so nothing partial is returned and the next call tries the
    // file again.
    if (!ReadFileToString(PathJoin(directory_, std::string(kPackageCacheFileName)).c_str(), &cacheText_))
      cacheText_.clear();
  }
  return cacheText_;
}

// A syntax error gives a null pointer and is not remembered, so the next call loads again. Callers
// must check for null.
qorXML::qi_ptr<qorXML::xmlDocument> PackageSpecificationImpl::getPackageDBCacheXML() {
  if (cacheDocument_) return cacheDocument_;
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return document;
  const std::string path = PathJoin(directory_, std::string(kPackageCacheFileName));
  // With an empty folder the load is not even tried, so nothing is read from the current folder.
  if (directory_.empty() || document->load(qor::QORString(path.c_str())) != qorXML::xmlSuccess) {
    qorXML::qi_ptr<qorXML::xmlParseError> error = document->parseError();
    if (error && error->errorCode() != 0 && !directory_.empty()) {
      qor::QORString reason = error->reason();
      LOG_PRINT("getPackageDBCacheXML", 1, "Syntax error in xml file: %s line %d, column %d.  Reason: %S",
                path.c_str(), error->line(), error->linepos(), WideLogText(reason));
      return {};
    }
    LOG_PRINT("getPackageDBCacheXML", 1, "Error parsing XML document file: %s", path.c_str());
  }
  // Also reached after a failure without a parse error code; the document is then kept and
  // returned as it is.
  cacheDocument_ = document;
  return cacheDocument_;
}

int32_t PackageSpecificationImpl::getDescriptorFiles(std::set<std::string>* files) {
  // An empty list counts as not read yet, so a folder without such files is searched again on each
  // call.
  if (descriptorFiles_.empty() && !directory_.empty())
    ListFiles(directory_.c_str(), "*.alx", true, &descriptorFiles_, -1);
  *files = descriptorFiles_;
  return Clamp32(files->size());
}

bool PackageSpecificationImpl::getVendorXML(std::string* text) {
  if (!provider_) return false;
  // The choice follows the flag taken at construction: the source's description, or the copy in
  // the provider's cache folder.
  return fromSource_ ? provider_->getSourceVendorXML(text) : provider_->getCachedVendorXML(text);
}

bool PackageSpecificationImpl::getDeviceXML(std::string* text) {
  if (!provider_) return false;
  return fromSource_ ? provider_->getSourceDeviceXML(text) : provider_->getCachedDeviceXML(text);
}

// Checks that the listed files exist, not their sizes or contents. A package that lists no files
// counts as not present.
bool PackageSpecificationImpl::filesPresent(bool quick) {
  std::set<std::string> files;
  getFileList(&files);
  if (files.empty()) return false;
  int found = 0;
  for (const std::string& file : files) {
    const std::string path = PathJoin(directory_, file);
    if (win::GetFileAttributesA(path.c_str()) == win::INVALID_FILE_ATTRIBUTES) return false;
    // The quick check stops after three files are found: of ten files it tests the first three in
    // path order, while a package of two has both tested.
    if (quick && ++found == 3) return true;
  }
  return true;
}

bool PackageSpecificationImpl::isWebPackage() {
  return provider_ && provider_->getKind() == PackageProvider::kWeb;
}

int32_t PackageSpecificationImpl::getSourceKind() {
  if (!provider_) return 0;
  const int32_t kind = provider_->getKind();
  // Shifts the kind by one so that 0 can mean no provider or an unknown kind: file share 0 becomes
  // 1, registry 1 becomes 2 and web 2 becomes 3.
  return kind >= PackageProvider::kFileShare && kind <= PackageProvider::kWeb ? kind + 1 : 0;
}

int32_t PackageSpecificationImpl::getProviderId() { return provider_ ? provider_->getId() : 0; }
