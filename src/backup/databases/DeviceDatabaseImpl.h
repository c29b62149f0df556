#pragma once
// The counted holders of the device's databases in memory.

#include <memory_resource>
#include <string>
#include <unordered_map>

#include "backup/databases/DeviceDatabases.h"
#include "backup/databases/RecordNodePool.h"
#include "backup/records/RecordArena.h"

class DeviceDatabaseImpl : public IManagedObjectImpl<IDeviceDatabase> {
 public:
  DeviceDatabaseImpl(const char* name, int16_t id);
  ~DeviceDatabaseImpl() override;

  void clear_records() override;
  int16_t get_id() override { return id_; }
  int32_t get_records_size() override;
  uint32_t get_record_count() override { return static_cast<uint32_t>(records_.size()); }
  const char* get_name() override { return name_.empty() ? nullptr : name_.c_str(); }
  bool copy_name(char* buffer, uint32_t size) override;
  // A record already held is not added twice (it would be destroyed twice).
  uint32_t add_record(DatabaseRecord* record) override;
  uint32_t add_record_front(DatabaseRecord* record) override;
  bool remove_record(DatabaseRecord* record) override;
  // Moves a record the database holds to the end, as remove_record and
  // add_record would, but without touching the index; false when it is not
  // held.
  bool move_record_to_end(DatabaseRecord* record);
  bool get_encodings(DatabaseEncodingList* out) override;
  void set_encodings(const DatabaseEncodingList& list) override;
  void set_encoded(bool encoded) override { encoded_ = encoded ? 1 : 0; }
  void set_encoding_list(const DatabaseEncodingList& list) override { encodings_.assign(list); }
  bool get_records(IDatabaseRecords** out) override;
  uint32_t insert_record(DatabaseRecord* record, DatabaseRecord* before) override;

  const DatabaseRecordsIterator::List& records() const { return records_; }
  // Where records read in bulk are made; expectedBytes sizes its first
  // chunk. Null when memory runs out.
  RecordArena* record_arena(size_t expectedBytes = 0);
  // Room in the index for that many records.
  void reserve_records(size_t count) { index_.reserve(count); }

 private:
  uint32_t insert_at(DatabaseRecordsIterator::List::iterator position, DatabaseRecord* record);

  // List and index nodes come from a pool of the database's own, not one
  // allocation each.
  RecordNodePool nodes_;
  DatabaseRecordsIterator::List records_{&nodes_};
  // Each record maps to its node, so taking one out does not walk the list.
  std::pmr::unordered_map<DatabaseRecord*, DatabaseRecordsIterator::List::iterator> index_{&nodes_};
  RecordArena* arena_ = nullptr;
  int16_t id_;
  std::string name_;
  uint8_t encoded_ = 0;
  DatabaseEncodingList encodings_;
};

class DatabaseRecordsImpl : public IManagedObjectImpl<IDatabaseRecords> {
 public:
  explicit DatabaseRecordsImpl(DeviceDatabaseImpl* database);
  ~DatabaseRecordsImpl() override;
  uint32_t get_count() override { return database_->get_record_count(); }
  DatabaseRecordsIterator begin() override;
  DatabaseRecordsIterator end() override;

 private:
  DeviceDatabaseImpl* database_;
};

class DeviceDatabasesImpl : public IManagedObjectImpl<IDeviceDatabases> {
 public:
  DeviceDatabasesImpl() = default;
  ~DeviceDatabasesImpl() override { clear(); }

  uint32_t get_count() override { return static_cast<uint32_t>(databases_.size()); }
  int32_t get_records_size() override;
  int32_t get_record_count() override;
  DatabasesIterator begin() override { return DatabasesIterator(&databases_, 0); }
  DatabasesIterator end() override { return DatabasesIterator(&databases_, databases_.size()); }
  bool get_database(uint32_t index, IDeviceDatabase** out) override;
  bool find_by_id(int16_t id, IDeviceDatabase** out) override;
  bool find_by_name(const char* name, IDeviceDatabase** out) override;
  DatabasesIterator erase(const DatabasesIterator& position) override;
  bool remove_by_name(const char* name) override;
  uint32_t add_database(IDeviceDatabase* database) override;
  void clear() override;

 private:
  bool hand_out(IDeviceDatabase* database, IDeviceDatabase** out);

  DatabasesIterator::Array databases_;
};
