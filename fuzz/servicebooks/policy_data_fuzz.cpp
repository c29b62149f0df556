// Desktop policy data from the mail server or the cached file: any bytes
// give some rules or none, never a read past the data; every stored rule
// has a name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "servicebooks/policy/DesktopPolicyData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PolicyRuleList rules;
  ParseDesktopPolicyData(data, size, "ShowProduct", rules);
  for (const auto& rule : rules) {
    if (rule.name.empty() || !rule.group.empty()) abort();
  }
  return 0;
}
