// Loads arbitrary bytes as an OS extension (first byte even) or a DSP OS
// image from memory; a loaded image never holds more than it was given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzNotifier.h"
#include "cfp/images/osext/DSPOSFileImage.h"
#include "cfp/images/osext/OSExtFileImage.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t* bytes = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  FuzzNotifier notifier;
  if (data[0] % 2 == 0) {
    OSExtFileImage image;
    if (image.LoadFromMemory(bytes, length) == 0) {
      if (image.GetDataLength() > length) abort();
      image.Dump(&notifier, 3);
    }
  } else {
    DSPOSFileImage image;
    if (image.LoadFromMemory(bytes, length) == 0) {
      if (image.GetDataLength() != length) abort();
      image.Dump(&notifier, 3);
    }
  }
  return 0;
}
