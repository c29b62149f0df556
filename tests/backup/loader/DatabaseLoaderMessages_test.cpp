// The loader's restore of "Messages" when the device is short of room, and
// the counts and times it reports, against a scripted access.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/loader/DeviceDatabaseLoaderImpl.h"
#include "backup/support/ScriptedDatabaseAccess.h"

namespace {

using backup_test::ScriptedDatabaseAccess;

// Free memory that has to stay unused: a device with exactly this much free gets no record at all,
// as the 13 case below shows. The room for a restore is what lies above it.
constexpr uint32_t kReserve = 102400;
// An empty record counts 22 bytes and a field adds 4 plus its length, so the single 100-byte field
// of Message gives 126.
constexpr uint32_t kRecordSize = 22 + 4 + 100;

// Keeps the result and elapsed time of each call and says stop once stop_at calls are in. With
// stop_at 2 the first call goes on (1 < 2) and the second stops; -1 goes on for good. The count is
// results.size(), so clearing results starts it again.
class Notes : public IDeviceDatabaseLoaderNotify {
 public:
  bool on_progress(IDeviceDatabaseProgress* p) override {
    results.push_back(p->get_last_result());
    elapsed.push_back(p->get_total_elapsed_ms());
    return stop_at < 0 || static_cast<int>(results.size()) < stop_at;
  }
  std::vector<uint32_t> results;
  std::vector<uint32_t> elapsed;
  int stop_at = -1;
};

// Shared by the tests of this process and not set back between them, so tests may compare only
// differences of times, not the times themselves.
uint32_t g_tick = 0;
uint32_t StepTick() { return g_tick += 10; }

// A flagByte of 0 or more overwrites byte 2 of the type-0 field, the byte that decides the order
// of version 3 messages. With -1 that byte stays 'm'.
DatabaseRecord* Message(uint32_t uid, uint8_t version = 1, int flagByte = -1) {
  auto* r = new DatabaseRecord();
  r->unique_id = uid;
  r->version = version;
  std::string data(100, 'm');
  if (flagByte >= 0) data[2] = static_cast<char>(flagByte);
  r->add_field(0, data.data(), static_cast<uint32_t>(data.size()), false);
  return r;
}

class DatabaseLoaderMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access = new ScriptedDatabaseAccess();
    DatabaseInfo info;
    info.id = 7;
    std::strcpy(info.name, "Messages");
    access->databases.push_back(info);
    loader = managed_object_ptr<IDeviceDatabaseLoaderImpl>(new IDeviceDatabaseLoaderImpl(access, &notes));
    // The loader holds its own reference, so the test gives up the first one. The raw access
    // pointer stays usable only as long as loader lives.
    access->Release();
    loader->set_tick_count_function(StepTick);
    create_device_databases(&source);
    // The backup spells the name in lower case and has no id (-1), while the device has "Messages"
    // with id 7. The two must therefore meet by name without regard to case.
    messages = managed_object_ptr<IDeviceDatabase>(new DeviceDatabaseImpl("messages", -1));
    source->add_database(messages.get());
  }
  void Fill(uint32_t count) {
    for (uint32_t uid = 1; uid <= count; ++uid) messages->add_record(Message(uid));
  }
  // Both ends are included: Range(17, 20) gives four uids.
  std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  }
  DatabaseResult Result(IDatabaseResults* results) {
    DatabaseResult r;
    EXPECT_TRUE(results->get_result(0, r));
    return r;
  }

  // Declared before loader, which is given its address, so that it is destroyed after it.
  Notes notes;
  ScriptedDatabaseAccess* access;
  managed_object_ptr<IDeviceDatabaseLoaderImpl> loader;
  managed_object_ptr<IDeviceDatabases> source;
  managed_object_ptr<IDeviceDatabase> messages;
};

TEST_F(DatabaseLoaderMessagesTest, RoomForSomeHoldsBackTheOldestAndCountsThemFailed) {
  Fill(50);
  // The room is 30 * 126 = 3780 bytes above the reserve. It goes to the end of the list, uids 21
  // to 50, and the 20 records in front count as failed.
  access->free_memory = {kReserve + 30 * kRecordSize};
  managed_object_ptr<IDatabaseResults> results;
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 0);
  EXPECT_EQ(access->added, Range(21, 50));
  const DatabaseResult r = Result(results.get());
  EXPECT_STREQ(r.name, "Messages");
  EXPECT_EQ(r.succeeded, 30);
  EXPECT_EQ(r.failed, 20);
  EXPECT_TRUE(results->had_errors());
  // Times come from the injected tick count, one step per reading.
  ASSERT_EQ(notes.elapsed.size(), 30u);
  EXPECT_LT(notes.elapsed.front(), notes.elapsed.back());
  EXPECT_EQ(notes.elapsed[1] - notes.elapsed[0], 10u);
}

TEST_F(DatabaseLoaderMessagesTest, MoreRoomLaterSendsTheHeldBackNearestThoseSent) {
  Fill(50);
  // The second amount leaves 500 bytes: three records take 378 and 122 remain. A fourth still
  // goes, so a record is taken while some room is left, even if it is larger than that. Uids 17 to
  // 20 follow in rising order, leaving 16 failed.
  access->free_memory = {kReserve + 30 * kRecordSize, kReserve + 500};
  managed_object_ptr<IDatabaseResults> results;
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 0);
  std::vector<uint32_t> expected = Range(21, 50);
  for (uint32_t uid : Range(17, 20)) expected.push_back(uid);
  EXPECT_EQ(access->added, expected);
  EXPECT_EQ(Result(results.get()).failed, 16);
}

TEST_F(DatabaseLoaderMessagesTest, NoRoomAtAllEndsWith13) {
  Fill(3);
  access->free_memory = {kReserve};
  managed_object_ptr<IDatabaseResults> results;
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 13);
  EXPECT_TRUE(access->added.empty());
  EXPECT_EQ(Result(results.get()).failed, 3);
}

// The flag is bit 0x02 of byte 2: 0x02 and 0x07 have it, 0x00 and 0x01 do not. Those without it
// move behind the rest and keep their own order, so 1 comes before 3.
TEST_F(DatabaseLoaderMessagesTest, VersionThreeMessagesWithoutTheFlagGoLast) {
  messages->add_record(Message(1, 3, 0x00));
  messages->add_record(Message(2, 3, 0x02));
  messages->add_record(Message(3, 3, 0x01));
  messages->add_record(Message(4, 3, 0x07));
  auto* bare = new DatabaseRecord();  // no type-0 field: stays in front
  bare->unique_id = 5;
  bare->version = 3;
  messages->add_record(bare);
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(access->added, (std::vector<uint32_t>{2, 4, 5, 1, 3}));

  // Room for two: the moved ones are those sent.
  access->added.clear();
  access->free_memory = {kReserve + 2 * kRecordSize};
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(access->added, (std::vector<uint32_t>{1, 3}));
}

TEST_F(DatabaseLoaderMessagesTest, NotifyStopsTheRestoreWith9) {
  Fill(5);
  // The stop comes after the second record is already on the device, so that record still counts
  // as succeeded.
  notes.stop_at = 2;
  managed_object_ptr<IDatabaseResults> results;
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 9);
  EXPECT_EQ(access->added.size(), 2u);
  EXPECT_EQ(Result(results.get()).succeeded, 2);
}

TEST_F(DatabaseLoaderMessagesTest, FailedCleanAsksTheNotify) {
  Fill(2);
  // A clean that fails with 6 reaches the notify as 12, while the caller gets 6 whichever way the
  // notify answers. No record may be added to a database that could not be cleaned.
  access->clean_result = 6;
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, nullptr), 6);
  EXPECT_EQ(notes.results, (std::vector<uint32_t>{12}));
  EXPECT_TRUE(access->added.empty());
  notes.results.clear();
  notes.stop_at = 1;
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, nullptr), 6);
  EXPECT_EQ(notes.results, (std::vector<uint32_t>{12}));
}

TEST(DatabaseLoaderFactoryTest, NeedsAnAccess) {
  IDeviceDatabaseLoader* loader = nullptr;
  EXPECT_FALSE(create_device_database_loader(nullptr, nullptr, &loader));
  EXPECT_FALSE(create_device_database_loader_on_connection(nullptr, nullptr, &loader));
  EXPECT_EQ(loader, nullptr);
  const char* names[] = {"Address Book", "Calendar", "Service Book", "Driftwhale Services", "PIN Messages",
                         "Messages", "messages"};
  // The lookup is exact about case: "Messages" comes last with 1, but "messages" gets 5. A restore
  // starts with the highest number.
  const int priorities[] = {10, 5, 4, 3, 2, 1, 5};
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(DatabaseRestorePriority(names[i]), priorities[i]) << names[i];
}

}  // namespace
