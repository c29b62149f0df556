/*
 * Keeps up to eight labels packed at the front of a fixed slot array that is also the image data.
 * Labels enter through AddLabel, which AddLabels calls per slot and LoadFromMemory reaches after
 * clearing the array. The image is valid while it holds at least one label added this way.
 */
#include "cfp/images/small/LabelFileImage.h"

#include <cstring>

#include "cfp/model/Notifier.h"
#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

void LabelFileImage::Clear() {
  std::memset(labels_, 0, sizeof labels_);
  count_ = 0;
  SetValid(false);
}

int LabelFileImage::AddLabel(const char* text) {
  if (text == nullptr) return kBadArgument;
  // The bounded search gives 1024 when no NUL is found, and that length is refused, so the
  // terminator below has room.
  const size_t length = strnlen(text, kSlotSize);
  if (count_ >= kSlots || length >= kSlotSize) return kBadArgument;
  // Empty text succeeds without taking a slot, so "A", "", "B" load as two neighbouring labels.
  if (length == 0) return kOk;
  std::memcpy(labels_ + count_ * kSlotSize, text, length);
  labels_[count_ * kSlotSize + length] = 0;
  ++count_;
  SetValid(true);
  return kOk;
}

int LabelFileImage::AddLabels(const uint8_t* slots) {
  if (slots == nullptr) return kBadArgument;
  char slot[kSlotSize + 1];
  for (uint32_t i = 0; i < kSlots; ++i) {
    // A slot without a NUL stays 1024 characters long and is refused.
    std::memcpy(slot, slots + i * kSlotSize, kSlotSize);
    slot[kSlotSize] = 0;
    // Labels added before a refused slot stay in place.
    if (int result = AddLabel(slot); result != kOk) return result;
  }
  return kOk;
}

int LabelFileImage::LoadFromMemory(const uint8_t* bytes, uint32_t length) {
  Clear();
  if (length != kSlots * kSlotSize) return kBadArgument;
  return AddLabels(bytes);
}

const char* LabelFileImage::GetLabel(uint32_t n) const {
  return n < count_ ? reinterpret_cast<const char*>(labels_ + n * kSlotSize) : nullptr;
}

int LabelFileImage::RemoveLabel(uint32_t n) {
  if (n >= count_) return kBadArgument;
  // Removing label 1 of 5 moves slots 2 to 4 down by one; the vacated last slot is then zeroed.
  std::memmove(labels_ + n * kSlotSize, labels_ + (n + 1) * kSlotSize, (count_ - n - 1) * kSlotSize);
  std::memset(labels_ + (count_ - 1) * kSlotSize, 0, kSlotSize);
  if (--count_ == 0) SetValid(false);
  return kOk;
}

void LabelFileImage::Print(Notifier* notifier, int verbosity) const {
  if (!IsValid() || verbosity < 2 || notifier == nullptr) return;
  notifier->Print("SFI Labels:\n");
  for (uint32_t i = 0; i < count_; ++i)
    notifier->Print("    (%02d):              %s\n", static_cast<int>(i + 1), GetLabel(i));
  notifier->Print("\n");
}

}  // namespace QOR_CFP
