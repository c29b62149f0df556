/*
 * Holds the description of one package in memory: its identity, type, version, targeting lists and
 * file tree. A creator constructs it with its provider, fills it through the setters and through
 * files(), and hands it on; callers then read it through the virtual getters of the base class.
 * The setters store what they are given without checking it, so required parts must be checked
 * before they are set, as createPackageSpecification does before it even constructs the object.
 */
#pragma once
// The one implementation of a package specification. Made complete by its
// creators (the package specification file reader, the registry reader and
// makePackageSpecification); only the descriptor list, the cache text and
// the cache document are filled later, on first request.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "packages/providers/FileSystem.h"
#include "packages/specs/PackageSpecification.h"
#include "xml/qorXML.h"

class PackageSpecificationImpl : public PackageSpecification {
 public:
  // The provider is not owned and must outlive the package specification.
  explicit PackageSpecificationImpl(PackageProvider* provider);
  ~PackageSpecificationImpl() override;
  // Copying is ruled out because providers hand a specification around as a raw pointer and keep
  // such pointers in sets, where a copy would count as another package.
  PackageSpecificationImpl(const PackageSpecificationImpl&) = delete;
  PackageSpecificationImpl& operator=(const PackageSpecificationImpl&) = delete;

  int32_t getFileCount() override;
  // Clamped to the 32-bit range; totalBytes() has the full sum.
  int32_t getTotalBytes() override;
  int32_t getFileList(std::set<std::string>* files) override;
  PackageProvider* getProvider() override { return provider_; }
  std::string getName() override { return name_; }
  int32_t getType() override { return type_; }
  bool readsFromSource() override { return fromSource_; }
  bool supportsHardwareId(uint32_t hardwareId) override;
  int32_t getHardwareIds(std::vector<uint32_t>* ids) override;
  int32_t getModelNames(std::vector<std::string>* names) override;
  int32_t getMemorySizes(std::set<uint32_t>* sizes) override;
  int32_t getLanguages(std::set<uint32_t>* languages) override;
  bool getSystemVersions(std::string* platformVersion, std::string* appsVersion) override;
  std::string getPackageDBCacheText() override;
  qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() override;
  uint64_t getVersion() override { return version_; }
  std::string getDirectory() override { return directory_; }
  int32_t getDescriptorFiles(std::set<std::string>* files) override;
  uint32_t getFlags() override { return flags_; }
  bool getVendorXML(std::string* text) override;
  bool getDeviceXML(std::string* text) override;
  bool filesPresent(bool quick) override;
  bool isWebPackage() override;
  int32_t getSourceKind() override;
  int32_t getProviderId() override;
  bool getLoadFlag() override { return loadFlag_; }

  uint64_t totalBytes() const { return files_.totalBytes(); }
  // Gives out the tree itself, not a copy: the file reader and the folder maker pass its address
  // to readPackageFiles, which fills it in place.
  FileSystem& files() { return files_; }

  // Set by the creators.
  void setName(std::string name) { name_ = std::move(name); }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  void setType(int32_t type) { type_ = type; }
  void setVersion(uint64_t version) { version_ = version; }
  void setLoadFlag(bool loadFlag) { loadFlag_ = loadFlag; }
  void setHardwareIds(std::vector<uint32_t> ids) { hardwareIds_ = std::move(ids); }
  void setCacheText(std::string text) { cacheText_ = std::move(text); }
  // The file reader has these two texts for system packages only and passes empty ones for the
  // other types; writeSpecificationElement leaves an empty one out of the file.
  void setSystemVersions(std::string platformVersion, std::string appsVersion) {
    platformVersion_ = std::move(platformVersion);
    appsVersion_ = std::move(appsVersion);
  }
  void setFlags(uint32_t flags) { flags_ = flags; }
  void setModelNames(std::vector<std::string> names) { modelNames_ = std::move(names); }
  void setMemorySizes(std::set<uint32_t> sizes) { memorySizes_ = std::move(sizes); }
  void setLanguages(std::set<uint32_t> languages) { languages_ = std::move(languages); }

 private:
  PackageProvider* provider_;
  std::string name_;
  std::string directory_;
  int32_t type_ = kNormal;
  // None of the setters above touches this. The cache scan switches the provider's own flag off
  // before it has specifications created.
  bool fromSource_ = false;
  bool loadFlag_ = false;
  uint64_t version_ = 0;
  FileSystem files_;
  // A vector keeps the order and the duplicates it was given, whereas the sets used for memory
  // sizes and languages sort their numbers and drop repeats.
  std::vector<uint32_t> hardwareIds_;
  std::set<std::string> descriptorFiles_;
  std::string cacheText_;
  qorXML::qi_ptr<qorXML::xmlDocument> cacheDocument_;
  std::string platformVersion_;
  std::string appsVersion_;
  uint32_t flags_ = 0;
  std::vector<std::string> modelNames_;
  std::set<uint32_t> memorySizes_;
  std::set<uint32_t> languages_;
};
