/*
 * Sends requests about a device's databases over one channel connection and reads back packets. A
 * request is built in a ByteStream; _exchange passes it to _send and lets _recv_response gather
 * the answer, while _recv and _recv_response_or_status serve callers that need single messages or
 * progress calls. An answer is made of messages, each ending in a final packet that must be
 * answered with send_reply, and a status packet closes the exchange. All of these methods share
 * connection_, so the status must be reached before the next _send, or the next reader would pick
 * up leftovers.
 */
#pragma once
// The database access client and its exchange layer. One exchange at a
// time: a request is sent, then its answer received to the end (or
// cancelled and drained) before the next.

#include <string>
#include <vector>

#include "backup/access/DatabaseStream.h"
#include "backup/access/DeviceDatabaseAccess.h"
#include "foundation/streams/ByteStream.h"

// Logs "[name] Enter" and "[name] Exit" at the entry and exit trace level.
class log_db_function {
 public:
  // Give the object a name at the call site: an unnamed temporary is destroyed at the end of its
  // own statement, so the exit line would follow the entry line at once instead of closing the
  // scope.
  explicit log_db_function(const char* name);
  virtual ~log_db_function();

 private:
  std::string name_;
};

// The exchange layer returns 0 for success, 3 when an oversized answer was refused and drained, 6
// when the device's status was not zero, and 8 when the connection failed. After 3 or 6 the
// exchange has reached its status; after 8 it may have stopped halfway. The layer holds no lock of
// its own, so calls on one object must not overlap.
class DeviceDatabaseAccessImpl : public IManagedObjectImpl<IDeviceDatabaseAccess> {
 public:
  DeviceDatabaseAccessImpl(desktop_device_connection::IDesktopChannelConnection* connection,
                           IDeviceDatabaseAccessNotify* notify);
  ~DeviceDatabaseAccessImpl() override;

  bool _initialize();

  IDeviceDatabaseAccessNotify* set_notify(IDeviceDatabaseAccessNotify* notify) override;
  int32_t get_database_id(const char* name, DatabaseInfo& out) override;
  int32_t get_database_id(const char* name, uint16_t* id) override;
  int32_t get_database_info(uint32_t unused, IDataBuffer** out) override;
  int32_t poke_database(uint16_t id, DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) override;
  int32_t get_databases_summary(IDeviceDatabasesSummary** out) override;
  int32_t get_protocol_version_number(int16_t* major) override;
  int32_t get_protocol_minor_version_number(int16_t* minor) override;
  int32_t summarize_ex(uint16_t id, const uint8_t* selector, uint32_t selectorLength, DatabaseSummaryCallback function,
                       uint32_t value, DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) override;
  int32_t summarize_ex(uint16_t id, const uint8_t* selector, uint32_t selectorLength, uint32_t value,
                       DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) override;
  int32_t summarize(uint16_t id, DatabaseSummaryCallback function, uint32_t value, DatabaseProgressCallback progress,
                    uintptr_t progressValue, bool* probe) override;
  int32_t summarize(uint16_t id, uint32_t value, DatabaseProgressCallback progress, uintptr_t progressValue,
                    bool* probe) override;
  int32_t set_summary_state(uint16_t id, const DatabaseSummaryEntry* entry) override;
  int32_t clean_database(uint16_t id, DatabaseProgressCallback progress, uintptr_t progressValue, bool* probe) override;
  int32_t clear_dirty_flags(uint16_t id) override;
  int32_t get_records(uint16_t id, uint32_t value, DatabaseProgressCallback progress, uintptr_t progressValue,
                      bool* probe) override;
  int32_t get_records(uint16_t id, DatabaseRecordCallback function, uint32_t value, DatabaseProgressCallback progress,
                      uintptr_t progressValue, bool* probe) override;
  int32_t get_num_records(uint16_t id, uint32_t* count) override;
  int32_t add_record(uint16_t id, DatabaseRecord* record) override;
  int32_t add_record_ex(uint16_t id, DatabaseRecord* record, uint32_t* value) override;
  int32_t get_record(uint16_t id, uint16_t handle, DatabaseRecord& out) override;
  int32_t update_record(uint16_t id, DatabaseRecord* record) override;
  int32_t delete_record(uint16_t id, uint16_t handle) override;
  // The 10 in an array parameter is not checked by the compiler, since the argument arrives as a
  // plain pointer; the caller must supply ten bytes.
  int32_t set_device_date_time(const uint8_t block[10], uint8_t daylight, uint16_t zone) override;
  int32_t get_device_date_time(uint8_t block[10]) override;
  int32_t backup_restore_command(uint16_t code) override;
  int32_t get_memory(uint32_t* first, uint32_t* second) override;
  int32_t host_device_list_encodings(DatabaseEncodingList host, DatabaseEncodingList& out) override;
  int32_t enable_secure_data(uint8_t operation, DatabaseProgressCallback progress, uintptr_t progressValue,
                             bool* probe) override;
  // Only a received status packet updates this value in _recv_response and
  // _recv_response_or_status. When either returns 3 or 8, it still holds what an earlier exchange
  // left, so consult it after a 6.
  uint16_t get_last_device_status() override { return last_status_; }
  int32_t get_multi_source_databases_summary(IDeviceDatabasesSummary** out) override;
  int32_t get_multi_source_database(const char* name, const char* second, const char* third,
                                    DatabaseInfo& out) override;

  // Parsers of the answers (also reached by the fuzz targets).
  static bool _parse_record_data(DatabaseStream& stream, uint8_t code, DatabaseRecord& record);
  bool _parse_database_names(ByteStream& answer);
  bool _parse_summarize(DatabaseStream& stream, DatabaseSummaryCallback function, uint32_t value);
  // Reports count_ rather than the size of the vector, so it can be -1 where databases() is merely
  // empty.
  int32_t database_count() const { return count_; }
  // Gives a reference to the member, not a copy; anything that refills the vector changes what the
  // holder sees and can invalidate iterators into it.
  const std::vector<DatabaseInfo>& databases() const { return databases_; }

 private:
  // Exchange layer.
  int32_t _send(const char* op, ByteStream& request);
  // Reads one message, or the status that ends the exchange. Call it again until *isStatus is
  // true; it never sets that flag to false, so the caller must do so beforehand.
  int32_t _recv(ByteStream& answer, uint16_t* status, bool* isStatus);
  int32_t _recv_response(const char* op, ByteStream& answer);
  // Waits for the closing status of a long operation and drops the message bytes on the way,
  // calling progress with 1 when a waiting notice comes in and with 2 when the wait is over.
  int32_t _recv_response_or_status(const char* op, ByteStream& answer, DatabaseProgressCallback progress,
                                   uintptr_t progressValue);
  int32_t _cancel_operation();
  // Appends a data packet's bytes; 3 (answer cancelled) past the limit.
  int32_t _append_packet(desktop_device_connection::IDesktopChannelPacket* packet, ByteStream& answer,
                         const char* procedure);
  // Sends the request and collects the whole answer, logging failures.
  int32_t _exchange(const char* op, ByteStream& request, ByteStream& answer);

  bool _gate(int16_t minor);
  int32_t _refresh_databases(bool multiSource);
  int32_t _get_databases_summary(bool multiSource, IDeviceDatabasesSummary** out);
  int32_t _cp_check(bool* protection);
  // Runs the probe when the flag asks for it.
  void _probe(bool* probe, bool* ran, int32_t* result, bool* protection);
  int32_t _get_records(uint16_t id, DatabaseRecordCallback function, uint32_t value,
                       DatabaseProgressCallback progress, uintptr_t progressValue);
  int32_t _summarize(const char* op, uint16_t id, const uint8_t* selector, uint32_t selectorLength,
                     DatabaseSummaryCallback function, uint32_t value, DatabaseProgressCallback progress,
                     uintptr_t progressValue);
  int32_t _clean_database(uint16_t id, DatabaseProgressCallback progress, uintptr_t progressValue);
  int32_t _enable_secure_data(uint8_t operation, DatabaseProgressCallback progress, uintptr_t progressValue);
  int32_t _format_record_to_send(const char* op, uint8_t command, uint16_t id, const DatabaseRecord* record,
                                 ByteStream& request);
  int32_t _write_record(const char* op, uint8_t command, uint16_t id, DatabaseRecord* record, uint32_t* value);
  int32_t _version(const char* op, uint8_t command, int16_t* kept, int16_t* out);

  // The exchange methods use this pointer without a null test, so it must be set before the first
  // _send.
  desktop_device_connection::IDesktopChannelConnection* connection_;
  IDeviceDatabaseAccessNotify* notify_;
  uint8_t protocol_id_ = 1;
  std::vector<DatabaseInfo> databases_;
  // Starts at -1, which keeps the initial state distinct from a count of 0.
  int32_t count_ = -1;
  int16_t major_ = -1;
  int16_t minor_ = -1;
  // Starts at 0, the same value as a successful status, so 0 alone does not prove that an exchange
  // took place.
  uint16_t last_status_ = 0;
};
