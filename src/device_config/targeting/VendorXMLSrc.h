#pragma once
// vendor.xml: per vendor (carrier) id, the software bundles it offers, for
// which hardware ids and system versions, and which applications a bundle
// includes or excludes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xml/qorXML.h"

struct VendorBundle {
  // An empty list, or a query of 0, accepts every hardware id or version.
  bool AcceptsHardwareId(uint32_t id) const;
  bool AcceptsVersion(uint64_t version) const;
  // The include list when it has names, else the exclude list; names are
  // compared exactly.
  bool LetsAppThrough(const std::string& name) const;

  std::string name;
  std::vector<uint64_t> versions;
  std::vector<std::string> includeApps;
  std::vector<std::string> excludeApps;
  std::vector<uint32_t> hardwareIds;
};

class VendorRecord {
 public:
  VendorRecord() = default;
  VendorRecord(std::string name, uint32_t vendorId) : name_(std::move(name)), vendorId_(vendorId) {}

  void Clear();
  void AddBundle(VendorBundle bundle);
  bool IsLoaded() const { return loaded_; }
  // Each answers false while no bundle is loaded.
  bool MatchesHardwareId(uint32_t hardwareId) const;
  bool MatchesBundle(uint32_t hardwareId, uint64_t version) const;
  bool IsAppIncluded(uint32_t hardwareId, const std::string& application, uint64_t version) const;

  const std::vector<VendorBundle>& Bundles() const { return bundles_; }
  const std::string& Name() const { return name_; }
  uint32_t VendorId() const { return vendorId_; }

 private:
  std::vector<VendorBundle> bundles_;
  std::string name_;
  uint32_t vendorId_ = 0;
  bool loaded_ = false;
};

class CVendorXMLSrc {
 public:
  explicit CVendorXMLSrc(const std::string& text);

  // Parses the text; true when it parses and its root is "vendorsrc".
  bool Load(const std::string& text);
  // Reads the vendors (only `wanted` unless it is 0) into the map; true
  // when the map is not empty. A vendor listed twice collects the bundles
  // of both under its first name.
  bool ParseVendors(uint32_t wanted);
  bool GetVendor(uint32_t vendorId, VendorRecord* out) const;
  bool IsLoaded() const { return loaded_; }

 private:
  qorXML::qi_ptr<qorXML::xmlDocument> document_;
  std::map<uint32_t, VendorRecord> vendors_;
  bool loaded_ = false;
};
