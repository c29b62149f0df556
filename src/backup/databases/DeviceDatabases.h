#pragma once
// The device's databases in memory: one database with its ordered records,
// a view over those records, and an ordered collection of databases. All
// are counted objects; iterator copies share one position, so advancing
// any copy moves them all. Contents are used by one thread at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <vector>

#include "backup/records/DatabaseEncodingList.h"
#include "backup/records/DatabaseRecord.h"
#include "foundation/managed/ManagedObject.h"

class IDeviceDatabase;

class DatabaseRecordsIterator {
 public:
  using List = std::pmr::list<DatabaseRecord*>;

  DatabaseRecordsIterator() = default;
  DatabaseRecordsIterator(const List* list, List::const_iterator position);
  DatabaseRecordsIterator(const DatabaseRecordsIterator& other) = default;
  DatabaseRecordsIterator& operator=(const DatabaseRecordsIterator& other) = default;
  virtual ~DatabaseRecordsIterator() = default;

  DatabaseRecordsIterator& operator++();
  DatabaseRecordsIterator& operator--();
  // Null for an iterator without state.
  DatabaseRecord* current() const;
  DatabaseRecord* operator*() const { return current(); }
  bool operator==(const DatabaseRecordsIterator& other) const;
  bool operator!=(const DatabaseRecordsIterator& other) const { return !(*this == other); }

 private:
  struct State {
    const List* list;
    List::const_iterator position;
  };
  std::shared_ptr<State> state_;
};

class DatabasesIterator {
 public:
  using Array = std::vector<IDeviceDatabase*>;

  DatabasesIterator() = default;
  DatabasesIterator(const Array* array, size_t index);
  DatabasesIterator(const DatabasesIterator& other) = default;
  DatabasesIterator& operator=(const DatabasesIterator& other) = delete;
  virtual ~DatabasesIterator() = default;

  DatabasesIterator& operator++();
  DatabasesIterator& operator--();
  // The database without a new reference; null without state.
  IDeviceDatabase* current() const;
  IDeviceDatabase* operator*() const { return current(); }
  bool operator==(const DatabasesIterator& other) const;
  bool operator!=(const DatabasesIterator& other) const { return !(*this == other); }
  // The position as an index; for erase.
  size_t index() const { return state_ ? state_->index : 0; }
  bool has_state() const { return state_ != nullptr; }

 private:
  struct State {
    const Array* array;
    size_t index;
  };
  std::shared_ptr<State> state_;
};

class IDatabaseRecords : public IManagedObject {
 public:
  virtual uint32_t get_count() = 0;
  virtual DatabaseRecordsIterator begin() = 0;
  virtual DatabaseRecordsIterator end() = 0;
};

class IDeviceDatabase : public IManagedObject {
 public:
  virtual void clear_records() = 0;
  virtual int16_t get_id() = 0;
  virtual int32_t get_records_size() = 0;
  virtual uint32_t get_record_count() = 0;
  // Null when the name is empty.
  virtual const char* get_name() = 0;
  // False, buffer untouched, when size is below the name length plus 1.
  virtual bool copy_name(char* buffer, uint32_t size) = 0;
  // Take ownership; answer the record count.
  virtual uint32_t add_record(DatabaseRecord* record) = 0;
  virtual uint32_t add_record_front(DatabaseRecord* record) = 0;
  // Hands ownership back; false when the record is not held.
  virtual bool remove_record(DatabaseRecord* record) = 0;
  virtual bool get_encodings(DatabaseEncodingList* out) = 0;
  virtual void set_encodings(const DatabaseEncodingList& list) = 0;
  virtual void set_encoded(bool encoded) = 0;
  virtual void set_encoding_list(const DatabaseEncodingList& list) = 0;
  virtual bool get_records(IDatabaseRecords** out) = 0;
  // In front of before (null: at the end); 0, record not taken, when
  // before is not held.
  virtual uint32_t insert_record(DatabaseRecord* record, DatabaseRecord* before) = 0;
};

class IDeviceDatabases : public IManagedObject {
 public:
  virtual uint32_t get_count() = 0;
  virtual int32_t get_records_size() = 0;
  virtual int32_t get_record_count() = 0;
  virtual DatabasesIterator begin() = 0;
  virtual DatabasesIterator end() = 0;
  // The out, when given, receives a new reference.
  virtual bool get_database(uint32_t index, IDeviceDatabase** out) = 0;
  virtual bool find_by_id(int16_t id, IDeviceDatabase** out) = 0;
  virtual bool find_by_name(const char* name, IDeviceDatabase** out) = 0;
  virtual DatabasesIterator erase(const DatabasesIterator& position) = 0;
  virtual bool remove_by_name(const char* name) = 0;
  virtual uint32_t add_database(IDeviceDatabase* database) = 0;
  virtual void clear() = 0;
};

bool create_device_database(const char* name, IDeviceDatabase** out);
bool create_device_databases(IDeviceDatabases** out);
