#pragma once
// Snapshots the database access client hands out: the device's database
// list at one moment, and an opaque byte buffer.

#include <cstdint>
#include <vector>

#include "backup/records/DatabaseRecord.h"
#include "foundation/managed/ManagedObject.h"
#include "foundation/streams/ByteStream.h"

class IDeviceDatabasesSummary : public IManagedObject {
 public:
  virtual uint32_t get_count() = 0;
  virtual uint32_t get_total_record_count() = 0;
  // The first database of that name, without regard to case.
  virtual bool find_by_name(const char* name, DatabaseInfo& out) = 0;
  virtual bool get_by_index(uint32_t index, DatabaseInfo& out) = 0;
};

class IDataBuffer : public IManagedObject {
 public:
  virtual uint32_t get_length() = 0;
  virtual uint32_t read(void* bytes, uint32_t count) = 0;
};

class DeviceDatabasesSummaryImpl : public IManagedObjectImpl<IDeviceDatabasesSummary> {
 public:
  explicit DeviceDatabasesSummaryImpl(std::vector<DatabaseInfo> databases) : databases_(std::move(databases)) {}
  uint32_t get_count() override { return static_cast<uint32_t>(databases_.size()); }
  uint32_t get_total_record_count() override;
  bool find_by_name(const char* name, DatabaseInfo& out) override;
  bool get_by_index(uint32_t index, DatabaseInfo& out) override;

 private:
  std::vector<DatabaseInfo> databases_;
};

class IDataBufferImpl : public IManagedObjectImpl<IDataBuffer> {
 public:
  IDataBufferImpl(const void* bytes, uint32_t length);
  uint32_t get_length() override { return static_cast<uint32_t>(stream_.Length()); }
  uint32_t read(void* bytes, uint32_t count) override;

 private:
  ByteStream stream_;
};

// Names compare as the device's names do: ASCII letters without case.
bool DatabaseNamesEqual(const char* a, const char* b);
