// Parses arbitrary text as an API table: every entry read has a printable
// name of at most 79 characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cfp/images/tables/ApiTable.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ApiTable table(ApiTable::Import);
  table.Parse(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  for (const auto& entry : table.GetEntries()) {
    if (entry.name.size() > 79) abort();
    for (char c : entry.name)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) abort();
  }
  return 0;
}
