#pragma once
// The software part list: a magic word, a count and sixteen 16-byte part
// names (856 bytes as created, 44 to 8192 bytes as loaded).

#include <cstdint>
#include <optional>
#include <string>

#include "cfp/images/FileImage.h"

namespace QOR_CFP {

class SwPartListFileImage : public FileImage {
 public:
  static constexpr uint32_t kMagic = 0xF81A91C2;
  static constexpr uint32_t kCreatedLength = 856;
  static constexpr uint32_t kMaxLength = 8192;
  static constexpr uint32_t kMaxParts = 16;
  static constexpr uint32_t kTableLength = 260;

  int Validate();
  using FileImage::LoadFile;
  int LoadFile(const char* fileName);
  int LoadFromMemory(const uint8_t* bytes, uint32_t length);
  int CreateEmpty();
  void ClearParts();
  uint32_t GetPartCount() const;
  // Entry n, or nothing for n above 15, a free entry or one past the data.
  std::optional<std::string> GetPart(uint32_t n) const;
  bool AddPart(const char* name);
  int RemovePart(uint32_t n);
  int GetRegionContent(uint32_t index, uint8_t* whole, uint32_t bufferLength, uint8_t* table,
                       uint32_t* tableLength) const;
  int SetRegionsFromMap(const MemoryMap& map) override;
  void Print(Notifier* notifier, int verbosity) const;

 private:
  bool HasTable() const { return GetData() != nullptr && GetDataLength() >= 48 + 16 * kMaxParts; }
  void SetCount(uint32_t count);

  int content_[2] = {0, 1};  // 0 the whole image, 1 the part table
};

}  // namespace QOR_CFP
