// Loads arbitrary bytes as a file-system dump (first byte odd: raw sectors)
// and prints it; a loaded dump holds exactly its sectors, or a container.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzNotifier.h"
#include "cfp/images/fs/FileSystemImage.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  FileSystemImage image;
  const bool raw = data[0] & 1;
  if (image.LoadDumpFromMemory(data + 1, static_cast<uint32_t>(size - 1), raw) == 0) {
    if (image.GetDataLength() > size - 1) abort();
    if (!image.IsEncrypted() && image.GetDataLength() != image.GetSectorsLoaded() * image.GetSectorSize()) abort();
    FuzzNotifier notifier;
    image.Print(&notifier, 3);
  }
  return 0;
}
