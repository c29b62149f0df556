// Databases, their records and collections in memory, and the loader's
// progress and results records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/loader/DatabaseProgress.h"
#include "backup/records/ArenaRecordBuilder.h"

namespace {

// Counts the releases it receives, to show who lets go of a database.
class CountingDatabase : public DeviceDatabaseImpl {
 public:
  CountingDatabase(const char* name, int* releases, bool* destroyed)
      : DeviceDatabaseImpl(name, 7), releases_(releases), destroyed_(destroyed) {}
  ~CountingDatabase() override { *destroyed_ = true; }
  // The count goes up before the base call, because that call may destroy this object and
  // releases_ could not be read afterwards.
  int32_t Release() override {
    ++*releases_;
    return DeviceDatabaseImpl::Release();
  }

 private:
  int* releases_;
  bool* destroyed_;
};

// Makes a heap record that belongs to the caller until a database takes it. A nonzero fieldBytes
// adds one field of type 1, so Record(1, 10) counts as 22 + 4 + 10 = 36 bytes.
DatabaseRecord* Record(uint32_t uid, uint32_t fieldBytes = 0) {
  auto* r = new DatabaseRecord();
  r->unique_id = uid;
  if (fieldBytes) {
    std::string bytes(fieldBytes, 'x');
    r->add_field(1, bytes.data(), fieldBytes, false);
  }
  return r;
}

// Walks the view from begin to end and puts a space after each id, the last one too, so three
// records read as "2 3 1 ". An empty database gives an empty string.
std::string Uids(IDeviceDatabase* db) {
  managed_object_ptr<IDatabaseRecords> records;
  db->get_records(&records);
  std::string out;
  for (DatabaseRecordsIterator it = records->begin(), end = records->end(); it != end; ++it)
    out += std::to_string(it.current()->unique_id) + " ";
  return out;
}

TEST(DeviceDatabaseTest, NewDatabaseNameAndEncodings) {
  managed_object_ptr<IDeviceDatabase> db;
  ASSERT_TRUE(create_device_database("Messages", &db));
  EXPECT_EQ(db->get_id(), -1);
  EXPECT_EQ(db->get_record_count(), 0u);
  EXPECT_EQ(db->get_records_size(), 0);
  EXPECT_FALSE(db->get_encodings(nullptr));

  // The name has eight characters, so nine bytes is the smallest buffer that holds it with its
  // terminator. The '#' filling shows that the refused copy left the first byte alone.
  char buffer[9];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_FALSE(db->copy_name(buffer, 8));
  EXPECT_EQ(buffer[0], '#');
  EXPECT_TRUE(db->copy_name(buffer, 9));
  EXPECT_STREQ(buffer, "Messages");

  DatabaseEncodingList list;
  list.codes[0] = 5;
  list.count = 1;
  db->set_encoding_list(list);
  DatabaseEncodingList out;
  // The list is stored but not yet given out: until set_encoded(true) the call answers false and
  // leaves a count of 0.
  EXPECT_FALSE(db->get_encodings(&out));
  EXPECT_EQ(out.count, 0);
  db->set_encoded(true);
  EXPECT_TRUE(db->get_encodings(&out));
  EXPECT_EQ(out.count, 1);
  EXPECT_EQ(out.codes[0], 5);

  managed_object_ptr<IDeviceDatabase> unnamed;
  create_device_database("", &unnamed);
  // An empty name reads back as null, not as "", so callers of get_name have to check before using
  // it.
  EXPECT_EQ(unnamed->get_name(), nullptr);
}

TEST(DeviceDatabaseTest, RecordsAddInsertRemoveAndSizes) {
  managed_object_ptr<IDeviceDatabase> db, other;
  create_device_database("A", &db);
  create_device_database("B", &other);
  DatabaseRecord* one = Record(1, 10);
  DatabaseRecord* two = Record(2);
  DatabaseRecord* three = Record(3);
  EXPECT_EQ(db->add_record(one), 1u);
  EXPECT_EQ(db->add_record_front(two), 2u);
  EXPECT_EQ(db->insert_record(three, one), 3u);
  EXPECT_EQ(Uids(db.get()), "2 3 1 ");
  // One record held twice would be destroyed twice.
  EXPECT_EQ(db->add_record(one), 3u);
  // A record counts 22 bytes and a field 4 plus its data: 36 + 22 + 22 = 80. The refused second
  // add of one changes nothing here.
  EXPECT_EQ(db->get_records_size(), (22 + 4 + 10) + 22 + 22);

  // A before record of another database: nothing taken.
  DatabaseRecord* foreign = Record(9);
  other->add_record(foreign);
  DatabaseRecord* spare = Record(4);
  // Zero means the record was not taken, so spare still belongs to the test and is deleted below.
  EXPECT_EQ(db->insert_record(spare, foreign), 0u);
  EXPECT_EQ(db->get_record_count(), 3u);
  delete spare;

  // Taken out whole, then put back at the end, as the loader moves records.
  EXPECT_TRUE(db->remove_record(two));
  // Removal hands the record back without destroying it, which is why the pointer can be used
  // again here and added in the next step.
  EXPECT_FALSE(db->remove_record(two));
  EXPECT_EQ(db->add_record(two), 3u);
  EXPECT_EQ(Uids(db.get()), "3 1 2 ");
  db->clear_records();
  EXPECT_EQ(db->get_record_count(), 0u);
}

TEST(DeviceDatabaseTest, IteratorCopiesMoveTogether) {
  managed_object_ptr<IDeviceDatabase> db;
  create_device_database("A", &db);
  for (uint32_t i = 1; i <= 3; ++i) db->add_record(Record(i));
  managed_object_ptr<IDatabaseRecords> records;
  ASSERT_TRUE(db->get_records(&records));
  EXPECT_EQ(records->get_count(), 3u);

  DatabaseRecordsIterator a = records->begin();
  DatabaseRecordsIterator b = a;
  // A copy shares its position with the original, so one step on b takes a to record 2 as well. A
  // new begin() call gives an independent walk.
  ++b;
  EXPECT_EQ(a.current()->unique_id, 2u);
  EXPECT_TRUE(a == b);
  DatabaseRecordsIterator fresh = records->begin();
  EXPECT_EQ(fresh.current()->unique_id, 1u);
  EXPECT_FALSE(fresh == a);
  --a;
  EXPECT_EQ(b.current()->unique_id, 1u);
  // From record 1 the three steps pass 2 and 3 and stop at the end, where current() is null.
  ++a;
  ++a;
  ++a;
  EXPECT_TRUE(b == records->end());
  EXPECT_EQ(b.current(), nullptr);

  DatabaseRecordsIterator none;
  // A default-made iterator equals nothing, itself included, so it cannot serve as the end of a
  // loop.
  EXPECT_FALSE(none == none);
  EXPECT_EQ(none.current(), nullptr);

  // The view keeps its database alive.
  IDatabaseRecords* view = records.get();
  view->AddRef();
  records.reset();
  db.reset();
  EXPECT_EQ(view->get_count(), 3u);
  view->Release();
}

// Gives id, version and fields as one line, with a star behind each marked field: "1/2: 1=a* 2=*
// 3=bbbb". The data is cut by its length, so it needs no terminator.
std::string Fields(const DatabaseRecord* r) {
  std::string out = std::to_string(r->unique_id) + "/" + std::to_string(r->version) + ":";
  for (const DatabaseRecordField* f = r->first_field(); f; f = f->next)
    out += " " + std::to_string(f->type) + "=" + std::string(reinterpret_cast<const char*>(f->data), static_cast<size_t>(f->length)) +
           (f->marked ? "*" : "");
  return out;
}

TEST(DeviceDatabaseTest, ArenaRecordsLiveAsLongAsTheirHolders) {
  auto* db = new DeviceDatabaseImpl("Bulk", 1);
  std::vector<DatabaseRecord*> made;
  // Enough to need several chunks, the last of them mapped.
  const std::string big(40000, 'b');
  for (uint32_t uid = 1; uid <= 60; ++uid) {
    ArenaRecordBuilder builder(db->record_arena(), 3, ArenaRecordBuilder::FieldRoom(1) + ArenaRecordBuilder::FieldRoom(40000));
    DatabaseRecord* r = builder.record();
    ASSERT_NE(r, nullptr);
    r->unique_id = uid;
    r->version = 2;
    builder.add_field(1, "a", 1);
    builder.add_field(2, nullptr, 0);
    builder.add_field(3, big.data(), 40000);
    // Past the room set aside: on the heap, still one of its fields.
    builder.add_field(4, "zz", 2);
    made.push_back(r);
    db->add_record(r);
  }
  DatabaseRecord* first = made[0];
  EXPECT_EQ(first->field_count(), 4);
  // 22 for the record, 4 for each of the four fields and 40003 data bytes make 40041. The field on
  // the heap counts like the others.
  EXPECT_EQ(first->storage_size(), 22 + 4 * 4 + 1 + 40000 + 2);
  EXPECT_EQ(Fields(first).substr(0, 20), "1/2: 1=a* 2=* 3=bbbb");

  // Changed, grown, taken out and copied like any record.
  DatabaseRecordField* a = first->find_first_field(1);
  // The first argument replaces the type, so field 1 becomes field 5 but keeps its place at the
  // front. Its 18 bytes no longer fit the room reserved for one.
  ASSERT_TRUE(a->set_data(5, "longer than before", 18, false));
  EXPECT_TRUE(first->remove_field(first->find_first_field(3)));
  first->unmark_all();
  EXPECT_EQ(Fields(first), "1/2: 5=longer than before 2= 4=zz");
  DatabaseRecord heapCopy(*first);
  DatabaseRecord* arenaCopy = ArenaRecordBuilder::Copy(db->record_arena(), *first);
  ASSERT_NE(arenaCopy, nullptr);
  EXPECT_EQ(Fields(arenaCopy), Fields(&heapCopy));
  // A record from the arena is given up with plain delete, as one made with new is. This copy was
  // never added to a database, so the test has to do it.
  delete arenaCopy;

  // Two records outlive their database: one taken out, one given to
  // another database.
  ASSERT_TRUE(db->remove_record(made[1]));
  ASSERT_TRUE(db->remove_record(made[2]));
  auto* other = new DeviceDatabaseImpl("Other", 2);
  other->add_record(made[2]);
  // The last reference goes here, and with it the database whose arena made both removed records.
  // They must stay readable and changeable after this.
  db->Release();
  EXPECT_EQ(Fields(made[1]).substr(0, 20), "2/2: 1=a* 2=* 3=bbbb");
  made[1]->clear();
  // clear() drops the fields but keeps id and version, and a newly added field starts out marked,
  // hence "2/2: 1=again*".
  made[1]->add_field(1, "again", 5, false);
  EXPECT_EQ(Fields(made[1]), "2/2: 1=again*");
  delete made[1];
  EXPECT_EQ(Uids(other), "3 ");
  EXPECT_EQ(Fields(made[2]).substr(0, 20), "3/2: 1=a* 2=* 3=bbbb");
  other->Release();
}

TEST(DeviceDatabasesTest, LookupsAndCounts) {
  managed_object_ptr<IDeviceDatabases> all;
  ASSERT_TRUE(create_device_databases(&all));
  managed_object_ptr<IDeviceDatabase> messages(new DeviceDatabaseImpl("Messages", 3));
  managed_object_ptr<IDeviceDatabase> empty(new DeviceDatabaseImpl("", 4));
  managed_object_ptr<IDeviceDatabase> second(new DeviceDatabaseImpl("messages", 5));
  messages->add_record(Record(1, 2));
  second->add_record(Record(2));
  second->add_record(Record(3));
  EXPECT_EQ(all->add_database(messages.get()), 1u);
  EXPECT_EQ(all->add_database(nullptr), 1u);
  all->add_database(empty.get());
  all->add_database(second.get());

  EXPECT_EQ(all->get_count(), 3u);
  EXPECT_EQ(all->get_record_count(), 3);
  EXPECT_EQ(all->get_records_size(), 28 + 22 + 22);

  managed_object_ptr<IDeviceDatabase> found;
  // Case is ignored and the earliest match wins: id 3, not id 5.
  EXPECT_TRUE(all->find_by_name("MESSAGES", &found));
  EXPECT_EQ(found.get(), messages.get());
  // An empty name finds nothing, even though a database with an empty name is held.
  EXPECT_FALSE(all->find_by_name("", nullptr));
  EXPECT_TRUE(all->find_by_id(5, nullptr));
  EXPECT_FALSE(all->find_by_id(6, nullptr));
  EXPECT_TRUE(all->get_database(2, nullptr));
  EXPECT_FALSE(all->get_database(3, nullptr));

  // The first match goes; the later one of the same name moves up.
  EXPECT_TRUE(all->remove_by_name("messages"));
  EXPECT_EQ(all->get_count(), 2u);
  managed_object_ptr<IDeviceDatabase> first;
  all->get_database(0, &first);
  EXPECT_EQ(first->get_id(), 4);
  EXPECT_FALSE(all->remove_by_name("Calendar"));
}

TEST(DeviceDatabasesTest, EraseAndDestroyRelease) {
  int releases = 0;
  bool destroyed = false;
  auto* counted = new CountingDatabase("Last", &releases, &destroyed);
  counted->add_record(Record(1));
  {
    managed_object_ptr<IDeviceDatabases> all;
    create_device_databases(&all);
    managed_object_ptr<IDeviceDatabase> first(new DeviceDatabaseImpl("First", 1));
    all->add_database(first.get());
    // The collection adds a reference of its own, so the test's Release below leaves the object
    // alive.
    all->add_database(counted);
    counted->Release();  // the collection holds the only reference now
    EXPECT_EQ(releases, 1);
    releases = 0;

    DatabasesIterator last = all->begin();
    ++last;
    EXPECT_EQ(last.current(), counted);
    // Erasing gives back the collection's single reference, which destroys the database, and
    // returns the position after it. The counted pointer must not be used from here on.
    DatabasesIterator after = all->erase(last);
    EXPECT_TRUE(after == all->end());
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(destroyed);

    DatabasesIterator walk = all->begin();
    DatabasesIterator copy(walk);
    // One database is left and both iterators share a position, so stepping the copy brings walk
    // to the end too.
    ++copy;
    EXPECT_TRUE(walk == all->end());
  }

  // Destroying the collection destroys what only it held.
  releases = 0;
  destroyed = false;
  auto* held = new CountingDatabase("Held", &releases, &destroyed);
  {
    managed_object_ptr<IDeviceDatabases> all;
    create_device_databases(&all);
    all->add_database(held);
    held->Release();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(DatabaseProgressTest, FreshRecordAndElapsedAcrossTheWrap) {
  managed_object_ptr<IDeviceDatabaseProgressImpl> progress(new IDeviceDatabaseProgressImpl());
  EXPECT_EQ(progress->get_total_records_done(), 0u);
  EXPECT_EQ(progress->get_total_elapsed_ms(), 0u);
  EXPECT_STREQ(progress->get_database_name(), "");

  // Ordinary ticks subtract: 350 - 100 = 250. When now lies below the start, the result is
  // 0xFFFFFFFF and not the wrapped difference, which would be 0x200.
  struct Case {
    uint32_t start, now, elapsed;
  } cases[] = {{0, 0, 0}, {100, 350, 250}, {0xFFFFFF00u, 0x00000100u, 0xFFFFFFFFu}, {0xFFFFFF00u, 0xFFFFFFFFu, 0xFF}};
  for (const Case& c : cases) {
    progress->operation_start_tick = c.start;
    progress->database_start_tick = c.start;
    progress->update_elapsed(c.now);
    EXPECT_EQ(progress->get_total_elapsed_ms(), c.elapsed) << c.start << " " << c.now;
    EXPECT_EQ(progress->get_database_elapsed_ms(), c.elapsed);
  }
}

TEST(DatabaseResultsTest, EntriesInByteOrderAndCaseSensitive) {
  managed_object_ptr<IDatabaseResultsImpl> results(new IDatabaseResultsImpl());
  EXPECT_FALSE(results->had_errors());
  results->get_or_add_result("PIN Messages").succeeded = 2;
  results->get_or_add_result("Messages").failed = 1;
  results->get_or_add_result("Address Book");
  results->get_or_add_result("messages");
  ++results->get_or_add_result("Messages").failed;
  ASSERT_EQ(results->get_count(), 4u);
  // Byte order puts capitals before small letters: A is 0x41, M 0x4D, P 0x50 and m 0x6D, so
  // "messages" comes last and is separate from "Messages".
  const char* order[] = {"Address Book", "Messages", "PIN Messages", "messages"};
  DatabaseResult r;
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(results->get_result(i, r));
    EXPECT_STREQ(r.name, order[i]);
  }
  results->get_result(1, r);
  EXPECT_EQ(r.failed, 2);
  EXPECT_FALSE(results->get_result(4, r));
}

}  // namespace
