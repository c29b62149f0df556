// "DesktopPolicySet.bin" as found on disk: a header of exactly 40 bytes or
// nothing; the name stays within its field.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "servicebooks/policy/DesktopPolicyData.h"
#include "servicebooks/policy/DesktopPolicySetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DesktopPolicySet set;
  if (!ParseDesktopPolicySet(data, size, set)) return 0;
  if (size < kDesktopPolicySetHeaderSize || set.name.size() > 31 ||
      set.data.size() != size - kDesktopPolicySetHeaderSize) {
    abort();
  }
  PolicyRuleList rules;
  ParseDesktopPolicyData(set.data.data(), set.data.size(), "ShowProduct", rules);
  // What is written back reads back the same.
  const auto bytes = FormatDesktopPolicySet(set.number, set.name, set.data.data(), set.data.size());
  DesktopPolicySet again;
  if (!ParseDesktopPolicySet(bytes.data(), bytes.size(), again) || again.name != set.name ||
      again.number != set.number || again.data != set.data) {
    abort();
  }
  return 0;
}
