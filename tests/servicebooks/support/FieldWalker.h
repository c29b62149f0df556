#pragma once
// Reads service-book packets, records and streams back into their fields
// (tag, length in one to three 7-bit groups, value) and descends into the
// fields that hold records of their own. Every length must stay inside its
// parent, and every record must end exactly where its parent says.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace servicebooks_test {

// What a byte range holds, which decides its start and end bytes and which
// of its tags nest.
enum class Layout {
  SingleServicePacket,  // 0x10, header and mail fields, 0x00
  MultiServicePacket,   // 0x20, header, 0xA2/0xA0 records, 0x00
  AddressInfo,          // 0x40, tag 0x40 list, 0x00
  AddressList,          // tags 0x15 and 0x14
  ServiceApplication,   // CID, description, service data, ...
  MailData,             // 0x10, fields (0x50 folder record), 0x00
  FolderData,           // fields, 0x00
  AddressLookupData,    // 0x10, fields, 0x00
  CalendarData,         // 8 fixed bytes, fields, 0x00
  SyncData,             // fields, 0x00
  Fields,               // plain fields to the end
};

struct Field {
  uint8_t tag = 0;
  std::vector<uint8_t> value;
  std::vector<Field> children;  // for the tags that nest
};

struct WalkResult {
  bool ok = false;
  std::string error;            // where and why the walk stopped
  std::vector<uint8_t> prefix;  // fixed bytes before the fields (calendar)
  std::vector<Field> fields;
};

// Reads a length of 1-3 groups at pos; false when it runs past size or
// needs a fourth group.
bool ReadFieldLength(const uint8_t* data, size_t size, size_t& pos, uint32_t& length);

WalkResult Walk(const uint8_t* data, size_t size, Layout layout);
inline WalkResult Walk(const std::vector<uint8_t>& bytes, Layout layout) {
  return Walk(bytes.data(), bytes.size(), layout);
}

// The first field with the tag, or null.
const Field* FindField(const std::vector<Field>& fields, uint8_t tag);
std::vector<const Field*> FindFields(const std::vector<Field>& fields, uint8_t tag);
// The tags in order, for comparing a record's shape.
std::vector<uint8_t> Tags(const std::vector<Field>& fields);

}  // namespace servicebooks_test
