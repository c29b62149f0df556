// Reads arbitrary bytes as a factory image set container (plain or with a
// compressed body); a read that succeeds leaves a valid set, and a set that
// can be written again reads back from what it wrote.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cfp/images/factory/PlantFileImage.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  PlantFileImage set;
  const int rc = set.LoadFromMemory(data, static_cast<uint32_t>(size));
  if ((rc == 0) != set.IsValid()) abort();
  if (rc != 0) return 0;
  for (bool compress : {false, true}) {
    FileImage out;
    if (set.WriteContainer(out, compress) != 0) continue;
    PlantFileImage back;
    if (back.LoadFromMemory(out.GetData(), out.GetDataLength()) != 0) abort();
  }
  return 0;
}
