#pragma once
// The client of the device's "Database Access" protocol: lists, reads,
// summarises, writes, cleans and time-stamps the device's databases over a
// desktop channel connection, handing records and summary entries to the
// caller one by one.
//
// Result codes: 0 success, 1 empty database list, 3 malformed answer,
// 4 missing record, 6 the device ended the exchange with a non-zero status
// (get_last_device_status), 7 protocol version too old, 8 channel failure,
// 9 cancelled by the caller's record function.

#include <cstdint>

#include "backup/records/DatabaseEncodingList.h"
#include "backup/records/DatabaseRecord.h"
#include "backup/records/DatabasesSummary.h"
#include "device_connection/DeviceInterfaces.h"
#include "foundation/managed/ManagedObject.h"

struct DatabaseSummaryEntry {
  uint8_t version = 0;
  uint16_t handle = 0;
  uint32_t unique_id = 0;
  uint8_t dirty = 0;
  uint32_t state = 0;
};

// Event 1: the device sent a waiting notice; event 2: it sends again. The
// value is wide enough for the caller to pass a pointer.
using DatabaseProgressCallback = void (*)(uintptr_t value, uint32_t event);
// Code 0 a parsed record; 3 a message that did not parse (no record).
// False stops the read.
using DatabaseRecordCallback = bool (*)(DatabaseRecord* record, uint32_t value, int32_t code);
using DatabaseSummaryCallback = void (*)(const DatabaseSummaryEntry* entry, uint32_t value);

class IDeviceDatabaseAccessNotify {
 public:
  virtual ~IDeviceDatabaseAccessNotify() = default;
  virtual void on_summary_entry(const DatabaseSummaryEntry* entry, uint32_t value) = 0;
  // Code 0 a parsed record, 4 a message that did not parse (the record then
  // holds what was parsed before the failure). False stops the read.
  virtual bool on_record(DatabaseRecord* record, uint32_t value, int32_t code) = 0;
};

// probe: a caller-owned flag saying whether the content-protection probe
// was done (it is then skipped), or null to probe before every call.
class IDeviceDatabaseAccess : public IManagedObject {
 public:
  virtual IDeviceDatabaseAccessNotify* set_notify(IDeviceDatabaseAccessNotify* notify) = 0;
  virtual int32_t get_database_id(const char* name, DatabaseInfo& out) = 0;
  virtual int32_t get_database_id(const char* name, uint16_t* id) = 0;
  virtual int32_t get_database_info(uint32_t unused, IDataBuffer** out) = 0;
  virtual int32_t poke_database(uint16_t id, DatabaseProgressCallback progress, uintptr_t progressValue,
                                bool* probe) = 0;
  virtual int32_t get_databases_summary(IDeviceDatabasesSummary** out) = 0;
  virtual int32_t get_protocol_version_number(int16_t* major) = 0;
  virtual int32_t get_protocol_minor_version_number(int16_t* minor) = 0;
  virtual int32_t summarize_ex(uint16_t id, const uint8_t* selector, uint32_t selectorLength,
                               DatabaseSummaryCallback function, uint32_t value, DatabaseProgressCallback progress,
                               uintptr_t progressValue, bool* probe) = 0;
  virtual int32_t summarize_ex(uint16_t id, const uint8_t* selector, uint32_t selectorLength, uint32_t value,
                               DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) = 0;
  virtual int32_t summarize(uint16_t id, DatabaseSummaryCallback function, uint32_t value,
                            DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) = 0;
  virtual int32_t summarize(uint16_t id, uint32_t value, DatabaseProgressCallback progress, uintptr_t progressValue,
                            bool* probe) = 0;
  virtual int32_t set_summary_state(uint16_t id, const DatabaseSummaryEntry* entry) = 0;
  virtual int32_t clean_database(uint16_t id, DatabaseProgressCallback progress, uintptr_t progressValue,
                                 bool* probe) = 0;
  virtual int32_t clear_dirty_flags(uint16_t id) = 0;
  virtual int32_t get_records(uint16_t id, uint32_t value, DatabaseProgressCallback progress, uintptr_t progressValue,
                              bool* probe) = 0;
  virtual int32_t get_records(uint16_t id, DatabaseRecordCallback function, uint32_t value,
                              DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) = 0;
  virtual int32_t get_num_records(uint16_t id, uint32_t* count) = 0;
  virtual int32_t add_record(uint16_t id, DatabaseRecord* record) = 0;
  virtual int32_t add_record_ex(uint16_t id, DatabaseRecord* record, uint32_t* value) = 0;
  virtual int32_t get_record(uint16_t id, uint16_t handle, DatabaseRecord& out) = 0;
  virtual int32_t update_record(uint16_t id, DatabaseRecord* record) = 0;
  virtual int32_t delete_record(uint16_t id, uint16_t handle) = 0;
  virtual int32_t set_device_date_time(const uint8_t block[10], uint8_t daylight, uint16_t zone) = 0;
  virtual int32_t get_device_date_time(uint8_t block[10]) = 0;
  virtual int32_t backup_restore_command(uint16_t code) = 0;
  virtual int32_t get_memory(uint32_t* first, uint32_t* second) = 0;
  virtual int32_t host_device_list_encodings(DatabaseEncodingList host, DatabaseEncodingList& out) = 0;
  virtual int32_t enable_secure_data(uint8_t operation, DatabaseProgressCallback progress, uintptr_t progressValue,
                                     bool* probe) = 0;
  virtual uint16_t get_last_device_status() = 0;
  virtual int32_t get_multi_source_databases_summary(IDeviceDatabasesSummary** out) = 0;
  virtual int32_t get_multi_source_database(const char* name, const char* second, const char* third,
                                            DatabaseInfo& out) = 0;
};

// False (out untouched) for a null connection or when the device does not
// offer the protocol.
bool create_device_database_access(desktop_device_connection::IDesktopChannelConnection* connection,
                                   IDeviceDatabaseAccessNotify* notify, IDeviceDatabaseAccess** out);

// The largest message or whole answer the client takes (16 MiB by
// default); a larger one is cancelled and answered with 3.
void set_database_answer_limit(uint32_t bytes);
uint32_t database_answer_limit();
