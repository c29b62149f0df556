#pragma once
// Writing the device's databases to a backup file and reading them back,
// in the plain form or protected by a password (AES-256-CBC under a key
// derived from the password and a random salt).
//
// Results: 0 success; 14 the disk is full; 15 the file is protected and no
// password was given; 16 wrong password or damaged protected body; 17 any
// other failure. A failed save leaves no file and keeps an earlier one.

#include <cstdint>

#include "backup/databases/DeviceDatabases.h"
#include "foundation/managed/ManagedObject.h"

// What the last load met that did not fail it.
struct BackupLoadWarning {
  enum class Kind { None, CutBlock, UnreadableRecords };
  // CutBlock, when the file ended inside a record block (that record was
  // dropped), wins over UnreadableRecords.
  Kind kind = Kind::None;
  // Records kept although their data did not parse.
  uint32_t unreadable_records = 0;
};

class IDeviceDatabaseSerialize : public IManagedObject {
 public:
  // A null password writes the plain form; any other, even "", the
  // protected one.
  virtual int32_t save_database(const char* path, IDeviceDatabases* databases, const char* password) = 0;
  virtual int32_t load_database(const char* path, IDeviceDatabases** out, const char* password) = 0;
  virtual BackupLoadWarning last_load_warning() = 0;
};

bool create_device_database_serialize(IDeviceDatabaseSerialize** out);

// Logs "[operation] call failed. Error: errno" at level 1.
void LogFileError(const char* operation, const char* call);
