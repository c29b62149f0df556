/*
 * Stands in for a device's databases in tests, with no device behind it. The test fills the public
 * fields first, and the calls then answer from them. get_memory and add_record work together on
 * free_now: the first sets it from the script, the second spends it and refuses what does not fit.
 * Much of the rest returns a fixed code and leaves its arguments alone.
 */
#pragma once
// A database access that answers from a script: the device's database list,
// the free memory it reports in turn, and add_record that takes records
// until the memory is used up. It notes every record it is given.

#include <deque>
#include <vector>

#include "backup/access/DeviceDatabaseAccess.h"

namespace backup_test {

class ScriptedDatabaseAccess : public IManagedObjectImpl<IDeviceDatabaseAccess> {
 public:
  std::vector<DatabaseInfo> databases;
  // One answer per get_memory while any are left; free memory falls by
  // each record's size as it is added.
  std::deque<uint32_t> free_memory{0x800000};
  // Zero until the first get_memory, so an add_record made before that refuses a record of one
  // byte or more.
  uint32_t free_now = 0;
  std::vector<uint32_t> added;  // unique ids in order
  // The answer of clean_database, so a test can have the cleaning fail with a code of its choice.
  int32_t clean_result = 0;

  // Hands back the notify set before, null the first time. No reference is taken or released on
  // either one.
  IDeviceDatabaseAccessNotify* set_notify(IDeviceDatabaseAccessNotify* n) override {
    IDeviceDatabaseAccessNotify* old = notify_;
    notify_ = n;
    return old;
  }
  int32_t get_database_id(const char*, DatabaseInfo&) override { return 4; }
  int32_t get_database_id(const char*, uint16_t*) override { return 4; }
  // Reports success without a buffer, so the caller's pointer keeps the value it had.
  int32_t get_database_info(uint32_t, IDataBuffer**) override { return 0; }
  int32_t poke_database(uint16_t, DatabaseProgressCallback, uintptr_t, bool*) override { return 0; }
  // Each call makes a new summary from the databases as they stand then, and no pointer to it is
  // kept here.
  int32_t get_databases_summary(IDeviceDatabasesSummary** out) override {
    *out = new DeviceDatabasesSummaryImpl(databases);
    return 0;
  }
  int32_t get_protocol_version_number(int16_t*) override { return 0; }
  int32_t get_protocol_minor_version_number(int16_t*) override { return 0; }
  int32_t summarize_ex(uint16_t, const uint8_t*, uint32_t, DatabaseSummaryCallback, uint32_t,
                       DatabaseProgressCallback, uintptr_t, bool*) override {
    return 0;
  }
  int32_t summarize_ex(uint16_t, const uint8_t*, uint32_t, uint32_t, DatabaseProgressCallback, uintptr_t,
                       bool*) override {
    return 0;
  }
  int32_t summarize(uint16_t, DatabaseSummaryCallback, uint32_t, DatabaseProgressCallback, uintptr_t,
                    bool*) override {
    return 0;
  }
  int32_t summarize(uint16_t, uint32_t, DatabaseProgressCallback, uintptr_t, bool*) override { return 0; }
  int32_t set_summary_state(uint16_t, const DatabaseSummaryEntry*) override { return 0; }
  int32_t clean_database(uint16_t, DatabaseProgressCallback, uintptr_t, bool*) override { return clean_result; }
  int32_t clear_dirty_flags(uint16_t) override { return 0; }
  int32_t get_records(uint16_t, uint32_t, DatabaseProgressCallback, uintptr_t, bool*) override { return 0; }
  int32_t get_records(uint16_t, DatabaseRecordCallback, uint32_t, DatabaseProgressCallback, uintptr_t,
                      bool*) override {
    return 0;
  }
  int32_t get_num_records(uint16_t, uint32_t*) override { return 0; }
  // A record that exactly fits is taken. With 100 bytes free, a record of 60 leaves 40; a second
  // of 60 is then refused with 6, and get_last_device_status gives 2 from there on, since a later
  // success does not reset it.
  int32_t add_record(uint16_t, DatabaseRecord* record) override {
    const auto size = static_cast<uint32_t>(record->storage_size());
    if (size > free_now) {
      last_status_ = 2;
      return 6;
    }
    free_now -= size;
    // Reached only by accepted records, so added shows what fitted and in which order.
    added.push_back(record->unique_id);
    return 0;
  }
  int32_t add_record_ex(uint16_t, DatabaseRecord*, uint32_t*) override { return 0; }
  int32_t get_record(uint16_t, uint16_t, DatabaseRecord&) override { return 4; }
  int32_t update_record(uint16_t, DatabaseRecord*) override { return 0; }
  int32_t delete_record(uint16_t, uint16_t) override { return 0; }
  int32_t set_device_date_time(const uint8_t[10], uint8_t, uint16_t) override { return 0; }
  int32_t get_device_date_time(uint8_t[10]) override { return 0; }
  int32_t backup_restore_command(uint16_t) override { return 0; }
  // With the script {100, 50}, the first call reports 100. If records then take 60, the second
  // call still reports 50, not 40. A third call finds the script empty and reports what the
  // records have left of the 50.
  int32_t get_memory(uint32_t* first, uint32_t* second) override {
    // A scripted answer replaces what the device had left.
    if (!free_memory.empty()) {
      free_now = free_memory.front();
      free_memory.pop_front();
    }
    *first = 0x1000000;
    *second = free_now;
    return 0;
  }
  int32_t host_device_list_encodings(DatabaseEncodingList host, DatabaseEncodingList& out) override {
    out.assign(host);
    return 0;
  }
  int32_t enable_secure_data(uint8_t, DatabaseProgressCallback, uintptr_t, bool*) override { return 0; }
  uint16_t get_last_device_status() override { return last_status_; }
  int32_t get_multi_source_databases_summary(IDeviceDatabasesSummary**) override { return 1; }
  int32_t get_multi_source_database(const char*, const char*, const char*, DatabaseInfo&) override { return 1; }

 private:
  IDeviceDatabaseAccessNotify* notify_ = nullptr;
  uint16_t last_status_ = 0;
};

}  // namespace backup_test
