#pragma once
// One typed byte field of a device database record or description, and the
// owned, singly linked list of them that records and descriptions share.

#include <cstdint>

class DatabaseRecordField {
 public:
  DatabaseRecordField() = default;
  // Takes the other's type and bytes as they are (no terminator added).
  DatabaseRecordField(const DatabaseRecordField& other);
  DatabaseRecordField(uint8_t type, const void* bytes, uint32_t length, bool terminate);
  DatabaseRecordField& operator=(const DatabaseRecordField&) = delete;
  virtual ~DatabaseRecordField();

  // False (nothing changed) for null bytes with a length, or when the
  // buffer cannot grow.
  bool set_data(uint8_t newType, const void* bytes, uint32_t newLength, bool terminate);
  const uint8_t* get_data(int32_t* lengthOut = nullptr) const;

  uint8_t type = 255;
  uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  uint8_t marked = 0;
  DatabaseRecordField* next = nullptr;

 private:
  friend class DatabaseRecordFieldContainer;
  friend class ArenaRecordBuilder;
  // Laid out in its record's arena block: the field is destroyed but not
  // freed, and bytes still in the block are not freed either.
  bool in_block_ = false;
  bool owns_data_ = true;
};

class DatabaseRecordFieldContainer {
 public:
  DatabaseRecordFieldContainer() = default;
  DatabaseRecordFieldContainer(const DatabaseRecordFieldContainer& other);
  DatabaseRecordFieldContainer& operator=(const DatabaseRecordFieldContainer&) = delete;
  virtual ~DatabaseRecordFieldContainer();

  virtual DatabaseRecordField* add_field_copy(const DatabaseRecordField* field);
  virtual DatabaseRecordField* add_field(uint8_t type, const void* bytes, uint32_t length, bool terminate);
  // length in units, negative for all units before the terminating NUL.
  virtual DatabaseRecordField* add_text_field(uint8_t type, const char16_t* text, int32_t length, uint8_t mask,
                                              bool terminate);
  virtual void clear();

  // 255 matches any type.
  DatabaseRecordField* find_first_field(uint8_t type);
  DatabaseRecordField* find_next_field(uint8_t type);
  // Occurrence -1: the first unmarked match, which becomes marked;
  // otherwise the n-th match counted from 1.
  DatabaseRecordField* find_field(uint8_t type, int32_t occurrence, bool ignoreHighBit = false);
  // Hands out the next unmarked field of the type. truncate may be null.
  bool get_field_data(uint8_t type, uint8_t* buffer, uint32_t* size, bool* truncate);
  bool get_type2_text(char* buffer, uint32_t* size, bool* truncate);
  bool get_type3_data(uint8_t* buffer, uint32_t* size);
  // Null removes the cursor's field.
  bool remove_field(DatabaseRecordField* field);
  void unmark_all();
  DatabaseRecordFieldContainer& assign(const DatabaseRecordFieldContainer& other);

  int32_t field_count() const { return count_; }
  DatabaseRecordField* first_field() const { return first_; }

 protected:
  // Appends without the derived classes' additions.
  DatabaseRecordField* append_copy(const DatabaseRecordField* field);
  DatabaseRecordField* append(DatabaseRecordField* field);
  // Destroys a field, and frees it unless it lies in its record's block.
  static void destroy(DatabaseRecordField* field);

 private:
  int32_t count_ = 0;
  DatabaseRecordField* cursor_ = nullptr;
  DatabaseRecordField* first_ = nullptr;
  DatabaseRecordField* last_ = nullptr;
};
