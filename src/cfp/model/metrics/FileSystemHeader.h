#pragma once
// The header of a file-system image: what the sectors are and which OS
// file-system code wrote them. Its stored form is 40 bytes.

#include <cstdint>

namespace QOR_CFP {

class FileSystemHeader {
 public:
  static constexpr uint32_t kMagic = 0xD7F02D1Fu;
  static constexpr uint32_t kVersion = 0x00010005u;
  static constexpr uint32_t kStoredSize = 40;

  FileSystemHeader() = default;
  virtual ~FileSystemHeader() = default;

  uint32_t GetSectorsLoaded() const { return sectorsLoaded_; }
  uint32_t GetSectorSize() const { return sectorSize_; }
  bool IsValid() const { return valid_; }
  // 0xFFFFFFFF: absent.
  uint32_t GetFSCodeVersion() const { return fsCodeVersion_; }
  uint32_t GetAppFSCodeVersion() const { return appFSCodeVersion_; }
  uint32_t GetHardwareID() const { return hardwareId_; }
  // 0 for an index above 7.
  uint8_t GetCompatByte(unsigned index) const { return index < 8 ? compat_[index] : 0; }

  void SetSectorsLoaded(uint32_t value) { sectorsLoaded_ = value; }
  void SetSectorSize(uint32_t value) { sectorSize_ = value; }
  void SetValid(bool value) { valid_ = value; }
  // Also sets compatibility byte 0 to the version's top byte.
  void SetFSCodeVersion(uint32_t value);
  void SetAppFSCodeVersion(uint32_t value) { appFSCodeVersion_ = value; }
  void SetHardwareID(uint32_t value) { hardwareId_ = value; }
  // Ignored for an index above 7.
  void SetCompatByte(unsigned index, uint8_t value) {
    if (index < 8) compat_[index] = value;
  }

  // Fills the 40-byte stored form.
  void Write(uint8_t out[kStoredSize]) const;

 private:
  uint32_t sectorsLoaded_ = 0;
  uint32_t sectorSize_ = 0;
  bool valid_ = false;
  uint32_t fsCodeVersion_ = 0;
  uint32_t appFSCodeVersion_ = 0;
  uint8_t compat_[8] = {};
  uint32_t hardwareId_ = 0;
};

}  // namespace QOR_CFP
