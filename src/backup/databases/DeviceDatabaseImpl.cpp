/*
 * Keeps a database's records in an ordered list beside a map from record to list node, and a
 * collection's databases in an array of counted references. Records enter both list and map
 * through insert_at, and the calls that remove, move or insert before a record find its node
 * through the map. A database deletes the records it still holds, while a collection only releases
 * its databases.
 */
#include "backup/databases/DeviceDatabaseImpl.h"

#include <cstring>
#include <new>

#include "backup/records/DatabasesSummary.h"

DeviceDatabaseImpl::DeviceDatabaseImpl(const char* name, int16_t id) : id_(id), name_(name ? name : "") {}

DeviceDatabaseImpl::~DeviceDatabaseImpl() { clear_records(); }

void DeviceDatabaseImpl::clear_records() {
  // Records go before the arena is released, because those read in bulk live in its chunks.
  // Iterators over the list are invalid afterwards.
  for (DatabaseRecord* record : records_) delete record;
  records_.clear();
  index_.clear();
  // The chunks go once records taken out earlier are gone too.
  if (arena_ != nullptr) arena_->Release();
  arena_ = nullptr;
}

RecordArena* DeviceDatabaseImpl::record_arena(size_t expectedBytes) {
  // expectedBytes matters only on the call that creates the arena; later calls get the same one
  // until clear_records drops it.
  if (arena_ == nullptr) arena_ = RecordArena::Create(expectedBytes);
  return arena_;
}

int32_t DeviceDatabaseImpl::get_records_size() {
  int32_t total = 0;
  for (DatabaseRecord* record : records_) total += record->storage_size();
  return total;
}

bool DeviceDatabaseImpl::copy_name(char* buffer, uint32_t size) {
  if (buffer == nullptr || size < name_.size() + 1) return false;
  std::memcpy(buffer, name_.c_str(), name_.size() + 1);
  return true;
}

// The map entry comes first because it detects duplicates before the list changes. Null or a
// duplicate leaves the count as it was: with 3 records held, a new one gives 4, and adding it
// again still gives 4.
uint32_t DeviceDatabaseImpl::insert_at(DatabaseRecordsIterator::List::iterator position, DatabaseRecord* record) {
  if (record == nullptr) return get_record_count();
  auto [entry, added] = index_.try_emplace(record);
  if (!added) return get_record_count();
  try {
    entry->second = records_.insert(position, record);
  } catch (...) {
    // Without this, the map would keep a record that has no node in the list.
    index_.erase(entry);
    throw;
  }
  return get_record_count();
}

uint32_t DeviceDatabaseImpl::add_record(DatabaseRecord* record) { return insert_at(records_.end(), record); }

uint32_t DeviceDatabaseImpl::add_record_front(DatabaseRecord* record) { return insert_at(records_.begin(), record); }

bool DeviceDatabaseImpl::remove_record(DatabaseRecord* record) {
  auto found = index_.find(record);
  if (found == index_.end()) return false;
  // The node goes first, since its position is read from the map entry. The record itself is not
  // deleted.
  records_.erase(found->second);
  index_.erase(found);
  return true;
}

bool DeviceDatabaseImpl::move_record_to_end(DatabaseRecord* record) {
  auto found = index_.find(record);
  if (found == index_.end()) return false;
  // A splice keeps the index's list positions valid.
  records_.splice(records_.end(), records_, found->second);
  return true;
}

uint32_t DeviceDatabaseImpl::insert_record(DatabaseRecord* record, DatabaseRecord* before) {
  if (before == nullptr) return add_record(record);
  auto found = index_.find(before);
  // Duplicates are caught here to answer 0, where insert_at would answer the count. With a null
  // before, the add_record answers apply instead.
  if (found == index_.end() || record == nullptr || index_.count(record) != 0) return 0;
  return insert_at(found->second, record);
}

bool DeviceDatabaseImpl::get_encodings(DatabaseEncodingList* out) {
  // A list stored through set_encoding_list stays hidden until the encoded flag is set.
  if (encoded_ && out != nullptr) out->assign(encodings_);
  return encoded_ != 0;
}

void DeviceDatabaseImpl::set_encodings(const DatabaseEncodingList& list) {
  encodings_.assign(list);
  encoded_ = 1;
}

bool DeviceDatabaseImpl::get_records(IDatabaseRecords** out) {
  // The result is true even when the allocation fails; *out is then null.
  if (out != nullptr) *out = new (std::nothrow) DatabaseRecordsImpl(this);
  return true;
}

// The reference keeps the database alive as long as the view, but not its records: clear_records
// still empties what the view shows.
DatabaseRecordsImpl::DatabaseRecordsImpl(DeviceDatabaseImpl* database) : database_(database) { database_->AddRef(); }

DatabaseRecordsImpl::~DatabaseRecordsImpl() { database_->Release(); }

DatabaseRecordsIterator DatabaseRecordsImpl::begin() {
  return DatabaseRecordsIterator(&database_->records(), database_->records().begin());
}

DatabaseRecordsIterator DatabaseRecordsImpl::end() {
  return DatabaseRecordsIterator(&database_->records(), database_->records().end());
}

int32_t DeviceDatabasesImpl::get_records_size() {
  int32_t total = 0;
  for (IDeviceDatabase* database : databases_) total += database->get_records_size();
  return total;
}

int32_t DeviceDatabasesImpl::get_record_count() {
  int32_t total = 0;
  for (IDeviceDatabase* database : databases_) total += static_cast<int32_t>(database->get_record_count());
  return total;
}

// A null out turns a lookup into a plain existence test. Otherwise the caller gets its own
// reference and must release it.
bool DeviceDatabasesImpl::hand_out(IDeviceDatabase* database, IDeviceDatabase** out) {
  if (out != nullptr) {
    database->AddRef();
    *out = database;
  }
  return true;
}

bool DeviceDatabasesImpl::get_database(uint32_t index, IDeviceDatabase** out) {
  if (index >= databases_.size()) return false;
  return hand_out(databases_[index], out);
}

// The first match wins. Databases from create_device_database all have id -1, so a search for -1
// finds the earliest of them.
bool DeviceDatabasesImpl::find_by_id(int16_t id, IDeviceDatabase** out) {
  for (IDeviceDatabase* database : databases_)
    if (database->get_id() == id) return hand_out(database, out);
  return false;
}

bool DeviceDatabasesImpl::find_by_name(const char* name, IDeviceDatabase** out) {
  if (name == nullptr) return false;
  for (IDeviceDatabase* database : databases_) {
    const char* own = database->get_name();
    // Unnamed databases have a null name and never match, even when the search is for an empty
    // string.
    if (own != nullptr && DatabaseNamesEqual(own, name)) return hand_out(database, out);
  }
  return false;
}

DatabasesIterator DeviceDatabasesImpl::erase(const DatabasesIterator& position) {
  const size_t index = position.index();
  // index() is 0 without state, so has_state() is what stops such an iterator from erasing the
  // first database.
  if (!position.has_state() || index >= databases_.size()) return end();
  IDeviceDatabase* database = databases_[index];
  databases_.erase(databases_.begin() + static_cast<std::ptrdiff_t>(index));
  database->Release();
  // The same index now names the next database: erasing 1 from A, B, C returns the position of C.
  // A loop that erases must not advance as well.
  return DatabasesIterator(&databases_, index);
}

bool DeviceDatabasesImpl::remove_by_name(const char* name) {
  if (name == nullptr) return false;
  for (size_t i = 0; i < databases_.size(); ++i) {
    const char* own = databases_[i]->get_name();
    if (own != nullptr && DatabaseNamesEqual(own, name)) {
      IDeviceDatabase* database = databases_[i];
      // Out of the array before the release, which may destroy the database. Only the first match
      // is removed.
      databases_.erase(databases_.begin() + static_cast<std::ptrdiff_t>(i));
      database->Release();
      return true;
    }
  }
  return false;
}

uint32_t DeviceDatabasesImpl::add_database(IDeviceDatabase* database) {
  if (database != nullptr) {
    database->AddRef();
    // Duplicates are not checked: a database added twice is counted twice and holds two
    // references.
    databases_.push_back(database);
  }
  return get_count();
}

void DeviceDatabasesImpl::clear() {
  DatabasesIterator::Array held;
  // The array is emptied before the first release, so code run by a release finds an empty
  // collection rather than released pointers.
  held.swap(databases_);
  for (IDeviceDatabase* database : held) database->Release();
}

bool create_device_database(const char* name, IDeviceDatabase** out) {
  if (out != nullptr) *out = new (std::nothrow) DeviceDatabaseImpl(name, -1);
  return true;
}

bool create_device_databases(IDeviceDatabases** out) {
  if (out != nullptr) *out = new (std::nothrow) DeviceDatabasesImpl();
  return true;
}
