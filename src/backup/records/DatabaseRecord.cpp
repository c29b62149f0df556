/*
 * Copies records and database descriptions whole, and gives each record allocated by new a hidden
 * header that tells delete where its memory came from. The field list is copied by the container
 * base, the plain members here. A description also mirrors its type-1 field into name, through
 * overrides that the base's assign reaches by virtual call.
 */
#include "backup/records/DatabaseRecord.h"

#include <cstring>

#include "backup/records/RecordArena.h"

DatabaseRecord::DatabaseRecord(const DatabaseRecord& other)
    : DatabaseRecordFieldContainer(other),
      unique_id(other.unique_id),
      handle(other.handle),
      dirty(other.dirty),
      version(other.version),
      encoded(other.encoded) {}

DatabaseRecord& DatabaseRecord::operator=(const DatabaseRecord& other) {
  if (&other == this) return *this;
  assign(other);
  unique_id = other.unique_id;
  handle = other.handle;
  dirty = other.dirty;
  version = other.version;
  encoded = other.encoded;
  return *this;
}

void* DatabaseRecord::operator new(size_t size) {
  auto* header = static_cast<BlockHeader*>(::operator new(sizeof(BlockHeader) + size));
  *header = {nullptr, sizeof(BlockHeader) + size};
  // Callers get the address behind the header; operator delete steps back by one header to find it
  // again.
  return header + 1;
}

void* DatabaseRecord::operator new(size_t size, const std::nothrow_t&) noexcept {
  auto* header = static_cast<BlockHeader*>(::operator new(sizeof(BlockHeader) + size, std::nothrow));
  if (header == nullptr) return nullptr;
  *header = {nullptr, sizeof(BlockHeader) + size};
  return header + 1;
}

void DatabaseRecord::operator delete(void* p) {
  if (p == nullptr) return;
  BlockHeader* header = static_cast<BlockHeader*>(p) - 1;
  // An arena block is not freed on its own: FreeBlock drops the block's reference, and the arena
  // goes with the last one.
  if (header->arena != nullptr)
    RecordArena::FreeBlock(header->arena, header, header->size);
  else
    ::operator delete(header);
}

void DatabaseRecord::operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

int32_t DatabaseRecord::storage_size() const {
  // With two fields of 3 and 5 bytes: 22 + 7 + 9 = 38.
  int32_t size = 22;
  for (const DatabaseRecordField* f = first_field(); f; f = f->next) size += f->length + 4;
  return size;
}

void copy_database_name(char (&name)[32], const void* bytes, uint32_t length) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (!b) length = 0;
  uint32_t kept = length;
  // 40 bytes keep 31, and so do 32 without a closing zero, which leaves room for the NUL.
  if (length > 32 || (length == 32 && b[31] != 0)) kept = 31;
  std::memset(name, 0, sizeof name);
  if (kept) std::memcpy(name, b, kept);
  name[31] = 0;
}

DatabaseInfo::DatabaseInfo(const DatabaseInfo& other)
    : dbnames(other), DatabaseRecordFieldContainer(other), flags(other.flags) {}

DatabaseInfo& DatabaseInfo::operator=(const DatabaseInfo& other) {
  if (&other == this) return *this;
  flags = other.flags;
  static_cast<dbnames&>(*this) = other;
  // Runs after the copy of dbnames: assign adds the fields again through add_field_copy, so a
  // type-1 field sets name once more.
  assign(other);
  return *this;
}

DatabaseRecordField* DatabaseInfo::add_field_copy(const DatabaseRecordField* field) {
  DatabaseRecordField* added = DatabaseRecordFieldContainer::add_field_copy(field);
  if (field && field->type == 1) copy_database_name(name, field->data, static_cast<uint32_t>(field->length));
  return added;
}

DatabaseRecordField* DatabaseInfo::add_field(uint8_t type, const void* bytes, uint32_t length, bool terminate) {
  DatabaseRecordField* added = DatabaseRecordFieldContainer::add_field(type, bytes, length, terminate);
  if (type == 1) copy_database_name(name, bytes, length);
  return added;
}
