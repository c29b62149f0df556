/*
 * Stores typed byte values and chains them into a list that owns its fields. Added values go
 * through set_data into a field's buffer, then through append to the end of the list. One cursor
 * is shared by the find methods and remove_field, and appending, removing or clearing resets it.
 * Each field also carries a mark: lookups with occurrence -1 skip marked fields and mark what they
 * return, so unmark_all has to run before the same fields can be read that way again.
 */
#include "backup/records/DatabaseRecordField.h"

#include <cstring>
#include <new>

#include "backup/records/FieldText.h"
#include "foundation/streams/ByteStream.h"

DatabaseRecordField::DatabaseRecordField(const DatabaseRecordField& other) {
  set_data(other.type, other.data, static_cast<uint32_t>(other.length), false);
}

DatabaseRecordField::DatabaseRecordField(uint8_t newType, const void* bytes, uint32_t newLength, bool terminate) {
  set_data(newType, bytes, newLength, terminate);
}

DatabaseRecordField::~DatabaseRecordField() {
  if (owns_data_) delete[] data;
}

bool DatabaseRecordField::set_data(uint8_t newType, const void* bytes, uint32_t newLength, bool terminate) {
  if (!bytes && newLength != 0) return false;
  // Leaves room for the terminator: the largest length let through, 0x7FFFFFFE, plus 1 still fits
  // int32_t.
  if (newLength >= 0x7FFFFFFFu) return false;
  type = newType;
  if (newLength == 0 && !terminate) {
    length = 0;
    return true;
  }
  const int32_t needed = static_cast<int32_t>(newLength) + (terminate ? 1 : 0);
  // The buffer only grows; a shorter value reuses it. Three bytes with a terminator need 4, and
  // length counts that zero too.
  if (needed > capacity) {
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(needed)];
    if (!grown) return false;
    // Bytes laid out in an arena block are left alone; from here on the field owns its buffer.
    if (owns_data_) delete[] data;
    data = grown;
    owns_data_ = true;
    capacity = needed;
  }
  length = needed;
  if (newLength) std::memcpy(data, bytes, newLength);
  if (terminate) data[needed - 1] = 0;
  return true;
}

const uint8_t* DatabaseRecordField::get_data(int32_t* lengthOut) const {
  if (lengthOut) *lengthOut = length;
  return data;
}

// Uses append_copy, not the virtual add_field_copy, because derived overrides cannot run while the
// base is being built.
DatabaseRecordFieldContainer::DatabaseRecordFieldContainer(const DatabaseRecordFieldContainer& other) {
  for (const DatabaseRecordField* f = other.first_; f; f = f->next)
    if (!append_copy(f)) break;
  unmark_all();
}

DatabaseRecordFieldContainer::~DatabaseRecordFieldContainer() { DatabaseRecordFieldContainer::clear(); }

DatabaseRecordField* DatabaseRecordFieldContainer::append(DatabaseRecordField* field) {
  cursor_ = nullptr;
  if (!field) return nullptr;
  // A new field starts marked, so find_field with -1 passes over it until unmark_all.
  field->marked = 1;
  field->next = nullptr;
  if (last_)
    last_->next = field;
  else
    first_ = field;
  last_ = field;
  ++count_;
  return field;
}

void DatabaseRecordFieldContainer::destroy(DatabaseRecordField* field) {
  if (field->in_block_)
    field->~DatabaseRecordField();
  else
    delete field;
}

DatabaseRecordField* DatabaseRecordFieldContainer::append_copy(const DatabaseRecordField* field) {
  if (!field) return nullptr;
  return append(new (std::nothrow) DatabaseRecordField(*field));
}

DatabaseRecordField* DatabaseRecordFieldContainer::add_field_copy(const DatabaseRecordField* field) {
  return append_copy(field);
}

DatabaseRecordField* DatabaseRecordFieldContainer::add_field(uint8_t type, const void* bytes, uint32_t length,
                                                             bool terminate) {
  auto* field = new (std::nothrow) DatabaseRecordField;
  if (field && !field->set_data(type, bytes, length, terminate)) field->type = type;  // appended with an empty value
  return append(field);
}

DatabaseRecordField* DatabaseRecordFieldContainer::add_text_field(uint8_t type, const char16_t* text, int32_t length,
                                                                  uint8_t mask, bool terminate) {
  if (mask != 0 && mask != 1) {
    ByteStream encoded;
    int encoding = 0;
    if (EncodeFieldText(text, length, encoded, &encoding, nullptr, mask)) {
      // Type 2 is stored as 0x82 when the text was encoded as UTF-8 or UTF-16; ignoreHighBit in
      // find_field matches both.
      const uint8_t stored = encoding == 1 ? type : static_cast<uint8_t>(type | 0x80);
      return add_field(stored, encoded.Data(), static_cast<uint32_t>(encoded.Length()), terminate);
    }
  }
  // Masks 0 and 1, and text that could not be encoded above, use the system code page.
  std::string bytes;
  WideToCodePage(text, length, &bytes, 0, nullptr);
  return add_field(type, bytes.data(), static_cast<uint32_t>(bytes.size()), terminate);
}

void DatabaseRecordFieldContainer::clear() {
  DatabaseRecordField* f = first_;
  while (f) {
    DatabaseRecordField* next = f->next;
    destroy(f);
    f = next;
  }
  count_ = 0;
  cursor_ = first_ = last_ = nullptr;
}

DatabaseRecordField* DatabaseRecordFieldContainer::find_first_field(uint8_t type) {
  for (cursor_ = first_; cursor_; cursor_ = cursor_->next)
    if (type == 255 || cursor_->type == type) return cursor_;
  return nullptr;
}

DatabaseRecordField* DatabaseRecordFieldContainer::find_next_field(uint8_t type) {
  // Null after a search that ran out or a change to the list, so an append inside a find loop ends
  // it.
  if (!cursor_) return nullptr;
  for (cursor_ = cursor_->next; cursor_; cursor_ = cursor_->next)
    if (type == 255 || cursor_->type == type) return cursor_;
  return nullptr;
}

DatabaseRecordField* DatabaseRecordFieldContainer::find_field(uint8_t type, int32_t occurrence, bool ignoreHighBit) {
  // In a list of types 3, 5, 3, occurrence 2 of type 3 is the third field; occurrence 0 matches
  // nothing.
  int32_t matches = 0;
  for (cursor_ = first_; cursor_; cursor_ = cursor_->next) {
    const uint8_t t = ignoreHighBit ? static_cast<uint8_t>(cursor_->type & 0x7F) : cursor_->type;
    if (t != type) continue;
    if (occurrence == -1) {
      if (!cursor_->marked) {
        cursor_->marked = 1;
        return cursor_;
      }
    } else if (++matches == occurrence) {
      return cursor_;
    }
  }
  return nullptr;
}

bool DatabaseRecordFieldContainer::get_field_data(uint8_t type, uint8_t* buffer, uint32_t* size, bool* truncate) {
  // Marks the field even when buffer is null, so asking for the size uses up that field's turn.
  DatabaseRecordField* field = find_field(type, -1, false);
  if (!field || !size) return false;
  uint32_t n = static_cast<uint32_t>(field->length);
  if (buffer) {
    if (*size > 0) buffer[0] = 0;
    // For a 10-byte field and a size of 4: with truncate set, 4 bytes are copied and size stays 4;
    // otherwise only buffer[0] is zeroed and size becomes 10, still with true returned.
    const bool cut = truncate && *truncate && n > *size;
    if (truncate) *truncate = cut;
    if (cut) n = *size;
    if (n <= *size && n > 0) std::memcpy(buffer, field->data, n);
  }
  *size = n;
  return true;
}

bool DatabaseRecordFieldContainer::get_type2_text(char* buffer, uint32_t* size, bool* truncate) {
  if (!buffer || !size || *size == 0) return false;
  if (!get_field_data(2, reinterpret_cast<uint8_t*>(buffer), size, truncate)) return false;
  // Gives up the last byte kept, so a value cut to 8 bytes holds 7 and a NUL.
  if (truncate && *truncate && *size > 0) buffer[*size - 1] = 0;
  return true;
}

bool DatabaseRecordFieldContainer::get_type3_data(uint8_t* buffer, uint32_t* size) {
  return get_field_data(3, buffer, size, nullptr);
}

bool DatabaseRecordFieldContainer::remove_field(DatabaseRecordField* field) {
  DatabaseRecordField* target = field ? field : cursor_;
  if (!target) return false;
  DatabaseRecordField* before = nullptr;
  for (DatabaseRecordField* f = first_; f; before = f, f = f->next) {
    // A field from another list is never found here, and so is not destroyed.
    if (f != target) continue;
    (before ? before->next : first_) = f->next;
    if (last_ == f) last_ = before;
    destroy(f);
    --count_;
    cursor_ = nullptr;
    return true;
  }
  return false;
}

void DatabaseRecordFieldContainer::unmark_all() {
  for (DatabaseRecordField* f = first_; f; f = f->next) f->marked = 0;
}

DatabaseRecordFieldContainer& DatabaseRecordFieldContainer::assign(const DatabaseRecordFieldContainer& other) {
  if (&other == this) return *this;
  clear();
  for (const DatabaseRecordField* f = other.first_; f; f = f->next) add_field_copy(f);
  unmark_all();
  return *this;
}
