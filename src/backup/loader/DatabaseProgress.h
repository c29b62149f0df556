#pragma once
// What the database loader reports while it reads or restores: one progress
// record handed to its notify after every record, and per-database counts of
// records transferred and failed.

#include <cstdint>
#include <map>
#include <string>

#include "foundation/managed/ManagedObject.h"

class IDeviceDatabaseProgress : public IManagedObject {
 public:
  virtual uint32_t get_last_result() = 0;
  virtual uint32_t get_operation() = 0;
  virtual uint32_t get_database_count() = 0;
  virtual uint32_t get_database_number() = 0;
  virtual uint32_t get_total_records() = 0;
  virtual uint32_t get_total_records_done() = 0;
  virtual uint32_t get_database_records() = 0;
  virtual uint32_t get_database_records_done() = 0;
  virtual uint32_t get_database_bytes_done() = 0;
  virtual uint32_t get_total_bytes_done() = 0;
  virtual uint32_t get_database_elapsed_ms() = 0;
  virtual uint32_t get_total_elapsed_ms() = 0;
  // Never null; empty before the first database.
  virtual const char* get_database_name() = 0;
};

// The loader writes the fields directly.
class IDeviceDatabaseProgressImpl : public IManagedObjectImpl<IDeviceDatabaseProgress> {
 public:
  uint32_t get_last_result() override { return last_result; }
  uint32_t get_operation() override { return operation; }
  uint32_t get_database_count() override { return database_count; }
  uint32_t get_database_number() override { return database_number; }
  uint32_t get_total_records() override { return total_records; }
  uint32_t get_total_records_done() override { return total_records_done; }
  uint32_t get_database_records() override { return database_records; }
  uint32_t get_database_records_done() override { return database_records_done; }
  uint32_t get_database_bytes_done() override { return database_bytes_done; }
  uint32_t get_total_bytes_done() override { return total_bytes_done; }
  uint32_t get_database_elapsed_ms() override { return database_elapsed_ms; }
  uint32_t get_total_elapsed_ms() override { return total_elapsed_ms; }
  const char* get_database_name() override { return database_name.c_str(); }

  // Both elapsed values from the current tick count.
  void update_elapsed(uint32_t now);

  uint32_t last_result = 0;
  uint32_t operation = 0;
  uint32_t database_count = 0;
  uint32_t database_number = 0;
  uint32_t total_records = 0;
  uint32_t total_records_done = 0;
  uint32_t database_records = 0;
  uint32_t database_records_done = 0;
  uint32_t database_bytes_done = 0;
  uint32_t total_bytes_done = 0;
  uint32_t database_elapsed_ms = 0;
  uint32_t total_elapsed_ms = 0;
  uint32_t operation_start_tick = 0;
  uint32_t database_start_tick = 0;
  std::string database_name;
};

// now less start; 0xFFFFFFFF once the tick counter has wrapped past start.
uint32_t ElapsedTicks(uint32_t start, uint32_t now);

struct DatabaseResult {
  char name[512] = {};
  int32_t failed = 0;
  int32_t succeeded = 0;
};

class IDatabaseResults : public IManagedObject {
 public:
  virtual uint32_t get_count() = 0;
  // In byte order of the names; false past the end.
  virtual bool get_result(uint32_t index, DatabaseResult& out) = 0;
  virtual bool had_errors() = 0;
};

class IDatabaseResultsImpl : public IManagedObjectImpl<IDatabaseResults> {
 public:
  uint32_t get_count() override { return static_cast<uint32_t>(results_.size()); }
  bool get_result(uint32_t index, DatabaseResult& out) override;
  bool had_errors() override { return had_errors_ != 0; }

  // Created on first use with both counts 0. Names compare byte for byte.
  DatabaseResult& get_or_add_result(const char* name);
  void set_had_errors() { had_errors_ = 1; }

 private:
  std::map<std::string, DatabaseResult> results_;
  uint8_t had_errors_ = 0;
};
