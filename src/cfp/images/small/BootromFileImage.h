#pragma once
// A bootrom image file, plain or written halfword-swapped by a 16-bit NAND
// programmer, with the bootrom metrics found inside it.

#include <cstdint>

#include "cfp/images/FileImage.h"
#include "cfp/images/SimpleShift.h"
#include "cfp/model/metrics/Bootrom.h"

namespace QOR_CFP {

class BootromFileImage : public FileImage {
 public:
  static constexpr uint32_t kHeaderTag = 0xD7B02D1F;
  static constexpr uint32_t kPlainBootTag = 0xE91972B1;

  int LoadFromMemory(const uint8_t* bytes, uint32_t toCopy, uint32_t length);
  int LoadFromMemory(const uint8_t* bytes, uint32_t length) { return LoadFromMemory(bytes, length, length); }
  using FileImage::LoadFile;
  int LoadFile(const char* fileName);
  int Parse();
  int SetRegionsFromMap(const MemoryMap& map) override;
  void Print(Notifier* notifier, int verbosity) const;

  const Bootrom& GetBootrom() const { return bootrom_; }
  const SimpleShift& GetMapping() const { return shift_; }
  bool IsSwapped() const { return swapped_; }
  uint32_t GetBootRegionLength() const { return bootRegionLength_; }

 private:
  SimpleShift shift_;
  uint32_t bootRegionLength_ = 0;
  bool swapped_ = false;
  Bootrom bootrom_;
};

}  // namespace QOR_CFP
