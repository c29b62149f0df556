/*
 * Checks a mailbox encryption key and reads the number at the end of its name. parseKeyNameId
 * tests the kind, the length that goes with it, the data and the name's length, then hands the
 * name to ParseKeyNameNumber, whose verdict is the result.
 */
#include "servicebooks/settings/KeyNameId.h"

#include <cstring>

#include "postwick/PostwickAbi.h"

namespace {

int Base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseKeyNameNumber(const char* name, uint32_t* id) {
  if (name == nullptr) return false;
  const char* first = std::strchr(name, '+');
  if (first == nullptr) return false;
  const char* second = std::strchr(first + 1, '+');
  if (second == nullptr) return false;
  const char* digits = second + 1;
  // A name that ends at its second '+' carries no number.
  if (*digits == '\0') return false;
  uint64_t value = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    int digit = Base36Digit(*c);
    // A third '+' is no digit either and fails here.
    if (digit < 0) return false;
    // "a+b+1Z" gives 1 * 36 + 35 = 71. The limit test after each digit keeps value below 2^32
    // before the next multiplication, so 64 bits cannot overflow.
    value = value * 36 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return false;
  }
  if (id != nullptr) *id = static_cast<uint32_t>(value);
  return true;
}

bool parseKeyNameId(PostwickKey* key, uint32_t* id) {
  if (key == nullptr) return false;
  uint32_t expected = 0;
  switch (key->GetType()) {
    case POSTWICK_ENCRYPTION_KIND_1:
      expected = 16;
      break;
    case POSTWICK_ENCRYPTION_KIND_2:
      expected = 32;
      break;
    default:
      return false;
  }
  if (key->GetLength() != expected || key->GetData() == nullptr) return false;
  const char* name = key->GetName();
  if (name == nullptr || std::strlen(name) > expected) return false;
  return ParseKeyNameNumber(name, id);
}
