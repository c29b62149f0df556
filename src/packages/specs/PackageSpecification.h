#pragma once
// One installable package as a provider offers it, the package manager
// caches it and the package database loads it: id, type, version, the
// hardware it fits, its files, its folder and its prepared package
// database cache.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "xml/qorXML.h"

class PackageProvider;

class PackageSpecification {
 public:
  // Package types.
  static constexpr int kNormal = 0;
  static constexpr int kSystem = 1;
  static constexpr int kSystemDependent = 2;

  virtual ~PackageSpecification() = default;

  virtual int32_t getFileCount() = 0;
  virtual int32_t getTotalBytes() = 0;
  // Adds the relative paths of all files; answers the set's size.
  virtual int32_t getFileList(std::set<std::string>* files) = 0;
  virtual PackageProvider* getProvider() = 0;
  virtual std::string getName() = 0;
  virtual int32_t getType() = 0;
  virtual bool readsFromSource() = 0;
  virtual bool supportsHardwareId(uint32_t hardwareId) = 0;
  virtual int32_t getHardwareIds(std::vector<uint32_t>* ids) = 0;
  virtual int32_t getModelNames(std::vector<std::string>* names) = 0;
  virtual int32_t getMemorySizes(std::set<uint32_t>* sizes) = 0;
  virtual int32_t getLanguages(std::set<uint32_t>* languages) = 0;
  // True when either text is not empty.
  virtual bool getSystemVersions(std::string* platformVersion, std::string* appsVersion) = 0;
  virtual std::string getPackageDBCacheText() = 0;
  // A new reference; empty on failure.
  virtual qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() = 0;
  virtual uint64_t getVersion() = 0;
  virtual std::string getDirectory() = 0;
  virtual int32_t getDescriptorFiles(std::set<std::string>* files) = 0;
  virtual uint32_t getFlags() = 0;
  virtual bool getVendorXML(std::string* text) = 0;
  virtual bool getDeviceXML(std::string* text) = 0;
  virtual bool filesPresent(bool quick) = 0;
  virtual bool isWebPackage() = 0;
  // 1 file share, 2 registry, 3 web service; 0 otherwise.
  virtual int32_t getSourceKind() = 0;
  virtual int32_t getProviderId() = 0;
  virtual bool getLoadFlag() = 0;
};
