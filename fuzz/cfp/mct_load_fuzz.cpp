// Arbitrary bytes as a memory configuration table: load, walk, count, report.

#include <cstddef>
#include <cstdint>

#include "FuzzNotifier.h"
#include "cfp/model/memory/MemoryConfigTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QOR_CFP::MemoryConfigTable table;
  table.Load(data, static_cast<uint32_t>(size), size > 9 ? data[9] << 8 | data[8] : 0x105);
  for (const uint8_t* e = table.FindEntry(QOR_CFP::kAnyMCTEntry); e; e = table.FindEntry(QOR_CFP::kAnyMCTEntry, e))
    (void)table.CountEntries(e[0]);
  FuzzNotifier notifier;
  table.Dump(&notifier, 2, "fuzz");
  return 0;
}
