#pragma once
// The base of every module kind: one unit of software that sits on a
// device or in a package (its file). Package and device sides are compared
// through the four version tests.

#include <cstdint>
#include <string>
#include <vector>

#include "programmers/modules/ModuleVersion.h"

class DeviceModule {
 public:
  // Type codes.
  static constexpr int kGhost = 1;
  static constexpr int kIntel = 2;
  static constexpr int kArm = 3;
  static constexpr int kBuiltIn = 4;
  static constexpr int kJava = 5;
  static constexpr int kVandrel = 6;

  static constexpr int kDigestLength = 20;

  struct SiblingDigest {
    int length = 0;
    uint8_t digest[kDigestLength] = {};
  };

  DeviceModule() = default;
  virtual ~DeviceModule() = default;
  DeviceModule(const DeviceModule&) = delete;
  DeviceModule& operator=(const DeviceModule&) = delete;

  virtual int GetType() const = 0;
  virtual const char* GetName() const { return name_.c_str(); }
  virtual const char* GetPath() const { return path_.c_str(); }
  virtual int GetAttribute(int) { return 0; }
  virtual bool IsNewerOrDifferent(const DeviceModule& other) const;
  virtual bool IsOlderOrDifferent(const DeviceModule& other) const;
  virtual bool IsSameVersion(const DeviceModule& other) const;
  virtual bool IsDifferentVersion(const DeviceModule& other) const;
  virtual bool IsOS() const = 0;
  virtual bool IsOnDevice() const { return onDevice_; }
  virtual void UpdateName() {}
  virtual bool HasSiblings() const { return GetSiblingCount() > 0; }
  virtual int GetSiblingCount() const { return static_cast<int>(siblingNames_.size()); }
  // Empty for an index out of range.
  virtual const char* GetSiblingName(unsigned index) const;
  // 0 and null for an index out of range.
  virtual int GetSiblingDigest(unsigned index, const uint8_t** digest) const;
  // 0 and null without a digest.
  virtual int GetDigest(const uint8_t** digest) const;
  virtual bool IsSibling() const { return isSibling_; }
  virtual const char* GetSiblingBaseName() const { return siblingBaseName_.c_str(); }

  const ModuleVersion& GetVersion() const { return version_; }
  // Set by the package descriptor loader: the module destroys itself on
  // the device.
  bool IsSelfDestruct() const { return selfDestruct_; }
  void SetSelfDestruct(bool selfDestruct) { selfDestruct_ = selfDestruct; }

  // Built from a readable file or a complete description.
  bool IsValid() const { return valid_; }
  // A module whose file the web service delivers: set only by the package
  // database for modules of web bundles. Its address is the first further
  // text, the SHA-512 digest expected of the file (128 hexadecimal digits)
  // the second.
  bool IsWebDownload() const { return webDownload_; }
  void SetWebDownload(bool webDownload) { webDownload_ = webDownload; }
  const std::string& GetDownloadAddress() const { return extraText1_; }
  const std::string& GetDownloadDigest() const { return extraText2_; }
  // A digest longer than kDigestLength is not stored.
  void SetDigest(const uint8_t* digest, int length);
  // A sibling digest longer than kDigestLength is stored as empty.
  void AddSibling(const char* name, const uint8_t* digest, int length);

 protected:
  bool valid_ = false;
  std::string name_;
  std::string path_;
  ModuleVersion version_;
  bool onDevice_ = false;
  bool selfDestruct_ = false;
  int digestLength_ = 0;
  uint8_t digest_[kDigestLength] = {};
  std::vector<std::string> siblingNames_;
  std::vector<SiblingDigest> siblingDigests_;
  bool fileDeferred_ = false;
  int storedKind3_ = 0;
  int storedKind4_ = 0;
  std::string extraText1_;
  std::string extraText2_;
  bool isSibling_ = false;
  bool webDownload_ = false;
  std::string siblingBaseName_;
};
