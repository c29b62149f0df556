// The JAD descriptor parser and the group a descriptor makes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "programmers/morrowkit/groups/JadDescriptor.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

// Parses the input into pairs, makes a group and a cod list from them, and checks that the result
// agrees with both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<morrowkit::JadPair> pairs =
      morrowkit::ParseJad(std::string_view(reinterpret_cast<const char*>(data), size));
  MorrowkitModuleGroup* group = nullptr;
  std::vector<std::string> cods;
  int rc = morrowkit::JadToGroup(pairs, &group, &cods);
  // Codes 0 and 33 must come with a group, and other codes must leave it null.
  if ((rc == 0 || rc == 33) != (group != nullptr)) __builtin_trap();
  if (cods.size() > morrowkit::kMaxJadCods) __builtin_trap();
  if (group) {
    uint32_t finished = 0;
    group->Finish(&finished);
    group->Destroy();
  }
  return 0;
}
