/*
 * Treats the list as a set in a fixed array: every loop and copy is bounded by InUse, so a count
 * above 16 never reads past codes.
 */
#include "backup/records/DatabaseEncodingList.h"

#include <algorithm>

namespace {
uint16_t InUse(const DatabaseEncodingList& list) { return std::min(list.count, DatabaseEncodingList::kMaxCodes); }
}  // namespace

void DatabaseEncodingList::assign(const DatabaseEncodingList& other) {
  count = InUse(other);
  std::copy(other.codes, other.codes + count, codes);
}

bool DatabaseEncodingList::equals(const DatabaseEncodingList& other) const {
  return count == other.count && contains_all(other);
}

bool DatabaseEncodingList::contains_all(const DatabaseEncodingList& other) const {
  const uint16_t mine = InUse(*this);
  for (uint16_t i = 0; i < InUse(other); ++i)
    if (std::find(codes, codes + mine, other.codes[i]) == codes + mine) return false;
  return true;
}

void DatabaseEncodingList::remove_duplicates() {
  count = InUse(*this);
  if (count < 2) return;
  for (uint16_t i = 0; i < count; ++i) {
    for (uint16_t j = static_cast<uint16_t>(i + 1); j < count;) {
      if (codes[j] == codes[i]) {
        // The last code fills the gap and j stays, since the moved code is still unchecked. Order
        // is lost: 1, 1, 2, 3 becomes 1, 3, 2.
        codes[j] = codes[count - 1];
        --count;
      } else {
        ++j;
      }
    }
  }
}
