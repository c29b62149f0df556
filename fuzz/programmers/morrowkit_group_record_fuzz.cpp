// The walk over a module-group record as a device may send it: every
// lookup, then entries added after its end and the record finished again.
#include <cstdint>
#include <vector>

#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

// Builds a group from the input, reads its strings and lists, then extends, finishes and destroys
// it; a null group ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MorrowkitModuleGroup* group = MorrowkitModuleGroup::FromRecord(std::vector<uint8_t>(data, data + size));
  if (!group) return 0;
  // Being volatile, it keeps the reads below from being optimised away.
  volatile size_t sink = 0;
  sink = sink + group->GetFlags();
  for (const char* p = group->GetName(); *p; ++p) sink = sink + static_cast<uint8_t>(*p);
  // The cap of 64 bounds the walk even if the group lists more modules.
  for (uint32_t i = 0; i < 64 && group->GetModule(i); ++i) sink = sink + 1;
  for (uint32_t i = 0; i < 64 && group->GetDependency(i); ++i) sink = sink + 1;
  for (uint32_t language : {0u, 9u, 1033u, 1036u}) {
    for (const char* text : {group->GetNameIn(language), group->GetDescription(language), group->GetVersion(language),
                             group->GetVendor(language), group->GetCopyright(language)})
      if (text)
        for (const char* p = text; *p; ++p) sink = sink + 1;
  }
  const char* key = nullptr;
  const char* value = nullptr;
  // A key found by index must also be found by name.
  for (uint32_t i = 0; i < 64 && group->GetPropertyAt(i, &key, &value); ++i)
    if (group->GetProperty(key) == nullptr) __builtin_trap();
  group->AddModule("added");
  uint32_t finished = 0;
  group->Finish(&finished);
  // The finished size must be a multiple of four.
  if (finished % 4) __builtin_trap();
  group->Destroy();
  return 0;
}
