#pragma once
// The loading engine's agent for the device's data: reads the device's
// databases into memory before a load and writes them back afterwards,
// saves them to a dated backup file, backs up and restores the on-board
// storage as a cabinet archive beside it, probes and enables secure data,
// sets the device's date and time after a restore, and turns the lower
// layers' callbacks into the engine's progress records and questions.
// Every operation runs on the engine's operation thread.
//
// Results of the database operations: 0 success, 2 failure, 5 the channel
// failed, 6 cancelled; the storage backup also 20 (the computer's disk is
// full). A partial backup (some databases failed) answers 0 and names the
// databases in the failed-databases text.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "backup/access/DeviceDatabaseAccess.h"
#include "backup/databases/DeviceDatabases.h"
#include "backup/driver/BackupDriverHost.h"
#include "backup/loader/DeviceDatabaseLoader.h"
#include "backup/storage/InternalSdBackup.h"
#include "device_connection/DeviceInterfaces.h"

// What one database's transfer came to, filled from the loader's progress.
struct DatabaseTransferResult {
  bool unsupported = false;
  int32_t total = 0;
  int32_t succeeded = 0;
  int32_t failed = 0;
};

// Makes the on-board storage service for a notify (tests script it).
using StorageBackupFactory = std::function<int(internal_sd_backup_notify* notify, internal_sd_backup** service)>;

class loader_backup_restore : public internal_sd_backup_notify, public IDeviceDatabaseLoaderNotify {
 public:
  // Chooses the first backup file name at once. folder null or empty: the
  // "FilePath" setting, else the documents, temporary or current folder.
  explicit loader_backup_restore(const char* folder);
  ~loader_backup_restore() override;
  loader_backup_restore(const loader_backup_restore&) = delete;
  loader_backup_restore& operator=(const loader_backup_restore&) = delete;

  // The host is not owned and outlives the driver.
  void set(BackupDriverHost* host);
  // A new counted reference replaces the old one; a new database access is
  // made on it.
  void set_connection(desktop_device_connection::IDesktopChannelConnection* connection);

  bool probe_secure_data(DatabaseProgressCallback progress, uintptr_t progressValue);
  bool get_device_database(const char* name, IDeviceDatabase** out, DatabaseProgressCallback progress,
                           uintptr_t progressValue);
  // secureData, messageDiagnostic and servicesComplete may be null.
  int backup_databases(IDeviceDatabases** out, bool full, std::string* failedDatabases, bool* messageDiagnostic,
                       const bool* secureData, bool* servicesComplete, DatabaseProgressCallback progress,
                       uintptr_t progressValue);
  // Takes over one reference of the databases. True when a file was
  // written; its path (or "" without one) goes to path.
  bool save_database(IDeviceDatabases* databases, std::string* path);
  // Takes over one reference of the databases.
  int restore_databases(IDeviceDatabases* databases, std::string* failedDatabases, bool* activationRestorable,
                        bool updateDateTime, DatabaseProgressCallback progress, uintptr_t progressValue);
  bool set_device_date_time(DatabaseProgressCallback progress, uintptr_t progressValue);
  int backup_internal_sdcard(const WCHAR* pin, std::string* archivePath, std::string* warning, bool* fatal);
  int restore_internal_sdcard(const WCHAR* pin, const std::string& archivePath, std::string* error);

  // IDeviceDatabaseLoaderNotify
  bool on_progress(IDeviceDatabaseProgress* progress) override;

  // internal_sd_backup_notify
  bool password_required(const WCHAR* device, uint32_t maximumAttempts, uint32_t attemptsRemaining,
                         uint32_t requestNumber, WCHAR* password) override;
  bool on_progress(int kind, bool restore, storage_progress_record record) override;
  void on_log(const WCHAR* text) override;
  bool on_confirm_overwrite(const overwrite_record* record) override;
  void on_media_card_error(const WCHAR* text) override;
  int on_confirm_mass_storage() override;
  int on_file_error(bool restore, const WCHAR* path, uint32_t detail) override;

  const std::string& backup_file_path() const { return backup_file_path_; }
  const std::string& archive_path() const { return archive_path_; }
  const std::map<std::string, DatabaseTransferResult>& database_results() const { return database_results_; }
  // Replaces the on-board storage service (null restores the real one).
  void set_storage_factory(StorageBackupFactory factory);

 private:
  bool update_file_name();
  bool folder_of_candidate(int candidate, std::string* folder);
  bool ask_for_file(const std::string& dateText);
  std::string error_text(int32_t result);
  int message_box(int captionId, const std::string& text, UINT type);
  int open_storage(const WCHAR* pin, bool restore, internal_sd_backup** service, bool* fatal, uint32_t* pinValue);
  void load_progress_texts();
  bool send_progress(std::unique_ptr<LoaderProgress> progress);

  managed_object_ptr<IDeviceDatabaseAccess> access_;
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> connection_;
  std::string backup_file_path_;
  std::string folder_override_;
  int folder_candidate_ = 0;
  BackupDriverHost* host_ = nullptr;
  bool overwrite_all_ = false;
  std::string archive_path_;
  std::map<std::string, DatabaseTransferResult> database_results_;
  StorageBackupFactory storage_factory_;
  // The progress texts, loaded once per operation.
  bool texts_loaded_ = false;
  std::string backup_text_;
  std::string restore_text_;
  std::string database_text_;
};
