// Arbitrary bytes as a radio image file: parse, then read every derived value.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzNotifier.h"
#include "cfp/vandrel/image/VandrelFileImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  QOR_CFP::VandrelFileImage image;
  if (image.LoadFromMemory(data, static_cast<uint32_t>(size)) != 0) return 0;
  uint8_t digest[20];
  image.GetCodeDigest(digest);
  char text[64];
  image.GetCodeVersionText(text, sizeof text);
  image.GetKindlepinVersion(text, sizeof text);
  // The flat flash is megabytes: build it only where blocks can land in it.
  if (image.GetBlockCount() != 0) {
    std::vector<uint8_t> flash;
    (void)image.BuildFlashImage(flash, true);
  }
  FuzzNotifier notifier;
  image.Dump(notifier, 2);
  return 0;
}
