#pragma once
// A device database record, and the description of one device database as
// the device lists it. Plain values, copied whole, used on one thread.

#include <cstddef>
#include <cstdint>
#include <new>

#include "backup/records/DatabaseRecordField.h"

class RecordArena;

class DatabaseRecord : public DatabaseRecordFieldContainer {
 public:
  DatabaseRecord() = default;
  DatabaseRecord(const DatabaseRecord& other);
  DatabaseRecord& operator=(const DatabaseRecord& other);
  ~DatabaseRecord() override = default;

  // A record lives on the heap or in an arena block (ArenaRecordBuilder);
  // delete frees either.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p);
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // The room the record takes on the device: 22 plus 4 and the bytes of
  // every field.
  int32_t storage_size() const;

  uint32_t unique_id = 0;
  uint16_t handle = 0xFFFF;
  uint8_t dirty = 0;
  uint8_t version = 0;
  uint8_t encoded = 0;

 private:
  friend class ArenaRecordBuilder;
  // In front of every record made by new or in an arena: the arena (null
  // for the heap) and the block's size.
  struct BlockHeader {
    RecordArena* arena;
    size_t size;
  };
  static_assert(sizeof(BlockHeader) == 16, "keeps the record 16-aligned");
};

struct dbnames {
  int16_t id = -1;
  uint8_t version = 0;
  uint32_t reserved_value = 0;
  uint32_t record_count = 0;
  char name[32] = {};
};

// Fits bytes into a 32-byte, NUL-ended name: up to 31 bytes, or 32 ending
// in a zero, are kept whole; a longer value keeps its first 31.
void copy_database_name(char (&name)[32], const void* bytes, uint32_t length);

class DatabaseInfo : public dbnames, public DatabaseRecordFieldContainer {
 public:
  DatabaseInfo() = default;
  DatabaseInfo(const DatabaseInfo& other);
  DatabaseInfo& operator=(const DatabaseInfo& other);
  ~DatabaseInfo() override = default;

  void set_flags(uint16_t value) { flags = value; }
  bool is_read_only() const { return (flags & 1) != 0; }

  // A type-1 field is the name: its bytes go into name as well.
  DatabaseRecordField* add_field_copy(const DatabaseRecordField* field) override;
  DatabaseRecordField* add_field(uint8_t type, const void* bytes, uint32_t length, bool terminate) override;

  uint16_t flags = 0;
};
