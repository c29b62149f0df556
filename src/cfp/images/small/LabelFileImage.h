#pragma once
// The SFI labels: eight 1024-byte slots of NUL-terminated texts. The image
// data is the 8192-byte slot array itself.

#include <cstdint>

#include "cfp/images/FileImage.h"

namespace QOR_CFP {

class LabelFileImage : public FileImage {
 public:
  static constexpr uint32_t kSlots = 8;
  static constexpr uint32_t kSlotSize = 1024;

  LabelFileImage() { Clear(); }
  uint32_t GetDataLength() const override { return kSlots * kSlotSize; }
  uint8_t* GetData() const override { return labels_; }

  void Clear();
  int AddLabel(const char* text);
  int AddLabels(const uint8_t* slots);
  int LoadFromMemory(const uint8_t* bytes, uint32_t length);
  uint32_t GetLabelCount() const { return count_; }
  const char* GetLabel(uint32_t n) const;
  int RemoveLabel(uint32_t n);
  void Print(Notifier* notifier, int verbosity) const;

 private:
  // Handed out through GetData, which callers may write through.
  mutable uint8_t labels_[kSlots * kSlotSize];
  uint32_t count_ = 0;
};

}  // namespace QOR_CFP
