/*
 * Declares the loader as two things at once: the reference-counted object callers use to read and
 * restore databases, and the notify through which the access delivers records back to it. The
 * public calls set up the private state, and on_record works on that state while a read is under
 * way, so it has to be in place before the access is asked for records.
 */
#pragma once

#include <vector>

#include "backup/loader/DeviceDatabaseLoader.h"

class DeviceDatabaseImpl;

class IDeviceDatabaseLoaderImpl : public IManagedObjectImpl<IDeviceDatabaseLoader>,
                                  public IDeviceDatabaseAccessNotify {
 public:
  using TickCountFunction = uint32_t (*)();

  // Takes one reference to the access.
  IDeviceDatabaseLoaderImpl(IDeviceDatabaseAccess* access, IDeviceDatabaseLoaderNotify* notify);
  ~IDeviceDatabaseLoaderImpl() override;

  int32_t get_device_databases(IDeviceDatabases** out) override;
  int32_t get_device_databases(managed_objects::IListString* names, IDeviceDatabases** out,
                               DatabaseProgressCallback progress, uintptr_t progressValue,
                               IDatabaseResults** results) override;
  int32_t get_device_database(const char* name, IDeviceDatabase** out, DatabaseProgressCallback progress,
                              uintptr_t progressValue, IDatabaseResults** results) override;
  int32_t set_device_database_system(IDeviceDatabases* source, DatabaseProgressCallback progress,
                                     uintptr_t progressValue, IDatabaseResults** results) override;
  int32_t reserved(void*) override { return 0; }

  // Ignored, because the loader takes the summary as a whole from get_databases_summary.
  void on_summary_entry(const DatabaseSummaryEntry*, uint32_t) override {}
  bool on_record(DatabaseRecord* record, uint32_t value, int32_t code) override;

  // Takes over the caller's reference; for a loader made without one.
  void adopt_access(IDeviceDatabaseAccess* access) { access_ = access; }
  // Where the elapsed times come from; win::GetTickCount by default.
  void set_tick_count_function(TickCountFunction function);

 private:
  struct Restore;

  void set_up_results(IDatabaseResults** out);
  void new_progress();
  void start_database(uint32_t number, uint32_t records, const char* name);
  uint32_t now() const { return tick_count_(); }
  bool tell_notify();
  void count_result(int32_t code);
  // Sends up to limit records (all with -1) from position on; 0 or the
  // code that ends the restore.
  int32_t send_records(Restore& restore, DatabaseRecordsIterator position, int64_t limit);
  int32_t restore_messages_retries(Restore& restore, uint32_t& heldBack);

  // Holds one reference, or null until adopt_access; the public operations then answer 8.
  IDeviceDatabaseAccess* access_;
  IDeviceDatabaseProgressImpl* progress_ = nullptr;
  // Set only while a read runs; on_record stores nothing when it is null.
  DeviceDatabaseImpl* current_database_ = nullptr;
  // Null when the caller asked for no results.
  IDatabaseResultsImpl* results_ = nullptr;
  // Borrowed and may be null.
  IDeviceDatabaseLoaderNotify* notify_;
  TickCountFunction tick_count_;
};
