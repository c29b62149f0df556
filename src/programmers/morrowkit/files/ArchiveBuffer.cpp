/*
 * Examines a zip archive in memory through its first local header and its end record, copying out
 * nothing but the entry's name. Sizes are tested before fields are read, so a null or short buffer
 * gives false or -1.
 */
#include "programmers/morrowkit/files/ArchiveBuffer.h"

#include <cstring>

#include "programmers/morrowkit/files/CodImage.h"

namespace morrowkit {

namespace {

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kEndRecordSize = 22;

}  // namespace

bool BufferStartsWithCod(const uint8_t* buffer, size_t size) {
  return buffer && size >= 4 && GetLittle32(buffer) == kCodMagic;
}

bool BufferStartsWithStoredEntry(const uint8_t* buffer, size_t size) {
  // The field at offset 8 is the compression method, where 0 means stored.
  return buffer && size >= kLocalHeaderSize && GetLittle32(buffer) == kLocalHeaderMagic &&
         GetLittle16(buffer + 8) == 0;
}

bool StoredEntryName(const uint8_t* buffer, size_t size, char* name, size_t capacity) {
  if (!BufferStartsWithStoredEntry(buffer, size) || !name || capacity == 0) return false;
  size_t length = GetLittle16(buffer + 26);
  // Cannot wrap, as the test above requires 30 bytes.
  if (length > size - kLocalHeaderSize) length = size - kLocalHeaderSize;
  if (length > capacity - 1) length = capacity - 1;
  std::memcpy(name, buffer + kLocalHeaderSize, length);
  name[length] = '\0';
  return true;
}

int ArchiveEntryCount(const uint8_t* buffer, size_t size) {
  if (!buffer || size < kEndRecordSize) return -1;
  for (size_t at = 0; at + kEndRecordSize <= size; ++at) {
    const uint8_t* p = buffer + at;
    if (GetLittle32(p) != 0x06054B50u) continue;
    if (GetLittle16(p + 4) != 0 || GetLittle16(p + 6) != 0) continue;
    if (GetLittle16(p + 8) != GetLittle16(p + 10)) continue;
    // The directory must end where the record begins, which weeds out chance signatures: offset
    // 1000 and size 200 fit only at 1200.
    if (static_cast<uint64_t>(GetLittle32(p + 16)) + GetLittle32(p + 12) != at) continue;
    return GetLittle16(p + 10);
  }
  return -1;
}

}  // namespace morrowkit
