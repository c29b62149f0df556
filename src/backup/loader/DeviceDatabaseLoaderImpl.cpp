/*
 * Copies databases off a device and restores them, one at a time, through a single access object.
 * A read makes the loader the access's notify, points current_database_ at a new database and
 * calls get_records; on_record then copies the good records into it. A restore sorts the matching
 * databases, cleans each on the device and sends its records through send_records, with messages
 * first trimmed to the device's memory. Both directions keep their state in progress_ and
 * results_, so a loader handles one operation at a time, and records move only between
 * backup_restore_command(0) and backup_restore_command(1).
 */
#include "backup/loader/DeviceDatabaseLoaderImpl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/records/ArenaRecordBuilder.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/threading/Wait.h"

namespace {

constexpr char kGetAll[] = "IDeviceDatabaseLoaderImpl::get_device_databases";
constexpr char kGetOne[] = "IDeviceDatabaseLoaderImpl::get_device_database";
constexpr char kRestore[] = "IDeviceDatabaseLoaderImpl::set_device_database_system";
// Bytes taken off the second figure of get_memory before message sizes are set against it: a
// reading of 150000 leaves 47600 for messages.
constexpr int64_t kMessagesReserve = 102400;
constexpr char kAllSuffix[] = " - all";
// Must stay the length of kAllSuffix without its terminating null, since it is used both to find
// the suffix and to cut it off.
constexpr size_t kAllSuffixLength = 6;
// The device's record count sizes the index up to this many records.
constexpr uint32_t kReservedRecordsLimit = 1u << 20;

uint32_t SystemTickCount() { return win::GetTickCount(); }

// A name that is nothing but the suffix does not count, so the shorter name cut from a match has
// at least one character.
bool EndsWithAll(const std::string& name) {
  if (name.size() <= kAllSuffixLength) return false;
  return DatabaseNamesEqual(name.c_str() + name.size() - kAllSuffixLength, kAllSuffix);
}

}  // namespace

// Names missing from the table, and null, get 5, which puts them after Address Book and before
// Service Book. The lookup needs the exact spelling, so a name in other letter case also gets 5.
int DatabaseRestorePriority(const char* name) {
  static const std::map<std::string, int> table = {
      {"Address Book", 10}, {"Service Book", 4}, {"Driftwhale Services", 3}, {"PIN Messages", 2}, {"Messages", 1}};
  auto found = name ? table.find(name) : table.end();
  return found == table.end() ? 5 : found->second;
}

// The notify is not reference counted, so it has to outlive the loader. The access may be null
// here if adopt_access follows.
IDeviceDatabaseLoaderImpl::IDeviceDatabaseLoaderImpl(IDeviceDatabaseAccess* access,
                                                     IDeviceDatabaseLoaderNotify* notify)
    : access_(access), notify_(notify), tick_count_(SystemTickCount) {
  if (access_) access_->AddRef();
}

IDeviceDatabaseLoaderImpl::~IDeviceDatabaseLoaderImpl() {
  if (results_) results_->Release();
  if (current_database_) current_database_->Release();
  if (progress_) progress_->Release();
  if (access_) access_->Release();
}

// Null brings back the system clock, so now() can call tick_count_ unchecked.
void IDeviceDatabaseLoaderImpl::set_tick_count_function(TickCountFunction function) {
  tick_count_ = function ? function : SystemTickCount;
}

// The results object is shared: the caller holds one reference and the loader another, which it
// drops here at the next operation or in the destructor. With a null out, or when memory runs out,
// results_ stays null and nothing is counted.
void IDeviceDatabaseLoaderImpl::set_up_results(IDatabaseResults** out) {
  if (results_) results_->Release();
  results_ = nullptr;
  if (out == nullptr) return;
  results_ = new (std::nothrow) IDatabaseResultsImpl();
  if (results_) results_->AddRef();
  *out = results_;
}

// A fresh object per operation keeps earlier totals from carrying over. It must run before
// start_database, which writes to progress_ unchecked.
void IDeviceDatabaseLoaderImpl::new_progress() {
  if (progress_) progress_->Release();
  progress_ = new IDeviceDatabaseProgressImpl();
  progress_->operation_start_tick = now();
}

// Resets only the per-database figures; the totals run on across databases. The name set here is
// also the key under which count_result files each record, so this has to run before a database's
// first record.
void IDeviceDatabaseLoaderImpl::start_database(uint32_t number, uint32_t records, const char* name) {
  progress_->database_number = number;
  progress_->database_records = records;
  progress_->database_records_done = 0;
  progress_->database_bytes_done = 0;
  progress_->database_name = name ? name : "";
  progress_->database_start_tick = now();
}

// Without a notify the operation simply goes on.
bool IDeviceDatabaseLoaderImpl::tell_notify() { return notify_ == nullptr || notify_->on_progress(progress_); }

void IDeviceDatabaseLoaderImpl::count_result(int32_t code) {
  if (!results_) return;
  DatabaseResult& entry = results_->get_or_add_result(progress_->database_name.c_str());
  if (code == 0) {
    ++entry.succeeded;
  } else {
    ++entry.failed;
    results_->set_had_errors();
  }
}

// Called by the access while get_records runs. The record is copied, so the one passed in stays
// with the access. A failed record still counts as done: with code 6, last_result becomes 6,
// failed and both record counts rise by one, and the byte counts stay. The return value hands the
// notify's wish to stop back to the access.
bool IDeviceDatabaseLoaderImpl::on_record(DatabaseRecord* record, uint32_t, int32_t code) {
  if (code == 0 && record != nullptr && current_database_ != nullptr) {
    // Records read in bulk are laid out in the database's own arena.
    RecordArena* arena = current_database_->record_arena();
    DatabaseRecord* copy = arena ? ArenaRecordBuilder::Copy(arena, *record) : nullptr;
    // There is no arena copy when the database has no arena or the arena ran out of memory; the
    // heap copy keeps the record in both cases.
    if (copy == nullptr) copy = new DatabaseRecord(*record);
    // One encoded record is enough to mark the whole database.
    if (copy->encoded) current_database_->set_encoded(true);
    current_database_->add_record(copy);
    const auto size = static_cast<uint32_t>(copy->storage_size());
    progress_->database_bytes_done += size;
    progress_->total_bytes_done += size;
  }
  count_result(code);
  progress_->last_result = static_cast<uint32_t>(code);
  ++progress_->total_records_done;
  ++progress_->database_records_done;
  progress_->update_elapsed(now());
  return tell_notify();
}

int32_t IDeviceDatabaseLoaderImpl::get_device_databases(IDeviceDatabases** out) {
  return get_device_databases(nullptr, out, nullptr, 0, nullptr);
}

int32_t IDeviceDatabaseLoaderImpl::get_device_databases(managed_objects::IListString* names, IDeviceDatabases** out,
                                                        DatabaseProgressCallback progress, uintptr_t progressValue,
                                                        IDatabaseResults** results) {
  DebugLog(4, "[%s] enter", kGetAll);
  managed_object_ptr<managed_objects::IListString> nameList;
  // The smart pointer takes over a reference without adding one, so this AddRef leaves the
  // caller's own reference intact.
  if (names) {
    names->AddRef();
    nameList = managed_object_ptr<managed_objects::IListString>(names);
  }
  set_up_results(results);
  if (access_ == nullptr) return 8;

  // Agrees on encodings in up to two rounds. The loader offers 0x00 and 0x01; an answer with the
  // same two codes, in either order, or with none settles it. Any other answer, such as 0x00
  // alone, is offered back once, from a copy because agreed receives the second answer.
  DatabaseEncodingList host;
  host.codes[0] = 0x00;
  host.codes[1] = 0x01;
  host.count = 2;
  DatabaseEncodingList agreed;
  int32_t rc = access_->host_device_list_encodings(host, agreed);
  if (rc != 0) {
    DebugLog(3, "[%s] Unable obtain device list encodings. Error: %X", kGetAll, rc);
  } else if (agreed.count != 0 && !(agreed.count == 2 && agreed.contains_all(host))) {
    const DatabaseEncodingList offer = agreed;
    rc = access_->host_device_list_encodings(offer, agreed);
    if (rc != 0) DebugLog(3, "[%s] Unable obtain device list encodings[2]. Error: %X", kGetAll, rc);
  }
  // A failed exchange does not stop the backup; with an empty list the databases just get no
  // encoding list.
  if (rc != 0) agreed = DatabaseEncodingList{};

  DebugLog(4, "[%s] Get database summary.", kGetAll);
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  rc = access_->get_databases_summary(&summary);
  // A call that succeeds but yields no summary is answered with 3.
  if (rc != 0 || !summary) {
    DebugLog(1, "[%s] Get databases summary failed. Error: %X", kGetAll, rc);
    return rc != 0 ? rc : 3;
  }

  // All names are resolved before backup_restore_command(0), so a bad name can return 10 at once
  // with no command left to close.
  std::vector<std::string> wanted;
  if (nameList) {
    DebugLog(4, "[%s] Databases list input.", kGetAll);
    for (uint32_t i = 0; i < nameList->Count(); ++i) {
      const char* name = nameList->GetNarrow(i);
      if (name == nullptr) {
        DebugLog(1, "[%s] get_string_a failed.[3]", kGetAll);
        return 10;
      }
      wanted.emplace_back(name);
    }
  } else {
    DebugLog(4, "[%s] Get all databases.", kGetAll);
    for (uint32_t i = 0; i < summary->get_count(); ++i) {
      DatabaseInfo info;
      if (!summary->get_by_index(i, info)) {
        DebugLog(1, "[%s] get_database failed.[2]", kGetAll);
        return 10;
      }
      wanted.emplace_back(info.name);
    }
  }

  // A "X - all" database stands in for its shorter twin "X".
  std::vector<std::string> filtered;
  for (const std::string& name : wanted) {
    // The twin is dropped only when both names are wanted: of "Calls" and "Calls - all" just the
    // second is read, while "Calls" requested alone is read as it is.
    if (!EndsWithAll(name)) continue;
    const std::string shorter = name.substr(0, name.size() - kAllSuffixLength);
    for (const std::string& other : wanted) {
      if (DatabaseNamesEqual(other.c_str(), shorter.c_str())) {
        DebugLog(1, "[%s] Filtering database [All present]: %s. ", kGetAll, shorter.c_str());
        filtered.push_back(shorter);
        break;
      }
    }
  }
  std::vector<DatabaseInfo> resolved;
  uint32_t total = 0;
  for (const std::string& name : wanted) {
    const bool dropped = std::any_of(filtered.begin(), filtered.end(), [&](const std::string& f) {
      return DatabaseNamesEqual(f.c_str(), name.c_str());
    });
    if (dropped) continue;
    DatabaseInfo info;
    if (!summary->find_by_name(name.c_str(), info)) {
      DebugLog(1, "[%s] get_database failed.[4]", kGetAll);
      return 10;
    }
    DebugLog(4, "[%s] Database: \"%s\" Records: %d Total Records: %d.", kGetAll, info.name,
             static_cast<int>(info.record_count), static_cast<int>(total));
    total += info.record_count;
    resolved.push_back(info);
  }

  new_progress();
  progress_->operation = 1;
  progress_->database_count = static_cast<uint32_t>(resolved.size());
  progress_->total_records = total;

  // Once this succeeds, every path has to reach backup_restore_command(1) and the set_notify that
  // puts the previous notify back, so the loop below leaves by break and not by return.
  rc = access_->backup_restore_command(0);
  if (rc != 0) {
    DebugLog(1, "[%s] backup_restore_command failed. Error: %X", kGetAll, rc);
    return rc;
  }
  IDeviceDatabaseAccessNotify* previous = access_->set_notify(this);
  managed_object_ptr<IDeviceDatabases> collection(new DeviceDatabasesImpl());
  bool probed = false;
  int32_t last = 0;
  for (size_t i = 0; i < resolved.size(); ++i) {
    const DatabaseInfo& info = resolved[i];
    auto* database = new DeviceDatabaseImpl(info.name, info.id);
    // Tells on_record where to add records during get_records. The member only borrows the
    // pointer, so it is cleared before the local reference is released.
    current_database_ = database;
    database->reserve_records(std::min(info.record_count, kReservedRecordsLimit));
    if (agreed.count != 0) database->set_encoding_list(agreed);
    start_database(static_cast<uint32_t>(i + 1), info.record_count, info.name);
    progress_->last_result = 0;
    DebugLog(4, "[%s] Get database \"%s\"", kGetAll, info.name);
    last = access_->get_records(static_cast<uint16_t>(info.id), 0, progress, progressValue, &probed);
    current_database_ = nullptr;
    if (last == 0) {
      DebugLog(4, "[%s] Get database \"%s\" complete.", kGetAll, info.name);
      collection->add_database(database);
      // Gives up the creating reference; from here the collection keeps the database alive.
      database->Release();
      continue;
    }
    DebugLog(1, "[%s] get records failed. Error: %X", kGetAll, last);
    // A database that failed part way is dropped with the records it already holds.
    database->Release();
    if (results_) {
      results_->set_had_errors();
      DatabaseResult& entry = results_->get_or_add_result(info.name);
      // Assigned rather than added, because failures counted by on_record are already part of the
      // difference: with 100 records listed and 40 succeeded, failed becomes 60.
      entry.failed = static_cast<int32_t>(info.record_count) - entry.succeeded;
    }
    // The notify decides whether the backup goes on with the next database. Code 8 ends it without
    // asking, and so does any failure when there is no notify.
    if (notify_ != nullptr && last != 8) {
      progress_->last_result = static_cast<uint32_t>(last);
      if (notify_->on_progress(progress_)) {
        DebugLog(1, "[%s] get records failed. Continuing with backup.", kGetAll);
        continue;
      }
      DebugLog(1, "[%s] get records failed. progress exiting.", kGetAll);
      break;
    }
    DebugLog(1, "[%s] get records failed. State exiting.", kGetAll);
    break;
  }
  const int32_t stop = access_->backup_restore_command(1);
  if (stop != 0) DebugLog(1, "[%s] BR_STOP failed. Error: %X", kGetAll, stop);
  access_->set_notify(previous);
  // The collection is handed out even after a failure, with the databases read completely so far.
  // The AddRef is the caller's, as the smart pointer releases its own on return.
  if (out) {
    collection->AddRef();
    *out = collection.get();
  }
  // last belongs to the last database tried, so a failure the notify chose to pass over shows in
  // the results but not here once a later database succeeds.
  return last != 0 ? last : stop;
}

int32_t IDeviceDatabaseLoaderImpl::get_device_database(const char* name, IDeviceDatabase** out,
                                                       DatabaseProgressCallback progress, uintptr_t progressValue,
                                                       IDatabaseResults** results) {
  set_up_results(results);
  DebugLog(4, "[%s] Get database \"%s\"", kGetOne, name ? name : "");
  new_progress();
  if (access_ == nullptr) return 8;
  DatabaseInfo info;
  int32_t rc = access_->get_database_id(name, info);
  if (rc != 0) {
    DebugLog(1, "[%s] get_database_id failed. name: %s Error: %X", kGetOne, name ? name : "", rc);
    return rc;
  }
  // The handle is cut to 16 bits for get_records, where -1 would turn into 65535 and pass for a
  // real one.
  if (info.id == -1) {
    DebugLog(1, "[%s] Invalid database handle. name: %s ", kGetOne, name ? name : "");
    return 5;
  }
  access_->backup_restore_command(0);
  progress_->operation = 1;
  progress_->database_count = 1;
  progress_->total_records = info.record_count;
  start_database(1, info.record_count, info.name);
  // Moves the start of the operation past the name lookup, so both elapsed times begin together.
  progress_->operation_start_tick = progress_->database_start_tick;

  auto* database = new DeviceDatabaseImpl(info.name, info.id);
  current_database_ = database;
  IDeviceDatabaseAccessNotify* previous = access_->set_notify(this);
  rc = access_->get_records(static_cast<uint16_t>(info.id), 0, progress, progressValue, nullptr);
  if (rc != 0) DebugLog(1, "[%s] get_records failed. name: %s Error: %X", kGetOne, info.name, rc);
  const int32_t stop = access_->backup_restore_command(1);
  if (stop != 0) DebugLog(1, "[%s] BR_STOP failed. Error: %X", kGetOne, stop);
  access_->set_notify(previous);
  current_database_ = nullptr;
  // On success the creating reference passes to the caller. Otherwise the database is released and
  // out is not written.
  if (rc == 0 && out != nullptr)
    *out = database;
  else
    database->Release();
  return rc;
}

// Pairs the device's entry, whose id the records are sent to, with the database they come from.
// source is borrowed: the caller's smart pointer must hold it while this is in use.
struct IDeviceDatabaseLoaderImpl::Restore {
  DatabaseInfo target;
  IDeviceDatabase* source = nullptr;
};

// position has to come from restore.source, since it is compared with the end of that database's
// records.
int32_t IDeviceDatabaseLoaderImpl::send_records(Restore& restore, DatabaseRecordsIterator position, int64_t limit) {
  DatabaseRecordsIterator end;
  managed_object_ptr<IDatabaseRecords> records;
  restore.source->get_records(&records);
  if (!records) return 8;
  end = records->end();
  for (int64_t sent = 0; position != end && (limit < 0 || sent < limit); ++sent) {
    DatabaseRecord* record = position.current();
    ++position;
    const int32_t rc = access_->add_record(static_cast<uint16_t>(restore.target.id), record);
    if (rc != 0) {
      DebugLog(1, "[%s] add_record \"%s\" failed. Error: %X", kRestore, restore.target.name, rc);
      // Code 6 with device status 2 costs only this record: it is counted as failed and the next
      // one is sent. Any other failure ends the restore.
      if (!(rc == 6 && access_->get_last_device_status() == 2)) {
        DebugLog(1, "[%s] add_record \"%s\" failed with unacceptable error. Error: %X", kRestore, restore.target.name,
                 rc);
        return rc;
      }
    }
    count_result(rc);
    progress_->last_result = static_cast<uint32_t>(rc);
    progress_->update_elapsed(now());
    ++progress_->database_records_done;
    ++progress_->total_records_done;
    const auto size = static_cast<uint32_t>(record->storage_size());
    progress_->database_bytes_done += size;
    progress_->total_bytes_done += size;
    // The record just handled is already counted, so after a stop the figures include it.
    if (!tell_notify()) {
      DebugLog(1, "[%s] Progress cancelled \"%s\".", kRestore, restore.target.name);
      return 9;
    }
  }
  return 0;
}

// Sends held-back messages while the device reports room for them; the
// ones just before those already sent go first, so the oldest stay out.
// Answers 0 or the code that ends the restore; heldBack keeps what was
// never sent.
int32_t IDeviceDatabaseLoaderImpl::restore_messages_retries(Restore& restore, uint32_t& heldBack) {
  while (heldBack != 0) {
    uint32_t first = 0, second = 0;
    const int32_t rc = access_->get_memory(&first, &second);
    // Failing to learn the free memory ends the retries, not the restore: 0 is returned and the
    // caller counts what is left in heldBack as failed.
    if (rc != 0) {
      DebugLog(1, "[%s] get_memory \"%s\" failed. [retry messages] Error: %X", kRestore, restore.target.name, rc);
      return 0;
    }
    const int64_t free = static_cast<int64_t>(second) - kMessagesReserve;
    DebugLog(4, "[%s] Calculated Free Space: %d.", kRestore, static_cast<int>(free));
    if (free < 0) {
      DebugLog(1, "[%s] \"%s\" No space avaiable. [retry messages]", kRestore, restore.target.name);
      return 0;
    }
    managed_object_ptr<IDatabaseRecords> records;
    restore.source->get_records(&records);
    if (!records) return 8;
    DatabaseRecordsIterator walk = records->begin();
    const DatabaseRecordsIterator end = records->end();
    int64_t total = 0;
    uint32_t count = 0;
    while (total < free && count < heldBack && walk != end) {
      total += walk.current()->storage_size();
      ++count;
      ++walk;
    }
    DebugLog(4, "[%s] Retry sending %d records.", kRestore, static_cast<int>(count));
    // With free at exactly 0 the walk takes nothing; without this return heldBack would never fall
    // and the loop would not end.
    if (count == 0) return 0;
    // Lowered first, because the new value is also the index of the first record to send. With 4
    // held back and a count of 2, records 2 and 3 go out now, while 0 and 1 wait for another
    // round. The limit keeps send_records from repeating those after them.
    heldBack -= count;
    DatabaseRecordsIterator from = records->begin();
    for (uint32_t i = 0; i < heldBack; ++i) ++from;
    const int32_t sent = send_records(restore, from, count);
    if (sent != 0) return sent;
  }
  return 0;
}

int32_t IDeviceDatabaseLoaderImpl::set_device_database_system(IDeviceDatabases* source,
                                                              DatabaseProgressCallback progress,
                                                              uintptr_t progressValue, IDatabaseResults** results) {
  DebugLog(4, "[%s] Set database system.", kRestore);
  set_up_results(results);
  if (access_ == nullptr) return 8;
  access_->backup_restore_command(0);
  // Every exit from here on jumps to end so that the closing command is sent. C++ forbids a goto
  // past an initialized variable still in scope, so these are declared ahead of the first jump and
  // later ones sit in inner blocks.
  int32_t result = 0;
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  std::vector<DatabaseInfo> queue;
  bool probed = false;
  bool exchanged = false;
  bool supported = false;
  int32_t exchangeResult = 0;
  DatabaseEncodingList offered, answered;

  int32_t rc = access_->get_databases_summary(&summary);
  if (rc != 0 || !summary) {
    DebugLog(1, "[%s] get_databases_summary failed. Error: %X", kRestore, rc);
    result = rc != 0 ? rc : 3;
    goto end;
  }
  {
    uint32_t total = 0;
    for (uint32_t i = 0; i < summary->get_count(); ++i) {
      DatabaseInfo info;
      managed_object_ptr<IDeviceDatabase> held;
      // Only databases that the device lists as writable and the source also holds are queued;
      // others in the source are passed over. A null source gives an empty queue and thus a
      // restore of nothing.
      if (!summary->get_by_index(i, info) || info.is_read_only() || source == nullptr ||
          !source->find_by_name(info.name, &held) || !held)
        continue;
      total += held->get_record_count();
      DebugLog(4, "[%s] Database: \"%s\" Records: %d Total Records: %d.", kRestore,
               held->get_name() ? held->get_name() : "", static_cast<int>(held->get_record_count()),
               static_cast<int>(total));
      queue.push_back(info);
    }
    // Equal priorities keep the device's order.
    std::stable_sort(queue.begin(), queue.end(), [](const DatabaseInfo& a, const DatabaseInfo& b) {
      // A device listing Messages, Tasks, Address Book, Memos is restored as Address Book, Tasks,
      // Memos, Messages. Messages has the lowest priority, so its share of memory is worked out
      // after the other databases have taken theirs.
      return DatabaseRestorePriority(a.name) > DatabaseRestorePriority(b.name);
    });
    new_progress();
    progress_->operation = 2;
    progress_->database_count = static_cast<uint32_t>(queue.size());
    progress_->total_records = total;
  }

  for (size_t i = 0; i < queue.size(); ++i) {
    Restore restore;
    restore.target = queue[i];
    managed_object_ptr<IDeviceDatabase> held;
    if (!source->find_by_name(restore.target.name, &held) || !held) {
      DebugLog(3, "[%s] databases \"%s\" not present in source, skipping.", kRestore, restore.target.name);
      continue;
    }
    restore.source = held.get();
    DebugLog(3, "[%s] Restoring database: \"%s\".", kRestore, restore.target.name);
    start_database(static_cast<uint32_t>(i + 1), held->get_record_count(), restore.target.name);

    DatabaseEncodingList list;
    // A database without an encoding list skips this check.
    if (held->get_encodings(&list)) {
      // Encodings are exchanged once per restore, with the first list found, and the outcome holds
      // for every later database that has a list. The device's answer must lie within the offer:
      // for 0x00 and 0x01 an answer of 0x01 will do, one of 0x02 will not.
      if (!exchanged) {
        exchanged = true;
        offered = list;
        exchangeResult = access_->host_device_list_encodings(offered, answered);
        supported = exchangeResult == 0 && offered.contains_all(answered);
      }
      if (!supported) {
        DebugLog(1, "[%s] database \"%s\" has unsupported encoding, skipping.", kRestore, restore.target.name);
        for (uint16_t c = 0; c < offered.count; ++c)
          DebugLog(4, "[IDeviceDatabaseLoaderImpl::set_device_database_system] Host encoding Support [0x%X]",
                   offered.codes[c]);
        // The second bound keeps the index inside codes even if the answer's count is larger.
        for (uint16_t c = 0; c < answered.count && c < DatabaseEncodingList::kMaxCodes; ++c)
          DebugLog(4, "[IDeviceDatabaseLoaderImpl::set_device_database_system] Device encoding [0x%X]",
                   answered.codes[c]);
        // 11 goes to the notify through the progress, while the return value takes the code of the
        // exchange itself.
        progress_->last_result = 11;
        result = exchangeResult;
        if (!tell_notify()) {
          DebugLog(1, "[%s] Progress cancelled", kRestore);
          goto end;
        }
        continue;
      }
    }

    // Cleaning waits until the encoding check has passed, so a database skipped there keeps its
    // content on the device.
    DebugLog(4, "[%s] Clean database: \"%s\".", kRestore, restore.target.name);
    rc = access_->clean_database(static_cast<uint16_t>(restore.target.id), progress, progressValue, &probed);
    if (rc != 0) {
      DebugLog(1, "[%s] Clean database \"%s\" failed skipping. Error: %X", kRestore, restore.target.name, rc);
      progress_->last_result = 12;
      result = rc;
      if (!tell_notify()) {
        DebugLog(1, "[%s] Progress cancelled", kRestore);
        goto end;
      }
      continue;
    }

    uint32_t heldBack = 0;
    // Only messages are fitted to the device's memory. The test for records matters twice below:
    // the first record is read without a check, and an empty database would otherwise count as one
    // with all its messages held back.
    const bool messages = DatabaseNamesEqual(restore.target.name, "Messages") && held->get_record_count() != 0;
    if (messages) {
      uint32_t first = 0, second = 0;
      // Asked after the cleaning, so that room freed by it can show in the figure.
      rc = access_->get_memory(&first, &second);
      if (rc != 0) {
        DebugLog(1, "[%s] get_memory \"%s\" failed. Error: %X", kRestore, restore.target.name, rc);
        result = rc;
        goto end;
      }
      managed_object_ptr<IDatabaseRecords> records;
      held->get_records(&records);
      if (!records) {
        result = 8;
        goto end;
      }
      // The records' total size, taken on the way when they are walked anyway.
      int64_t size = -1;
      // The first record's version stands for the whole database.
      if (records->begin().current()->version == 3) {
        // Messages without the 0x02 bit in the third byte of their type-0
        // field go to the back, so they are the last to be held back.
        std::vector<DatabaseRecord*> moved;
        int32_t total = 0;
        for (DatabaseRecordsIterator it = records->begin(), end = records->end(); it != end; ++it) {
          DatabaseRecord* record = it.current();
          total += record->storage_size();
          DatabaseRecordField* field = record->find_field(0, 1, false);
          // Records without this field, or with fewer than three bytes in it, keep their place.
          // The others are only collected here, because moving them now would disturb the walk.
          if (field && field->length >= 3 && (field->data[2] & 0x02) == 0) moved.push_back(record);
        }
        size = total;
        auto* own = dynamic_cast<DeviceDatabaseImpl*>(held.get());
        // Moved records keep their order among themselves: if A and C of A, B, C, D are moved, the
        // result is B, D, A, C. This reorders the caller's own database, not a copy.
        for (DatabaseRecord* record : moved) {
          // Removing and adding again reaches the same place for other implementations, or when
          // the direct move is refused.
          if (own && own->move_record_to_end(record)) continue;
          held->remove_record(record);
          held->add_record(record);
        }
      }
      // A reading below the reserve counts as no room, not as a negative amount.
      const int64_t free = std::max<int64_t>(0, static_cast<int64_t>(second) - kMessagesReserve);
      if (size < 0) size = held->get_records_size();
      // Holds back records from the front until the rest fits. With 1000 bytes free and sizes 500,
      // 400, 300 and 200, dropping the first brings 1400 down to 900, so heldBack is 1.
      for (DatabaseRecordsIterator it = records->begin(), end = records->end(); size > free && it != end; ++it) {
        size -= it.current()->storage_size();
        ++heldBack;
      }
      // Nothing fits, so the restore ends with 13 before a single message is sent.
      if (heldBack == held->get_record_count()) {
        DebugLog(1, "[%s] out of memory \"%s\" discarded all messages.", kRestore, restore.target.name);
        if (results_) {
          results_->get_or_add_result(restore.target.name).failed += static_cast<int32_t>(heldBack);
          results_->set_had_errors();
        }
        result = 13;
        goto end;
      }
      DebugLog(4, "[%s] Number of messages discarded: %d.", kRestore, static_cast<int>(heldBack));
    }

    {
      managed_object_ptr<IDatabaseRecords> records;
      held->get_records(&records);
      if (!records) {
        result = 8;
        goto end;
      }
      DatabaseRecordsIterator from = records->begin();
      // Starts behind the held-back records, at index heldBack, and sends all that follow.
      for (uint32_t k = 0; k < heldBack; ++k) ++from;
      result = send_records(restore, from, -1);
      // The retries lower heldBack through the reference, so after they succeed only messages
      // still left out are counted as failed below.
      if (result == 0 && messages) result = restore_messages_retries(restore, heldBack);
      // Messages that never reached the device failed.
      if (heldBack != 0 && results_) {
        results_->get_or_add_result(restore.target.name).failed += static_cast<int32_t>(heldBack);
        results_->set_had_errors();
      }
      if (result != 0) goto end;
    }
  }

end:
  // Sent after failures and stops too; its own code does not change the result.
  access_->backup_restore_command(1);
  return result;
}

// True says only that the access was not null: *out is still null if memory ran out, and with a
// null out no loader is made.
bool create_device_database_loader(IDeviceDatabaseAccess* access, IDeviceDatabaseLoaderNotify* notify,
                                   IDeviceDatabaseLoader** out) {
  if (access == nullptr) return false;
  if (out) *out = new (std::nothrow) IDeviceDatabaseLoaderImpl(access, notify);
  return true;
}

bool create_device_database_loader_on_connection(desktop_device_connection::IDesktopChannelConnection* connection,
                                                 IDeviceDatabaseLoaderNotify* notify, IDeviceDatabaseLoader** out) {
  if (connection == nullptr) return false;
  // The access wants its notify when it is created and the loader is that notify, so the loader
  // comes first, without an access.
  auto* loader = new (std::nothrow) IDeviceDatabaseLoaderImpl(nullptr, notify);
  if (loader == nullptr) return false;
  IDeviceDatabaseAccess* access = nullptr;
  // The loader is the access's notify for the records it reads.
  if (!create_device_database_access(connection, loader, &access) || access == nullptr) {
    loader->Release();
    return false;
  }
  // Hands over the creating reference without an AddRef; the loader's destructor releases it. If
  // out is null, the Release below therefore takes down both.
  loader->adopt_access(access);
  if (out)
    *out = loader;
  else
    loader->Release();
  return true;
}
