#pragma once
// Lays out a record, its fields and their bytes in one arena block, for
// readers that make many records at once. The record is freed by delete
// as any other; a field changed later that outgrows its bytes moves them
// to the heap.

#include <cstddef>
#include <cstdint>

#include "backup/records/DatabaseRecord.h"

class RecordArena;

class ArenaRecordBuilder {
 public:
  // The room one field's bytes take in a block.
  static size_t FieldRoom(uint32_t length);

  // Room for fieldCount fields whose FieldRoom add up to dataRoom.
  ArenaRecordBuilder(RecordArena* arena, uint32_t fieldCount, size_t dataRoom);
  ArenaRecordBuilder(const ArenaRecordBuilder&) = delete;
  ArenaRecordBuilder& operator=(const ArenaRecordBuilder&) = delete;

  // A copy of source (fields unmarked, as the copy constructor leaves
  // them) in one block; null when memory runs out.
  static DatabaseRecord* Copy(RecordArena* arena, const DatabaseRecord& source);

  // Null when memory ran out.
  DatabaseRecord* record() const { return record_; }
  // Appends a field (marked, as add_field does) in the room set aside;
  // beyond that room, on the heap.
  DatabaseRecordField* add_field(uint8_t type, const void* bytes, uint32_t length);

 private:
  DatabaseRecord* record_ = nullptr;
  uint8_t* field_ = nullptr;
  uint32_t fields_left_ = 0;
  uint8_t* data_ = nullptr;
  uint8_t* data_end_ = nullptr;
};
