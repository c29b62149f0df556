// A key name after its check: an accepted name has two '+' and a base-36
// number after the second that fits in 32 bits, and writing that number
// back in base 36 gives the digits without their leading zeros.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "servicebooks/settings/KeyNameId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  uint32_t id = 0;
  if (!ParseKeyNameNumber(name.c_str(), &id)) return 0;
  const size_t first = name.find('+');
  const size_t second = name.find('+', first + 1);
  if (first == std::string::npos || second == std::string::npos) abort();
  std::string digits = name.substr(second + 1, name.find('\0') - second - 1);
  for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  std::string back;
  uint32_t value = id;
  do {
    const uint32_t digit = value % 36;
    back.insert(back.begin(), static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    value /= 36;
  } while (value != 0);
  if (back != digits) abort();
  return 0;
}
