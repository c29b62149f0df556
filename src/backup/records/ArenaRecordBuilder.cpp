/*
 * Builds a record inside a single arena block: a header, the record, its field slots, then the
 * field bytes. Copy walks the source twice, first to measure the block and then to fill it through
 * add_field, which moves one cursor over the slots and another over the bytes.
 */
#include "backup/records/ArenaRecordBuilder.h"

#include <cstring>
#include <new>

#include "backup/records/RecordArena.h"

size_t ArenaRecordBuilder::FieldRoom(uint32_t length) { return length == 0 ? 0 : RecordArena::PieceRoom(length); }

ArenaRecordBuilder::ArenaRecordBuilder(RecordArena* arena, uint32_t fieldCount, size_t dataRoom) {
  using Header = DatabaseRecord::BlockHeader;
  static_assert(sizeof(DatabaseRecord) % alignof(DatabaseRecordField) == 0, "fields follow the record aligned");
  const size_t head = sizeof(Header) + sizeof(DatabaseRecord) + size_t{fieldCount} * sizeof(DatabaseRecordField);
  // Rounded up as a piece of its own, so the field bytes start on a piece boundary.
  const size_t headRoom = RecordArena::PieceRoom(head);
  const size_t total = headRoom + dataRoom;
  auto* block = static_cast<uint8_t*>(arena->AllocateBlock(total));
  if (block == nullptr) return;
  // Opens only the head; add_field opens each field's bytes at their exact length, leaving the
  // padding as the arena set it.
  RecordArena::Unpoison(block, head);
  auto* header = reinterpret_cast<Header*>(block);
  *header = {arena, total};
  record_ = ::new (header + 1) DatabaseRecord();
  field_ = block + sizeof(Header) + sizeof(DatabaseRecord);
  fields_left_ = fieldCount;
  data_ = block + headRoom;
  data_end_ = block + total;
}

DatabaseRecordField* ArenaRecordBuilder::add_field(uint8_t type, const void* bytes, uint32_t length) {
  if (record_ == nullptr) return nullptr;
  const size_t room = FieldRoom(length);
  // Without a free slot or enough room, the record's own add_field takes over.
  if (fields_left_ == 0 || static_cast<size_t>(data_end_ - data_) < room || (bytes == nullptr && length != 0))
    return record_->add_field(type, bytes, length, false);
  auto* field = ::new (field_) DatabaseRecordField();
  field_ += sizeof(DatabaseRecordField);
  --fields_left_;
  field->in_block_ = true;
  // The bytes belong to the block, so the field must not free them.
  field->owns_data_ = false;
  field->type = type;
  if (length != 0) {
    RecordArena::Unpoison(data_, length);
    std::memcpy(data_, bytes, length);
    field->data = data_;
    field->length = static_cast<int32_t>(length);
    field->capacity = static_cast<int32_t>(length);
    data_ += room;
  }
  return record_->append(field);
}

DatabaseRecord* ArenaRecordBuilder::Copy(RecordArena* arena, const DatabaseRecord& source) {
  uint32_t count = 0;
  size_t room = 0;
  for (const DatabaseRecordField* f = source.first_field(); f; f = f->next) {
    ++count;
    room += FieldRoom(static_cast<uint32_t>(f->length));
  }
  ArenaRecordBuilder builder(arena, count, room);
  DatabaseRecord* copy = builder.record();
  if (copy == nullptr) return nullptr;
  copy->unique_id = source.unique_id;
  copy->handle = source.handle;
  copy->dirty = source.dirty;
  copy->version = source.version;
  copy->encoded = source.encoded;
  for (const DatabaseRecordField* f = source.first_field(); f; f = f->next) {
    if (builder.add_field(f->type, f->data, static_cast<uint32_t>(f->length)) == nullptr) {
      // An incomplete copy is never returned.
      delete copy;
      return nullptr;
    }
  }
  copy->unmark_all();
  return copy;
}
