/*
 * Backs the by-id getters and setters with one table of field pointers per kind, indexed by id.
 * Registering a field enters it both in the base's name map and in its table, so packet reads and
 * by-id access work on the same storage.
 */
#include "rpc/core/values/LoaderRpcRecord.h"

#include "platform/core/Wipe.h"

namespace CTRPC {

LoaderRpcRecord::~LoaderRpcRecord() = default;

template <class T>
void LoaderRpcRecord::Put(std::vector<T*>& table, int32_t id, T* field) {
  if (id < 0) return;
  // Ids may arrive in any order: id 3 put into an empty table makes four slots, and Find reports
  // the null slots 0 to 2 as unknown.
  if (table.size() <= static_cast<size_t>(id)) table.resize(static_cast<size_t>(id) + 1, nullptr);
  table[static_cast<size_t>(id)] = field;
}

template <class T>
T* LoaderRpcRecord::Find(const std::vector<T*>& table, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= table.size()) return nullptr;
  return table[static_cast<size_t>(id)];
}

void LoaderRpcRecord::StringField(const char* member, std::u16string& field, int32_t id) {
  AddStringMember(member, &field);
  Put(strings_, id, &field);
}

void LoaderRpcRecord::IntField(const char* member, int32_t& field, int32_t id) {
  AddIntMember(member, &field);
  Put(ints_, id, &field);
}

void LoaderRpcRecord::BoolField(const char* member, int32_t& field, int32_t id, bool initial) {
  // This replaces whatever the member's own initializer set.
  field = initial ? 1 : 0;
  AddIntMember(member, &field);
  Put(bools_, id, &field);
}

void LoaderRpcRecord::IdOnlyInt(int32_t& field, int32_t id) { Put(ints_, id, &field); }

const char16_t* LoaderRpcRecord::FieldString(int32_t id) const {
  const std::u16string* field = Find(strings_, id);
  // The pointer refers to the field's own buffer, so it is good only until the field changes or
  // the record is destroyed.
  return field ? field->c_str() : nullptr;
}

int32_t LoaderRpcRecord::FieldInt(int32_t id) const {
  const int32_t* field = Find(ints_, id);
  return field ? *field : 0;
}

bool LoaderRpcRecord::FieldBool(int32_t id) const {
  const int32_t* field = Find(bools_, id);
  // A packet read stores the integer as it came, so a received 2 counts as false here, whereas
  // SetFieldBool turns 2 into 1.
  return field != nullptr && *field == 1;
}

bool LoaderRpcRecord::SetFieldString(int32_t id, const char16_t* text) {
  std::u16string* field = Find(strings_, id);
  if (!field) return false;
  // The wipe comes before the copy, so text must not point into this same field.
  platform::WipeString(*field);  // the old text may be a password
  if (text) *field = text;
  return true;
}

bool LoaderRpcRecord::SetFieldInt(int32_t id, int32_t value) {
  int32_t* field = Find(ints_, id);
  if (!field) return false;
  *field = value;
  return true;
}

bool LoaderRpcRecord::SetFieldBool(int32_t id, int32_t value) {
  int32_t* field = Find(bools_, id);
  if (!field) return false;
  *field = value != 0 ? 1 : 0;
  return true;
}

}  // namespace CTRPC
