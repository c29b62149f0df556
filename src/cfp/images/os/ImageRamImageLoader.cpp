/*
 * Loads an OS image into the member object and, only on success, hands its start address to a
 * caller that passed a pointer.
 */
#include "cfp/images/os/ImageRamImageLoader.h"

#include "cfp/model/ResultCodes.h"

namespace QOR_CFP {

int ImageRamImageLoader::LoadOSImage(const uint8_t* data, uint32_t length, uint32_t* osStart) {
  const int result = os_.LoadFromMemory(data, length);
  if (result == kOk && osStart != nullptr) *osStart = os_.GetOS().GetStart();
  return result;
}

std::unique_ptr<RamImageLoader> ImageRamImageLoader::Create() { return std::make_unique<ImageRamImageLoader>(); }

}  // namespace QOR_CFP
