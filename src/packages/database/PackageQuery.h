/*
 * Bundles three version texts, a source kind and a number of significant version parts into one
 * changeable request, read and set through virtual accessors.
 */
#pragma once
// The request the database hands to the package manager when it asks for
// the packages that fit a device.

#include <string>

class PackageQuery {
 public:
  // Source kinds.
  static constexpr int kAnySource = 0;
  static constexpr int kFileShare = 1;
  static constexpr int kRegistry = 2;
  static constexpr int kWevon = 3;

  // Null texts are stored as empty ones here and in the setters, so these getters do not return
  // null.
  PackageQuery(const char* bundleVersion, const char* platformVersion, const char* appsVersion, int sourceKind)
      : bundleVersion_(bundleVersion ? bundleVersion : ""),
        platformVersion_(platformVersion ? platformVersion : ""),
        appsVersion_(appsVersion ? appsVersion : ""),
        sourceKind_(sourceKind) {}
  // Virtual, so that a derived query can be deleted through this type.
  virtual ~PackageQuery() = default;

  // Points into the stored string, as the other text getters do; it is good until that text is set
  // again or the query is destroyed.
  virtual const char* getBundleVersion() const { return bundleVersion_.c_str(); }
  virtual void setBundleVersion(const char* text) { bundleVersion_ = text ? text : ""; }
  virtual const char* getPlatformVersion() const { return platformVersion_.c_str(); }
  virtual void setPlatformVersion(const char* text) { platformVersion_ = text ? text : ""; }
  virtual const char* getAppsVersion() const { return appsVersion_.c_str(); }
  virtual void setAppsVersion(const char* text) { appsVersion_ = text ? text : ""; }
  virtual int getSourceKind() const { return sourceKind_; }
  virtual void setSourceKind(int kind) { sourceKind_ = kind; }
  virtual int getSignificantParts() const { return significantParts_; }
  virtual void setSignificantParts(int parts) { significantParts_ = parts; }

 private:
  std::string bundleVersion_;
  std::string platformVersion_;
  std::string appsVersion_;
  int sourceKind_;
  // Not a constructor argument: it stays 0 until setSignificantParts is called, and that call does
  // not check the range.
  int significantParts_ = 0;
};
