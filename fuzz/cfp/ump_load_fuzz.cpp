// Loads arbitrary bytes as a UMP file from memory and adds it to a
// partition; a loaded image keeps its ELF inside its bytes and dumps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzNotifier.h"
#include "cfp/images/ump/UMPFileImage.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  UMPFileImage image;
  if (image.LoadFromMemory(data, static_cast<uint32_t>(size)) == 0) {
    if (uint64_t{image.GetElfLength()} + 4 > image.GetDataLength()) abort();
    FuzzNotifier notifier;
    image.Dump(&notifier, 3);
    UMPFilePartition partition;
    partition.Add(&image, false);
    if (partition.Add(&image, false) != 110) abort();
    FileImage all;
    partition.CopyTo(all);
  }
  return 0;
}
