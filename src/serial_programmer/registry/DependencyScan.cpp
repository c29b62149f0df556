/*
 * Finds dependency records by trying each byte position of a section until one parses. A position
 * counts when the word there translates back to that very position, which lets records lie between
 * other data without a table or alignment. ParseRecord then checks the lengths and fills one
 * record object, reused for each callback, so a receiver must copy what it keeps.
 */
#include "serial_programmer/registry/DependencyScan.h"

#include <cstring>

namespace flintmark {

namespace {

uint32_t Version(const uint8_t* at) { return uint32_t{LoadHalf(at)} << 8 | LoadHalf(at + 2); }

// The record at `p` with `room` bytes left in the section, or false.
bool ParseRecord(const uint8_t* p, size_t room, DependencyRecord* record, size_t* length) {
  if (room < 6) return false;
  const size_t len = p[4];
  record->requirement = (p[5] & 1) != 0;
  const size_t fixed = record->requirement ? kRequirementFixedSize : kApiFixedSize;
  // With `len` at least `fixed`, the subtraction below cannot wrap; a length equal to `fixed`
  // leaves no room for the terminator and fails there.
  if (len < fixed || len > room) return false;
  const void* end = std::memchr(p + fixed, 0, len - fixed);
  if (!end) return false;
  record->name.assign(reinterpret_cast<const char*>(p + fixed), static_cast<const uint8_t*>(end) - (p + fixed));
  if (record->requirement) {
    record->version = Version(p + 6);
    record->lower = record->upper = 0;
  } else {
    record->upper = Version(p + 6);
    record->lower = Version(p + 14);
    record->version = 0;
  }
  *length = len;
  return true;
}

}  // namespace

void ScanDependencySection(const uint8_t* section, size_t size, const AddressMapping& mapping,
                           const std::function<void(const DependencyRecord&)>& onRecord) {
  if (!section || size < 4) return;
  DependencyRecord record;
  size_t pos = 0;
  while (pos + 4 <= size) {
    const uint8_t* p = section + pos;
    size_t length = 0;
    if (mapping.Translate(LoadWord(p), 1) == p && ParseRecord(p, size - pos, &record, &length)) {
      onRecord(record);
      // An accepted length is above 10, so the scan moves on.
      pos += length;
    } else {
      ++pos;
    }
  }
}

}  // namespace flintmark
