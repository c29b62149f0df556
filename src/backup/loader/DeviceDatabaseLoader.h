#pragma once
// Moves whole databases between the device and memory: reads a chosen set
// (or all) of the device's databases into a collection, reads one named
// database, and writes a collection back in restore priority order. Runs on
// the caller's thread and reports after every record to its notify.
//
// Results: the database access client's codes, or 5 the named database has
// no valid handle, 9 the notify stopped a restore, 10 the name list could
// not be resolved, 13 not even one message fitted on the device.

#include <cstdint>

#include "backup/access/DeviceDatabaseAccess.h"
#include "backup/databases/DeviceDatabases.h"
#include "backup/loader/DatabaseProgress.h"
#include "foundation/managed/ManagedObjects.h"

class IDeviceDatabaseLoaderNotify {
 public:
  virtual ~IDeviceDatabaseLoaderNotify() = default;
  // False stops the operation. The progress stays the loader's.
  virtual bool on_progress(IDeviceDatabaseProgress* progress) = 0;
};

class IDeviceDatabaseLoader : public IManagedObject {
 public:
  // Every database, no progress callback, no results.
  virtual int32_t get_device_databases(IDeviceDatabases** out) = 0;
  // names null: every database the device lists.
  virtual int32_t get_device_databases(managed_objects::IListString* names, IDeviceDatabases** out,
                                       DatabaseProgressCallback progress, uintptr_t progressValue,
                                       IDatabaseResults** results) = 0;
  virtual int32_t get_device_database(const char* name, IDeviceDatabase** out, DatabaseProgressCallback progress,
                                      uintptr_t progressValue, IDatabaseResults** results) = 0;
  virtual int32_t set_device_database_system(IDeviceDatabases* source, DatabaseProgressCallback progress,
                                             uintptr_t progressValue, IDatabaseResults** results) = 0;
  virtual int32_t reserved(void* unused) = 0;
};

// False for a null access.
bool create_device_database_loader(IDeviceDatabaseAccess* access, IDeviceDatabaseLoaderNotify* notify,
                                   IDeviceDatabaseLoader** out);
// False for a null connection, or when no access can be made on it.
bool create_device_database_loader_on_connection(desktop_device_connection::IDesktopChannelConnection* connection,
                                                 IDeviceDatabaseLoaderNotify* notify, IDeviceDatabaseLoader** out);

// The restore priority of a database name: the highest goes first.
int DatabaseRestorePriority(const char* name);
