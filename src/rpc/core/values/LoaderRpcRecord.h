#pragma once
// What every loader RPC value type shares: its fields are members of its
// RPC record and also addressed by numeric id, per kind (strings, integers,
// booleans held as integers 1 or 0).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rpc/core/records/RpcDataObject.h"

namespace CTRPC {

class LoaderRpcRecord : public RpcDataObject {
 public:
  explicit LoaderRpcRecord(const char* objectName) : RpcDataObject(objectName) {}
  ~LoaderRpcRecord() override;

  // Null, 0 or false for an unknown id; GetBool is true only for a stored 1.
  const char16_t* FieldString(int32_t id) const;
  int32_t FieldInt(int32_t id) const;
  bool FieldBool(int32_t id) const;
  // False for an unknown id; a null text stores empty text; any non-zero
  // boolean stores 1.
  bool SetFieldString(int32_t id, const char16_t* text);
  bool SetFieldInt(int32_t id, int32_t value);
  bool SetFieldBool(int32_t id, int32_t value);

 protected:
  // Registers a member; an id below 0 gives it no id.
  void StringField(const char* member, std::u16string& field, int32_t id);
  void IntField(const char* member, int32_t& field, int32_t id);
  void BoolField(const char* member, int32_t& field, int32_t id, bool initial);
  // An integer addressed by id only: it never travels as a record member.
  void IdOnlyInt(int32_t& field, int32_t id);

 private:
  template <class T>
  static void Put(std::vector<T*>& table, int32_t id, T* field);
  template <class T>
  static T* Find(const std::vector<T*>& table, int32_t id);

  std::vector<std::u16string*> strings_;
  std::vector<int32_t*> ints_;
  std::vector<int32_t*> bools_;
};

// The by-id slots of an interface, forwarded to the record. Declared
// without `override`: an interface that lacks a slot just gains a plain
// member function for the server's use.
template <class Interface, class Record = LoaderRpcRecord>
class LoaderRpcValue : public Interface, public Record {
 public:
  template <class... Args>
  explicit LoaderRpcValue(Args&&... args) : Record(std::forward<Args>(args)...) {}

  // Deletes through the record's virtual destructor.
  void Release() { delete this; }
  const char16_t* GetString(int32_t id) { return this->FieldString(id); }
  int32_t GetInt(int32_t id) { return this->FieldInt(id); }
  bool GetBool(int32_t id) { return this->FieldBool(id); }
  bool SetString(int32_t id, const char16_t* text) { return this->SetFieldString(id, text); }
  bool SetInt(int32_t id, int32_t value) { return this->SetFieldInt(id, value); }
  bool SetBool(int32_t id, int32_t value) { return this->SetFieldBool(id, value); }
};

}  // namespace CTRPC
