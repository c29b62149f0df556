// Loads arbitrary bytes as a device image from memory. The first byte picks
// the kind (OS, RAM, bootrom, LDR, part list, QC NV); a loaded image must
// describe bytes that lie inside its data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/os/RamImageFileImage.h"
#include "cfp/images/small/BootromFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/images/small/QCNVFileImage.h"
#include "cfp/images/small/SwPartListFileImage.h"

using namespace QOR_CFP;

// Uses the first byte to choose an image class and loads the remaining bytes into it. A failed
// load is accepted for every kind; after a successful one, most kinds have their data length
// compared with the input's, and a mismatch aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector byte must exist, and the 1 MiB cap lets the length fit in 32 bits.
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t* bytes = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  switch (data[0] % 6) {
    case 0: {
      OSFileImage image;
      if (image.LoadFromMemory(bytes, length) == 0) {
        const uint32_t count = image.GetCodeSignatureCount();
        uint32_t value;
        const uint8_t* target = nullptr;
        // Asks for the last entry only. Testing count first keeps count - 1 from wrapping to
        // 0xFFFFFFFF when there are none. A target equal to the end of the data is already
        // outside.
        if (count > 0 && image.GetCodeSignatureEntry(count - 1, &value, &target) &&
            (target < image.GetData() || target >= image.GetData() + image.GetDataLength()))
          abort();
        if (image.GetDataLength() > length) abort();
      }
      break;
    }
    case 1: {
      RamImageFileImage image;
      if (image.LoadFromMemory(bytes, length) == 0 && image.GetDataLength() != length) abort();
      break;
    }
    case 2: {
      BootromFileImage image;
      image.LoadFromMemory(bytes, length);
      break;
    }
    case 3: {
      LDRFileImage image;
      if (image.LoadFromMemory(bytes, length) == 0 && image.GetDataLength() > length) abort();
      break;
    }
    case 4: {
      SwPartListFileImage image;
      if (image.LoadFromMemory(bytes, length) == 0) {
        // Indexes 0 to 16 are asked for whatever the input held, so absent parts are queried too.
        for (uint32_t i = 0; i < 17; ++i) image.GetPart(i);
        image.AddPart("fuzz");
        image.RemovePart(0);
      }
      break;
    }
    default: {
      QCNVFileImage image;
      // This kind must hold 16 bytes fewer than it was given: 100 bytes in, 84 kept. Adding 16 on
      // the left avoids length - 16, which would wrap for shorter input.
      if (image.LoadFromMemory(bytes, length) == 0 && image.GetDataLength() + 16 != length) abort();
      break;
    }
  }
  return 0;
}
