// The backup and restore driver: database backup and restore through the
// database loader, the backup file and its name, the device's clock, and
// the on-board storage with its questions to the user.

#include "backup/driver/BackupRestoreDriver.h"

#include <cstring>
#include <vector>

#include "backup/file/DeviceDatabaseSerialize.h"
#include "foundation/files/NumberedFileName.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/managed/ManagedObjects.h"
#include "foundation/registry/SuiteRootSetting.h"
#include "foundation/text/NarrowToWide.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/text/WideToNarrow.h"
#include "foundation/timezone/DeviceTimeZone.h"
#include "logging/clogger/CLogger.h"
#include "platform/filesystem/DirectoryApi.h"
#include "platform/filesystem/FileApi.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/system/Message.h"
#include "platform/time/DateTimeFormat.h"
#include "platform/time/TimeZoneInformation.h"
#include "platform/window/MessageBox.h"

namespace {

constexpr const char kComponent[] = "loader_backup_restore";
// The quoted parts are copied as they stand and the pictures between them are filled in, which
// gives LoaderBackup-( then year-month-day and a closing bracket. update_file_name adds the
// extension.
constexpr const char kDatePicture[] = "'LoaderBackup-('yyyy'-'MM'-'dd')'";
constexpr const char kBackupExtension[] = ".vorq";
constexpr const char kArchiveExtension[] = ".cab";
constexpr const char kMessages[] = "Messages";
constexpr const char kPurgedMessages[] = "Purged Messages";
constexpr const char kServices[] = "Driftwhale Services";
// The test in backup_databases is "more than", so 20 expected messages do not trigger the
// diagnostic and 21 do.
constexpr int kMessageDiagnosticThreshold = 20;
constexpr DWORD kPathChars = 260;
// Counts the closing NUL, so the longest password that password_required hands over has 127
// characters.
constexpr size_t kPasswordChars = 128;
constexpr size_t kTextLimit = 8192;

// String-table texts.
constexpr int kCaptionWizard = 6001;
constexpr int kBackupProgress = 6212;
constexpr int kRestoreProgress = 6213;
constexpr int kDatabasePrefix = 6214;
constexpr int kEntriesRetrieved = 6272;
constexpr int kEntriesRestored = 6273;
constexpr int kSaveFailedChooseAnother = 6275;
constexpr int kBackupErrorCaption = 6276;
constexpr int kFormatNotSupported = 6288;
constexpr int kMediaCardQuestion = 6354;
constexpr int kNoSpaceOnBoard = 6355;
constexpr int kNotTransferred = 6356;
constexpr int kRestoringStorage = 6357;
constexpr int kBackingUpStorage = 6358;
constexpr int kWipingStorage = 6359;
constexpr int kMediaCardUnreachable = 6376;
constexpr int kNoSpaceMediaCard = 6377;
constexpr int kNoStorageOnTarget = 6380;
constexpr int kMassStorageQuestion = 6381;
constexpr int kFileNotBackedUp = 6399;
constexpr int kFileNotRestored = 6400;

std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// A string-table text with its "%n!s!" inserts filled; the wide-text
// markers ("!S!") take the narrow form of the text handed in.
std::string Format(int id, std::initializer_list<platform::MessageInsert> inserts) {
  // The step to the letter passes the opening mark, so "%1!S!" becomes "%1!s!" and the next search
  // starts at the changed letter. The change is needed because every insert here is narrow text.
  // If the inserts cannot be filled, the unfilled format is returned, so the user still gets a
  // message.
  std::string format = Text(id);
  for (size_t at = format.find("!S!"); at != std::string::npos; at = format.find("!S!", at)) format[++at] = 's';
  std::string out;
  if (!platform::FormatMessageInserts(format.c_str(), inserts, kTextLimit, false, &out)) return format;
  return out;
}

// A conversion that yields no text gives an empty string, since building a std::string from a null
// pointer is undefined.
std::string Narrow(const WCHAR* text) {
  WideToNarrow narrow(text, false);
  return narrow.Text() ? narrow.Text() : "";
}

std::u16string Wide(const std::string& text) {
  NarrowToWide wide(text.c_str(), false);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

// A null list is accepted and ignored, which lets callers pass on an optional output unchecked.
// Adding "A" and then "B" to an empty list gives "A, B".
void AppendJoined(std::string* list, const std::string& item) {
  if (!list) return;
  if (!list->empty()) *list += ", ";
  *list += item;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  // Must come before the loop: the sizes are unsigned, and a text shorter than the tail would make
  // the index below wrap round to a huge value.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[text.size() - n + i], b = tail[i];
    // Only the letters A to Z are folded, whatever the locale, which is enough for the file
    // extensions compared here.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Gives PromptOverwriteFile its halves: 0x0000000500000001 becomes low 1 and high 5.
void Split64(uint64_t value, uint32_t* low, uint32_t* high) {
  *low = static_cast<uint32_t>(value);
  *high = static_cast<uint32_t>(value >> 32);
}

}  // namespace

// A first pair of names is chosen at once, while no host is set, so this cannot bring up a
// question. The result is not checked here: when no name was found the path stays empty and
// save_database calls update_file_name again.
loader_backup_restore::loader_backup_restore(const char* folder) {
  if (folder) folder_override_ = folder;
  update_file_name();
}

// The database access goes before the connection it was created on.
loader_backup_restore::~loader_backup_restore() {
  access_.reset();
  connection_.reset();
  database_results_.clear();
}

void loader_backup_restore::set(BackupDriverHost* host) { host_ = host; }

// open_storage calls this factory in place of create_internal_sd_backup, so it has to be set
// before the first storage backup or restore that should use it.
void loader_backup_restore::set_storage_factory(StorageBackupFactory factory) { storage_factory_ = std::move(factory); }

// The new reference is taken before the old pointer is replaced, so passing the connection already
// held does not drop its last reference. The access belongs to the previous connection and is
// discarded even when the new one is null; without an access, backup_databases and
// restore_databases return 2.
void loader_backup_restore::set_connection(desktop_device_connection::IDesktopChannelConnection* connection) {
  if (connection) connection->AddRef();
  connection_ = managed_object_ptr<desktop_device_connection::IDesktopChannelConnection>(connection);
  access_.reset();
  if (!connection) return;
  if (!create_device_database_access(connection, nullptr, &access_))
    LOG_PRINT(kComponent, 1, "Error creating database access class");
}

// ---- the backup file's name ------------------------------------------------------

bool loader_backup_restore::folder_of_candidate(int candidate, std::string* folder) {
  char path[kPathChars] = {};
  // The candidates run from 0 to 3 in the order update_file_name tries them: the folder in the
  // suite's setting, the user's personal folder, the temporary folder and the current directory.
  // False means that this folder cannot be had and the next should be tried.
  switch (candidate) {
    case 0: {
      std::string value;
      if (!ReadSuiteSetting("BackupRestore\\FilePath", &value) || value.empty()) return false;
      // Cuts the setting to 259 characters, the most the path buffer of the other candidates can
      // hold beside its NUL.
      if (value.size() > kPathChars - 1) value.resize(kPathChars - 1);
      *folder = value;
      return true;
    }
    case 1:
      // The create flag makes the personal folder when it does not exist yet. Zero is the success
      // code of this call.
      if (win::SHGetFolderPathA(nullptr, win::CSIDL_PERSONAL | win::CSIDL_FLAG_CREATE, nullptr, 0, path) != 0 ||
          !path[0])
        return false;
      break;
    case 2: {
      const DWORD n = win::GetTempPathA(kPathChars, path);
      // On success the call returns the length without the NUL; when the buffer is too small it
      // returns the size needed instead. A value of 260 or more therefore means that path was not
      // filled.
      if (n == 0 || n >= kPathChars) return false;
      break;
    }
    case 3: {
      const DWORD n = win::GetCurrentDirectoryA(kPathChars, path);
      if (n == 0 || n >= kPathChars) return false;
      break;
    }
    default:
      return false;
  }
  *folder = path;
  return true;
}

// Tells the user that the save failed and has the front end choose a file, starting from the dated
// name. The two paths change only after a choice, so a cancelled dialog leaves the earlier names
// in place.
bool loader_backup_restore::ask_for_file(const std::string& dateText) {
  // Before the engine is known there is no one to ask; the first save asks.
  if (!host_) return false;
  message_box(kBackupErrorCaption, Text(kSaveFailedChooseAnother), win::MB_ICONWARNING | win::MB_OK);
  static const char kFilter[] = "*.vorq\0";  // one text and the list's closing NUL
  char file[kPathChars] = {};
  const std::string initial = dateText + kBackupExtension;
  // Copies at most 259 characters into a zeroed buffer, so the text is terminated even when the
  // name is cut.
  std::strncpy(file, initial.c_str(), kPathChars - 1);
  win::OPENFILENAMEA request{};
  request.lStructSize = win::OPENFILENAME_SIZE_VERSION_400A;
  request.hwndOwner = nullptr;
  request.lpstrFilter = kFilter;
  request.nFilterIndex = 1;
  request.lpstrFile = file;
  request.nMaxFile = kPathChars;
  request.Flags = 0;
  if (host_->ChooseFile(&request) == 0) return false;
  // The host has written to this buffer, so the last character is forced to NUL before it is read
  // as a string.
  file[kPathChars - 1] = 0;
  // Choosing "a.vorq" gives the archive "a.cab". Choosing "a.cab" gives "a.cab.cab", because
  // replacing the extension would give both files the same path.
  backup_file_path_ = file;
  // A chosen ".cab" name keeps its archive apart from the backup file.
  archive_path_ = EndsWithNoCase(backup_file_path_, kArchiveExtension)
                      ? backup_file_path_ + kArchiveExtension
                      : ReplaceExtension(backup_file_path_, kArchiveExtension);
  return true;
}

// Sets backup_file_path_ and archive_path_ to a fresh pair and moves folder_candidate_ on, so a
// call after a failed save goes to the next folder instead of repeating the last. If the personal
// folder (1) was used, folder_candidate_ becomes 2 and the next call starts at the temporary
// folder. From 4 on, each call asks the user. False means there is no new name and save_database
// must stop.
bool loader_backup_restore::update_file_name() {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  char date[64] = {};
  if (win::GetDateFormatA(win::LOCALE_SYSTEM_DEFAULT, 0, &now, kDatePicture, date, sizeof date) == 0) return false;

  std::string folder;
  int candidate = folder_candidate_;
  if (!folder_override_.empty()) {
    // An override folder yields one pair of names only. Success leaves folder_candidate_ at 1, so
    // the next call fails here: the backup never moves to a folder the caller did not name, and
    // the user is not asked.
    if (folder_candidate_ != 0) return false;
    folder = folder_override_;
    candidate = 0;
  } else {
    // A folder is passed over when it cannot be found or has no free name. Running out of folders
    // leaves candidate at 4, which selects the question to the user below.
    for (; candidate < 4; ++candidate) {
      if (!folder_of_candidate(candidate, &folder)) continue;
      const std::string name = FirstFreeNumberedName(PathJoin(folder, std::string(date) + kBackupExtension),
                                                     kArchiveExtension);
      if (!name.empty()) break;
    }
  }
  if (candidate < 4) {
    // The name found in the loop is local to it, so it is worked out again here. This also serves
    // the override folder, which does not go through the loop.
    const std::string name =
        FirstFreeNumberedName(PathJoin(folder, std::string(date) + kBackupExtension), kArchiveExtension);
    if (name.empty()) return false;
    backup_file_path_ = name;
    archive_path_ = ReplaceExtension(name, kArchiveExtension);
  } else {
    // Set before asking, so that the next call goes straight to the question even when this one is
    // cancelled or there is no host yet.
    folder_candidate_ = 4;
    if (!ask_for_file(date)) return false;
  }
  LOG_PRINT(kComponent, 10, "_UpdateFileName vorq: %s", backup_file_path_.c_str());
  LOG_PRINT(kComponent, 10, "_UpdateFileName cab: %s", archive_path_.c_str());
  // The user is asked again after each failed save of a chosen file.
  folder_candidate_ = candidate < 4 ? candidate + 1 : 4;
  return true;
}

// Writes the collection to the current file name and, after each failure, to the next name
// update_file_name offers, until a save succeeds or no name is left. *path receives the name that
// worked, or an empty string on failure. The collection is wrapped without an AddRef, unlike the
// connection in set_connection, so the caller hands its reference over.
bool loader_backup_restore::save_database(IDeviceDatabases* databases, std::string* path) {
  managed_object_ptr<IDeviceDatabases> held(databases);
  managed_object_ptr<IDeviceDatabaseSerialize> serializer;
  bool written = false;
  if (create_device_database_serialize(&serializer) && serializer && databases &&
      (!backup_file_path_.empty() || update_file_name())) {
    for (;;) {
      const char* password = host_ ? host_->BackupPassword() : nullptr;
      const int32_t rc = serializer->save_database(backup_file_path_.c_str(), databases, password);
      if (rc == 0) {
        written = true;
        break;
      }
      LOG_PRINT(kComponent, 1, "save_database failed. Name: %s Error: %X", backup_file_path_.c_str(), rc);
      if (!update_file_name()) break;
    }
  }
  // Stands after the loop because every retry asks the host for the password again. It runs on
  // failure too, even when nothing could be written.
  if (host_) host_->ClearBackupPassword();
  if (path) *path = written ? backup_file_path_ : std::string();
  return written;
}

// ---- databases -------------------------------------------------------------------

std::string loader_backup_restore::error_text(int32_t result) {
  char text[96];
  // Result 6 is the one for which the device's own status is added. It is read from the access
  // when the text is built, and shown as 0 when there is no access.
  if (result == 6)
    std::snprintf(text, sizeof text, "Error: 0x%X Detailed Device Error: 0x%X", static_cast<unsigned>(result),
                  access_ ? access_->get_last_device_status() : 0u);
  else
    std::snprintf(text, sizeof text, "Error: 0x%X", static_cast<unsigned>(result));
  return text;
}

// The texts are kept in members because on_progress needs them for every report and would
// otherwise go to the string table each time. Each database operation loads them afresh.
void loader_backup_restore::load_progress_texts() {
  backup_text_ = Text(kBackupProgress);
  restore_text_ = Text(kRestoreProgress);
  database_text_ = Text(kDatabasePrefix);
  texts_loaded_ = true;
}

// Answers whether secure data can be read from this device: the mode that backup_databases uses
// (0) must be accepted, and the services database must have an id. 0xFFFF stands for no id, both
// as the starting value and as an answer. The two commands at the end do not affect the result.
bool loader_backup_restore::probe_secure_data(DatabaseProgressCallback progress, uintptr_t progressValue) {
  if (!access_ || access_->enable_secure_data(0, progress, progressValue, nullptr) != 0) return false;
  uint16_t id = 0xFFFF;
  if (access_->get_database_id(kServices, &id) != 0 || id == 0xFFFF) return false;
  access_->backup_restore_command(0);
  access_->backup_restore_command(1);
  return true;
}

bool loader_backup_restore::get_device_database(const char* name, IDeviceDatabase** out,
                                                DatabaseProgressCallback progress, uintptr_t progressValue) {
  load_progress_texts();
  managed_object_ptr<IDeviceDatabaseLoader> loader;
  // The driver's own access when it has one, so a device status in the
  // error text is the one of this read.
  const bool made = access_ ? create_device_database_loader(access_.get(), this, &loader)
                            : create_device_database_loader_on_connection(connection_.get(), this, &loader);
  if (!made || !loader) {
    LOG_PRINT(kComponent, 1, "create database loader failed.");
    return false;
  }
  const int32_t rc = loader->get_device_database(name, out, progress, progressValue, nullptr);
  if (rc != 0) {
    LOG_PRINT(kComponent, 10, "get_device_database failed. Error: %s", error_text(rc).c_str());
    return false;
  }
  return true;
}

// Lists the device's databases, reads the chosen ones and builds the failure text from
// database_results_, which on_progress fills while the loader runs. Returns 0 with *out set, 6 for
// the loader's result 9, 5 for its result 8, and 2 for other failures. failedDatabases can gain
// lines even when 0 is returned, so a caller has to look at both.
int loader_backup_restore::backup_databases(IDeviceDatabases** out, bool full, std::string* failedDatabases,
                                            bool* messageDiagnostic, const bool* secureData,
                                            bool* servicesComplete, DatabaseProgressCallback progress,
                                            uintptr_t progressValue) {
  load_progress_texts();
  managed_object_ptr<IDeviceDatabaseLoader> loader;
  if (!access_ || !create_device_database_loader(access_.get(), this, &loader) || !loader) {
    LOG_PRINT(kComponent, 1, "create database loader failed.");
    return 2;
  }
  // A refusal here does not end the backup; it goes on without secure data.
  if (secureData && *secureData && access_->enable_secure_data(0, progress, progressValue, nullptr) == 0)
    LOG_PRINT(kComponent, 20, "secure data backup enabled.");

  managed_object_ptr<IDeviceDatabasesSummary> summary;
  int32_t rc = access_->get_databases_summary(&summary);
  if (rc != 0 || !summary) {
    // A call that reports success but gives no summary is logged as error 8.
    LOG_PRINT(kComponent, 10, "get_databases_summary failed. Error: %s", error_text(rc ? rc : 8).c_str());
    return 2;
  }
  if (full)
    LOG_PRINT(kComponent, 10, "Performing full backup (no databases excluded)");
  else
    LOG_PRINT(kComponent, 10, "Excluding \"Messages\" and \"Purged Messages\" from database backup list");
  managed_object_ptr<managed_objects::IListString> names;
  if (!CreateListString(&names) || !names) return 2;
  // Stays -1 unless a full backup finds "Messages" in the summary. As -1 is below the threshold, a
  // backup that leaves the messages out cannot set off the diagnostic further down.
  int64_t expectedMessages = -1;
  for (uint32_t i = 0; i < summary->get_count(); ++i) {
    DatabaseInfo info;
    if (!summary->get_by_index(i, info)) continue;
    LOG_PRINT(kComponent, 20, "DatabaseList: \"%s\" %d entries", info.name, static_cast<int>(info.record_count));
    const bool messages = std::strcmp(info.name, kMessages) == 0;
    if (!full && (messages || std::strcmp(info.name, kPurgedMessages) == 0)) continue;
    if (full && messages) expectedMessages = info.record_count;
    names->AddNarrow(info.name);
  }

  // Cleared just before the transfer, so the tallies read afterwards are those of this run alone.
  database_results_.clear();
  managed_object_ptr<IDeviceDatabases> collection;
  rc = loader->get_device_databases(names.get(), &collection, progress, progressValue, nullptr);

  // Runs before rc is looked at, so databases that failed are named even when the transfer as a
  // whole ended with an error.
  for (const auto& [name, result] : database_results_) {
    bool failed = result.failed > 0;
    if (name == kMessages) {
      LOG_PRINT(kComponent, 10, "Message Backup check: %d entries expected, %d actual",
                static_cast<int>(expectedMessages), result.succeeded);
      // Nothing read although many were expected counts as a failure even if no record reported an
      // error: 21 expected and 0 read sets the flag, while 21 expected and 1 read does not.
      if (result.succeeded == 0 && expectedMessages > kMessageDiagnosticThreshold) {
        LOG_PRINT(kComponent, 1, "Triggering Message Backup diagnostic mechanism");
        if (messageDiagnostic) *messageDiagnostic = true;
        failed = true;
      }
    }
    // Written only when the services database took part in the transfer. Otherwise the caller's
    // value stands, so the caller has to set it beforehand.
    if (name == kServices && servicesComplete) *servicesComplete = result.failed == 0;
    if (failed) {
      GlobalLogger().RetainLogFile();
      if (failedDatabases) {
        *failedDatabases += "\n   ";
        *failedDatabases += Format(kEntriesRetrieved, {platform::MessageInsert::Text(name.c_str()),
                                                       platform::MessageInsert::Number(result.succeeded),
                                                       platform::MessageInsert::Number(result.total)});
      }
    }
  }
  if (rc == 0) {
    if (out) *out = collection.get();
    // The caller gets a reference of its own, because collection gives up its reference when this
    // method returns.
    if (out && collection) collection->AddRef();
    return 0;
  }
  LOG_PRINT(kComponent, 1, "Device database backup failed. Error code: 0x%x  String: %s", static_cast<unsigned>(rc),
            failedDatabases ? failedDatabases->c_str() : "");
  return rc == 9 ? 6 : rc == 8 ? 5 : 2;
}

// Writes the collection to the device, then reports from database_results_ as backup_databases
// does, but joins the failures with commas. Returns 0, 6 for the loader's result 9, or 2. As in
// save_database, the collection is wrapped without an AddRef and the caller's reference is handed
// over.
int loader_backup_restore::restore_databases(IDeviceDatabases* databases, std::string* failedDatabases,
                                             bool* activationRestorable, bool updateDateTime,
                                             DatabaseProgressCallback progress, uintptr_t progressValue) {
  managed_object_ptr<IDeviceDatabases> held(databases);
  load_progress_texts();
  managed_object_ptr<IDeviceDatabaseLoader> loader;
  if (!access_ || !create_device_database_loader(access_.get(), this, &loader) || !loader) {
    LOG_PRINT(kComponent, 1, "create database loader failed.");
    return 2;
  }
  database_results_.clear();
  bool secureEnabled = false;
  // Secure mode is requested only when the backup holds the services database, and before the
  // transfer that needs it. The outcome is kept for the activation answer at the end; a refusal
  // does not stop the restore.
  if (databases && databases->find_by_name(kServices, nullptr) &&
      access_->enable_secure_data(1, progress, progressValue, nullptr) == 0) {
    secureEnabled = true;
    LOG_PRINT(kComponent, 20, "secure data restore enabled.");
  }
  const int32_t rc = loader->set_device_database_system(databases, progress, progressValue, nullptr);

  for (const auto& [name, result] : database_results_) {
    // Tested first because on_progress also sets the failed count for an unsupported database,
    // which would otherwise be described by its entry counts instead of its format.
    if (result.unsupported)
      AppendJoined(failedDatabases, Format(kFormatNotSupported, {platform::MessageInsert::Text(name.c_str())}));
    else if (result.failed > 0)
      AppendJoined(failedDatabases, Format(kEntriesRestored, {platform::MessageInsert::Text(name.c_str()),
                                                              platform::MessageInsert::Number(result.succeeded),
                                                              platform::MessageInsert::Number(result.total)}));
  }
  if (rc != 0) {
    std::string line = "Device database restore failed. Error code: " + error_text(rc);
    if (failedDatabases && !failedDatabases->empty()) line += " String: " + *failedDatabases;
    LOG_PRINT(kComponent, 1, "%s", line.c_str());
    return rc == 9 ? 6 : 2;
  }
  // Compares the messages sent with what the device now holds, as a device short of space can
  // accept records and keep fewer. This is done only when "Messages" was part of the transfer.
  const auto messages = database_results_.find(kMessages);
  if (messages != database_results_.end()) {
    managed_object_ptr<IDeviceDatabasesSummary> summary;
    int64_t shortfall = 0;
    if (access_->get_databases_summary(&summary) != 0 || !summary) {
      // Without a list from the device the tally has to do, and one missing record is tolerated:
      // 100 in total with 99 succeeded gives 0, and with 98 gives 1.
      shortfall = int64_t{messages->second.total} - messages->second.succeeded - 1;
    } else {
      DatabaseInfo info;
      const int64_t listed = summary->find_by_name(kMessages, info) ? int64_t{info.record_count} : 0;
      // With 500 sent and 480 listed the shortfall is 20. If the device does not list the
      // database, listed is 0 and all 500 count as missing.
      shortfall = int64_t{messages->second.total} - listed;
    }
    // A shortfall is logged and the log file kept, but the restore still returns 0.
    if (shortfall > 0) {
      LOG_PRINT(kComponent, 10, "%i oldest emails were not restored on to the device due to space limitation.",
                static_cast<int>(shortfall));
      GlobalLogger().RetainLogFile();
    }
  }
  // True needs three things: the device accepted secure mode, the services database was
  // transferred, and none of its records failed. The error returns above leave the caller's value
  // untouched.
  if (activationRestorable) {
    const auto services = database_results_.find(kServices);
    *activationRestorable = secureEnabled && services != database_results_.end() && services->second.failed == 0;
  }
  // The clock is set last, and a failure here is only logged, since the databases are already on
  // the device.
  if (updateDateTime && !set_device_date_time(progress, progressValue))
    LOG_PRINT(kComponent, 10, "Failed to update device date and time.");
  return 0;
}

// Sends the computer's local time, daylight flags, offset and zone id to the device in one call.
// The two progress arguments are part of the signature but are not used.
bool loader_backup_restore::set_device_date_time(DatabaseProgressCallback, uintptr_t) {
  if (!access_) return false;
  win::TIME_ZONE_INFORMATION zone{};
  const DWORD answer = win::GetTimeZoneInformation(&zone);
  // Only a zone that cannot be read fails; one without a daylight rule
  // still gets its time.
  if (answer == win::TIME_ZONE_ID_INVALID) return false;
  uint8_t daylight = 0;
  // A zero month in DaylightDate is how Windows marks a zone without a daylight rule. A zone that
  // has a rule sends 0x80, and 0x81 while daylight time is in force.
  if (zone.DaylightDate.wMonth != 0) daylight |= 0x80;
  if (answer == win::TIME_ZONE_ID_DAYLIGHT) daylight |= 0x01;
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  // Tenths of an hour east of UTC, rounded toward zero; the byte keeps
  // the wrapped value of an offset beyond its range.
  const int32_t sixths = -zone.Bias / 6;
  // Bias is in minutes and positive west of UTC, hence the change of sign: 300 gives -50, and -345
  // gives 57 after the half is dropped. Thirteen hours east (Bias -780) gives 130, which is logged
  // and sent as the byte 0x82.
  if (sixths > 127 || sixths < -128)
    LOG_PRINT(kComponent, 10, "Time zone offset %d minutes does not fit the device's offset byte.",
              static_cast<int>(-zone.Bias));
  // The order of the bytes is fixed: second, minute, hour, day, month, day of week with Sunday as
  // 0, then the year with its low byte first, the offset, and a closing zero. The year 2024
  // (0x07E8) is sent as 0xE8, 0x07.
  const uint8_t block[10] = {static_cast<uint8_t>(now.wSecond),   static_cast<uint8_t>(now.wMinute),
                             static_cast<uint8_t>(now.wHour),     static_cast<uint8_t>(now.wDay),
                             static_cast<uint8_t>(now.wMonth),    static_cast<uint8_t>(now.wDayOfWeek),
                             static_cast<uint8_t>(now.wYear),     static_cast<uint8_t>(now.wYear >> 8),
                             static_cast<uint8_t>(sixths & 0xFF), 0};
  uint16_t code = 0;
  // An unknown zone is sent as id 0, so the time itself is still set.
  if (!GetDeviceTimeZoneId(&code)) code = 0;
  return access_->set_device_date_time(block, daylight, code) == 0;
}

bool loader_backup_restore::send_progress(std::unique_ptr<LoaderProgress> progress) {
  if (host_) host_->ReportProgress(std::move(progress));
  return true;
}

// Receives the loader's reports during a transfer. Each one becomes a progress entry for the front
// end and is added to database_results_, the tally that backup_databases and restore_databases
// read once the loader returns. A null report is ignored and the transfer goes on.
bool loader_backup_restore::on_progress(IDeviceDatabaseProgress* p) {
  if (!p) return true;
  if (!texts_loaded_) load_progress_texts();
  const uint32_t operation = p->get_operation();
  const char* name = p->get_database_name();
  const uint32_t records = p->get_database_records();
  const uint32_t done = p->get_database_records_done();
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->currentStep = static_cast<int>(p->get_total_records_done());
  progress->totalSteps = static_cast<int>(p->get_total_records());
  progress->message = operation == 1 ? backup_text_ : restore_text_;
  progress->currentSubTask = static_cast<int>(records);
  progress->totalSubTasks = static_cast<int>(p->get_total_records());
  progress->subTaskCurrentStep = static_cast<int>(done);
  progress->subTaskTotalSteps = static_cast<int>(records);
  progress->subTaskMessage = database_text_ + name;

  if (done == records || done == 1)
    LOG_PRINT(kComponent, 10, "\"%s\" %s %s (%d records)", name, operation == 2 ? "restore" : "backup",
              done == records ? "completed" : "starting", static_cast<int>(records));
  // The first record of a database starts a new tally, replacing an entry left under the same
  // name, and notes how many records are to come.
  if (done == 1) database_results_[name] = DatabaseTransferResult{false, static_cast<int32_t>(records), 0, 0};
  const uint32_t result = p->get_last_result();
  // Results 11 and 12 concern the whole database, others a single record. Results 0, 5, 0 for
  // three records give 2 succeeded and 1 failed, whereas 11 on a database of 40 records sets
  // failed to 40 at once and marks it unsupported.
  if (result == 0) {
    ++database_results_[name].succeeded;
  } else if (result == 11 || result == 12) {
    DatabaseTransferResult& entry = database_results_[name];
    entry.unsupported = result == 11;
    entry.failed = static_cast<int32_t>(records);
  } else {
    ++database_results_[name].failed;
  }
  if (result != 0)
    LOG_PRINT(kComponent, 1, "Error code 0x%x encountered while %s database \"%s\"", result,
              operation == 2 ? "restoring" : "backing up", name);
  return send_progress(std::move(progress));
}

// ---- on-board storage ------------------------------------------------------------

int loader_backup_restore::message_box(int captionId, const std::string& text, UINT type) {
  // 0 is not the id of a button, so callers that compare with win::IDYES take it as a no, and
  // on_file_error falls to its default case.
  if (!host_) return 0;
  return host_->MessageBox(Text(captionId).c_str(), text.c_str(), type);
}

// Makes the service and finds the on-board drive, switching the device to
// mass storage when the user agrees. 0 to go on, else the answer.
int loader_backup_restore::open_storage(const WCHAR* pin, bool restore, internal_sd_backup** service, bool* fatal,
                                        uint32_t* pinValue) {
  // The pin is hexadecimal text: "2100000A" becomes 0x2100000A. Text that does not start with a
  // hexadecimal number gives 0.
  const std::string pinText = Narrow(pin);
  *pinValue = static_cast<uint32_t>(std::strtoul(pinText.c_str(), nullptr, 16));
  const int made = storage_factory_ ? storage_factory_(this, service) : create_internal_sd_backup(this, service);
  if (made != 0 || !*service) return 2;
  WCHAR drive[kStorageNameChars] = {};
  // Only this one answer leads to the question about mass storage. Any other, failures included,
  // lets the caller go on, and the backup or restore call then reports the state of the drive
  // through its own result.
  if ((*service)->get_internal_sd_path(*pinValue, drive) != kStorageMassStorageUnavailable) return 0;
  bool supported = false;
  const int rc = (*service)->support_usbms(*pinValue, &supported);
  if (rc != 0) LOG_PRINT(kComponent, 10, "support_usbms failed. Error: %X", static_cast<unsigned>(rc));
  // A device that cannot switch, or cannot say whether it can, is not an error: the copy is tried
  // without the switch.
  if (rc != 0 || !supported) return 0;
  switch (on_confirm_mass_storage()) {
    case win::IDYES:
      if (restore) LOG_PRINT(kComponent, 10, "User accepted MTP to USBMS switch");
      if ((*service)->force_usbms(*pinValue, true) != 0) {
        LOG_PRINT(kComponent, 10, "force_usbms failed");
        return 2;
      }
      return 0;
    case win::IDCANCEL:
      LOG_PRINT(kComponent, 10, "User cancelled MTP to USBMS switch");
      // Cancelling ends a backup altogether, while a restore learns of it only through the result
      // 6.
      if (!restore && fatal) *fatal = true;
      return 6;
    // A refusal, unlike a cancel, returns 0, so the copy is still attempted with the device as it
    // is.
    default:
      LOG_PRINT(kComponent, 10, "User refused MTP to USBMS switch");
      return 0;
  }
}

// Copies the on-board storage to archive_path_, the name chosen together with the backup file's.
// Returns 0 when the copy was made or there is no drive, 6 when cancelled, 20 when space ran out,
// and 2 for other errors. *archivePath is set only when an archive was written, so a caller can
// tell the two cases of 0 apart.
int loader_backup_restore::backup_internal_sdcard(const WCHAR* pin, std::string* archivePath, std::string* warning,
                                                  bool* fatal) {
  internal_sd_backup* made = nullptr;
  uint32_t pinValue = 0;
  const int opened = open_storage(pin, false, &made, fatal, &pinValue);
  // Wrapped before opened is tested, because open_storage can fail after the service was made and
  // it has to be released on that way out as well.
  managed_object_ptr<internal_sd_backup> service(made);
  if (opened != 0) return opened;
  LOG_PRINT(kComponent, 10, "Backing up device: %S internal sdcard to file: %s", pin, archive_path_.c_str());
  const std::u16string archive = Wide(archive_path_);
  const int rc = service->backup_internal_sd(pinValue, 0, archive.c_str());
  LOG_PRINT(kComponent, 10, "Internal sdcard card backup result: %d", rc);
  if (rc == kStorageOk) {
    if (archivePath) *archivePath = archive_path_;
    return 0;
  }
  // A device without on-board storage is not a failure. The archive name is cleared because no
  // archive belongs to this backup.
  if (rc == kStorageNoDrive) {
    archive_path_.clear();
    return 0;
  }
  // Cancellation, lack of space and the other errors all pass here, so a partly written archive is
  // not left on disk.
  win::DeleteFileA(archive_path_.c_str());
  if (rc == kStorageCancelled) {
    if (fatal) *fatal = true;
    return 6;
  }
  if (rc == kStorageNoSpace) {
    if (fatal) *fatal = true;
    return 20;
  }
  // The storage counts as a single entry, so its line reads as 0 of 1, in the same form as the
  // database lines from backup_databases.
  if (warning) {
    *warning += "\n   ";
    *warning += Format(kEntriesRetrieved, {platform::MessageInsert::Text("On-Board Device Memory"),
                                           platform::MessageInsert::Number(0), platform::MessageInsert::Number(1)});
  }
  return 2;
}

// Copies an archive back to the device. Returns 0 on success, 6 when the user cancelled and 2
// otherwise. The text for the user is added to *error, for a cancelled copy as well; only a
// failure in open_storage returns without text.
int loader_backup_restore::restore_internal_sdcard(const WCHAR* pin, const std::string& archivePath,
                                                   std::string* error) {
  internal_sd_backup* made = nullptr;
  uint32_t pinValue = 0;
  const int opened = open_storage(pin, true, &made, nullptr, &pinValue);
  managed_object_ptr<internal_sd_backup> service(made);
  if (opened != 0) return opened;
  LOG_PRINT(kComponent, 10, "Restoring device: %S internal sdcard from file: %s", pin, archivePath.c_str());
  const std::u16string archive = Wide(archivePath);
  const int rc = service->restore_internal_sd(pinValue, 0, archive.c_str());
  LOG_PRINT(kComponent, 10, "Internal sdcard card restore result: %d", rc);
  if (rc == kStorageOk) return 0;
  const platform::MessageInsert path = platform::MessageInsert::Text(archivePath.c_str());
  std::string text;
  if (rc == kStorageNoSpace) {
    // The service knows whether the copy went to a media card, which decides which of the two
    // memories the message calls full.
    text = Text(service->used_removable_storage() ? kNoSpaceMediaCard : kNoSpaceOnBoard) + "\n" +
           Format(kNotTransferred, {path});
  } else if (rc == kStorageNoDrive) {
    text = Format(kNoStorageOnTarget, {path});
  } else {
    text = Format(kNotTransferred, {path});
  }
  if (error) *error += text;
  return rc == kStorageCancelled ? 6 : 2;
}

// Fills the caller's buffer, which must hold kPasswordChars characters, and returns false when
// there is no password to offer. A host without a stored password still gets an answer: an empty
// text and true.
bool loader_backup_restore::password_required(const WCHAR*, uint32_t, uint32_t, uint32_t requestNumber,
                                              WCHAR* password) {
  // The stored password answers the first request only; a later one means
  // the device refused it.
  if (requestNumber != 0 || !host_ || !password) return false;
  const char* stored = host_->DevicePassword();
  NarrowToWide wide(stored ? stored : "", false);
  const WCHAR* text = wide.Text() ? wide.Text() : u"";
  size_t n = 0;
  while (text[n]) ++n;
  // n leaves out the NUL: 127 characters fit exactly, and 128 are refused, not cut, as a cut
  // password would be a wrong one.
  if (n > kPasswordChars - 1) {
    LOG_PRINT(kComponent, 1, "Device password too long for the desktop channel");
    return false;
  }
  // The one added to n copies the NUL along with the text.
  std::memcpy(password, text, (n + 1) * sizeof(WCHAR));
  return true;
}

// Called by the storage service during a copy; false stops the copy, or answers no to the
// media-card question. In a backup each report shows the backing-up text, while in a restore the
// kind decides what is shown.
bool loader_backup_restore::on_progress(int kind, bool restore, storage_progress_record record) {
  auto progress = std::make_unique<LoaderProgress>();
  progress->kind = LoaderProgress::kStep;
  progress->currentSubTask = -1;
  // The storage is shown as one sub-task that has not finished, 0 of 1, while the main counter
  // carries the service's own figures. Kinds that do not call this keep currentSubTask at -1.
  auto step = [&](int textId) {
    progress->currentStep = static_cast<int>(record.current);
    progress->totalSteps = static_cast<int>(record.total);
    progress->message = Text(textId);
    progress->currentSubTask = 0;
    progress->totalSubTasks = 1;
    progress->subTaskCurrentStep = 0;
    progress->subTaskTotalSteps = 1;
  };
  if (!restore) {
    step(kBackingUpStorage);
  } else if (kind == kProgressRestoreStart) {
    // An "overwrite every later file" answer holds for one restore only, so it is forgotten when
    // the next one starts.
    overwrite_all_ = false;
  } else if (kind == kProgressWiped || kind == kProgressFile) {
    step(kind == kProgressWiped ? kWipingStorage : kRestoringStorage);
  } else if (kind == kProgressMediaCardQuestion) {
    // The question is answered at once, without a progress entry. A front end that lacks the sink
    // interface for it counts as a no.
    if (!host_ || !host_->QuerySinkInterface(1)) return false;
    return message_box(kCaptionWizard, Text(kMediaCardQuestion), win::MB_YESNO) == win::IDYES;
  }
  if (host_ && host_->IsAbortRequested()) return false;
  // Counting reports are not shown, but they do reach the abort test above, so the user can also
  // stop the copy while files are being counted.
  if (kind != kProgressCounting) send_progress(std::move(progress));
  return true;
}

void loader_backup_restore::on_log(const WCHAR* text) {
  LOG_PRINT(kComponent, 10, "[internal_sd_backup_notify] %S", text ? text : u"");
}

// Returns true to overwrite the file on the device. After an answer of 3 the remaining files of
// this restore are overwritten without a question; if the question cannot be put, the file is
// kept.
bool loader_backup_restore::on_confirm_overwrite(const overwrite_record* record) {
  if (overwrite_all_) return true;
  if (!record || !host_ || !host_->QuerySinkInterface(1)) return false;
  uint32_t existingTime[2], existingSize[2], newTime[2], newSize[2];
  Split64(record->existing_time, &existingTime[0], &existingTime[1]);
  Split64(record->existing_size, &existingSize[0], &existingSize[1]);
  Split64(record->new_time, &newTime[0], &newTime[1]);
  Split64(record->new_size, &newSize[0], &newSize[1]);
  const int choice = host_->PromptOverwriteFile(record->name, record->folder, existingTime[0], existingTime[1],
                                                existingSize[0], existingSize[1], newTime[0], newTime[1],
                                                newSize[0], newSize[1]);
  if (choice == 3) overwrite_all_ = true;
  return choice == 0 || choice == 3;
}

void loader_backup_restore::on_media_card_error(const WCHAR* text) {
  if (!text) message_box(kCaptionWizard, Text(kMediaCardUnreachable), win::MB_ICONERROR | win::MB_OK);
}

int loader_backup_restore::on_confirm_mass_storage() {
  // Without a front end the switch is not made, and the storage is not
  // copied.
  if (!host_) return win::IDNO;
  // open_storage acts on the answer: yes switches the device, no goes on without the switch, and
  // cancel ends the operation.
  return message_box(kCaptionWizard, Text(kMassStorageQuestion), win::MB_ICONQUESTION | win::MB_YESNOCANCEL);
}

// Turns the user's choice into the service's answer: 2 for cancel, 0 for try again, 1 for
// continue. 3 stands for anything else, including the 0 that message_box returns when there is no
// host.
int loader_backup_restore::on_file_error(bool restore, const WCHAR* path, uint32_t) {
  const std::string narrow = Narrow(path);
  const std::string text =
      Format(restore ? kFileNotRestored : kFileNotBackedUp, {platform::MessageInsert::Text(narrow.c_str())});
  switch (message_box(kCaptionWizard, text, win::MB_ICONWARNING | win::MB_CANCELTRYCONTINUE)) {
    case win::IDCANCEL:
      return 2;
    case win::IDTRYAGAIN:
      return 0;
    case win::IDCONTINUE:
      return 1;
    default:
      return 3;
  }
}
