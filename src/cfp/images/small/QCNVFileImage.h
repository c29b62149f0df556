#pragma once
// Qualcomm NV items: a 16-byte header (magic, format version 0x10000, data
// length, data version) and the data; the file is exactly data + 16 bytes.

#include <cstdint>

#include "cfp/images/FileImage.h"

namespace QOR_CFP {

class QCNVFileImage : public FileImage {
 public:
  static constexpr uint32_t kMagic = 0xC7D1BD2C;
  static constexpr uint32_t kFormatVersion = 0x10000;
  static constexpr uint32_t kHeaderSize = 16;

  using FileImage::LoadFile;
  int LoadFile(const char* fileName);
  int LoadFromMemory(const uint8_t* bytes, uint32_t length);
  using FileImage::SaveFile;
  int SaveFile(const char* fileName);
  int SetRegionsFromMap(const MemoryMap& map) override;
  void SetDataVersion(uint32_t version) { dataVersion_ = version; }
  uint32_t GetDataVersion() const { return dataVersion_; }
  void Print(Notifier* notifier, int verbosity) const;

 private:
  uint32_t dataVersion_ = 0;
};

}  // namespace QOR_CFP
