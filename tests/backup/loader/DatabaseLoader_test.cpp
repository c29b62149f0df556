// The loader against a simulated device: which requests a backup read
// sends, how names resolve, what a failed database does, and the order and
// failures of a restore.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "backup/databases/DeviceDatabaseImpl.h"
#include "backup/loader/DeviceDatabaseLoader.h"
#include "backup/support/DatabaseDeviceFixture.h"
#include "backup/file/DeviceDatabaseSerialize.h"
#include "foundation/managed/ManagedObjects.h"
#include "platform/devsim/desktop/DatabaseCommand.h"

namespace {

using backup_test::DatabaseDeviceFixture;
using Bytes = std::vector<uint8_t>;

// Notes each call as "name:result", for instance "Memos - all:6", and gives the same answer until
// a test changes it.
class GoOn : public IDeviceDatabaseLoaderNotify {
 public:
  bool on_progress(IDeviceDatabaseProgress* p) override {
    seen.push_back(std::string(p->get_database_name()) + ":" + std::to_string(p->get_last_result()));
    return answer;
  }
  std::vector<std::string> seen;
  bool answer = true;
};

// Passes everything through until the n-th request of one command has been
// sent; from then on the channel is gone and every exchange fails.
class ChannelLostAfterRequest : public IManagedObjectImpl<desktop_device_connection::IDesktopChannelConnection> {
 public:
  // The wrapper takes a reference on the inner connection and its destructor gives it back, so the
  // inner one outlives the wrapper. nth counts only requests that start with command.
  ChannelLostAfterRequest(desktop_device_connection::IDesktopChannelConnection* inner, uint8_t command, int nth)
      : inner_(inner), command_(command), left_(nth) {
    inner_->AddRef();
  }
  ~ChannelLostAfterRequest() override { inner_->Release(); }

  void disconnect() override { inner_->disconnect(); }
  int32_t send(uint8_t id, const void* bytes, uint32_t length) override {
    if (lost_) return kLost;
    const int32_t rc = inner_->send(id, bytes, length);
    // The n-th request still reaches the device and returns its real code; only what follows
    // fails, beginning with the reply. With nth 2, left_ goes from 2 to 1 to 0 and the channel is
    // lost. The length test comes first because an empty packet has no command byte to read.
    if (length != 0 && static_cast<const uint8_t*>(bytes)[0] == command_ && --left_ == 0) lost_ = true;
    return rc;
  }
  int32_t recv(desktop_device_connection::IDesktopChannelPacket** packet) override {
    return lost_ ? kLost : inner_->recv(packet);
  }
  int32_t send_reply(uint32_t value) override { return lost_ ? kLost : inner_->send_reply(value); }
  // The four queries from here on answer even after the loss; only exchanges and is_connected show
  // that the channel is gone.
  int32_t get_core_app_version(uint16_t* version) override { return inner_->get_core_app_version(version); }
  int32_t get_protocol_id(const char* name, uint8_t* id) override { return inner_->get_protocol_id(name, id); }
  int32_t get_max_packet_size(uint32_t* size) override { return inner_->get_max_packet_size(size); }
  int32_t get_device(desktop_device_connection::IDevice** device) override { return inner_->get_device(device); }
  bool is_connected() override { return !lost_ && inner_->is_connected(); }

 private:
  // What the wrapper's exchanges return once the channel is lost. The loader does not hand it on
  // as it is: its caller gets 8.
  static constexpr int32_t kLost = 12;
  desktop_device_connection::IDesktopChannelConnection* inner_;
  uint8_t command_;
  int left_;
  bool lost_ = false;
};

class DatabaseLoaderTest : public DatabaseDeviceFixture {
 protected:
  // Tasks (3 records), Memos - all (1), Calendar (2).
  void Start(const std::string& settings = "") {
    // The number given to WriteDatabase is the id the device reports, which is why the tests
    // expect Tasks as #3. Record 0x32 has no field at all, so reads and copies also meet an empty
    // record.
    Connect([&](const std::string& name) {
      backup_test::WriteDatabase(name, 3,
                                 "name = Tasks\n"
                                 "record handle=1 uid=0x11 version=1 1:\"a\"\n"
                                 "record handle=2 uid=0x12 version=1 1:\"b\"\n"
                                 "record handle=3 uid=0x13 version=1 1:\"c\"\n");
      backup_test::WriteDatabase(name, 4, "name = Memos - all\nrecord handle=1 uid=0x21 version=1 1:\"x\"\n");
      backup_test::WriteDatabase(name, 5,
                                 "name = Calendar\n"
                                 "record handle=1 uid=0x31 version=2 2:\"d\"\n"
                                     "record handle=2 uid=0x32 version=2\n");
      if (!settings.empty()) backup_test::WriteSettings(name, settings);
    });
    ASSERT_TRUE(create_device_database_loader_on_connection(connection.get(), &notify, &loader));
    ASSERT_TRUE(loader);
  }
  // The list of requests grows over the whole test. Take its size before a call and pass it here
  // to see only what that call sent.
  std::vector<Bytes> Since(size_t from) {
    auto all = Requests();
    return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  // Gives the first byte of each request as two hex digits and a space. The space keeps a search
  // for "4B" from matching across two neighbouring commands. An empty request shows as 00.
  std::string Commands(const std::vector<Bytes>& requests) {
    std::string out;
    char hex[4];
    for (const Bytes& r : requests) {
      std::snprintf(hex, sizeof hex, "%02X", r.empty() ? 0 : r[0]);
      out += std::string(hex) + " ";
    }
    return out;
  }
  managed_object_ptr<managed_objects::IListString> Names(std::initializer_list<const char*> names) {
    managed_object_ptr<managed_objects::IListString> list;
    CreateListString(&list);
    for (const char* n : names) list->AddNarrow(n);
    return list;
  }
  // Writes each database as name#id=count and a space, in collection order, so a comparison checks
  // the order as well as the content.
  static std::string Describe(IDeviceDatabases* all) {
    std::string out;
    for (uint32_t i = 0; i < all->get_count(); ++i) {
      managed_object_ptr<IDeviceDatabase> db;
      all->get_database(i, &db);
      out += std::string(db->get_name()) + "#" + std::to_string(db->get_id()) + "=" + std::to_string(db->get_record_count()) + " ";
    }
    return out;
  }

  // Declared before loader so that it is destroyed after it; the loader is created with its
  // address.
  GoOn notify;
  managed_object_ptr<IDeviceDatabaseLoader> loader;
};

TEST_F(DatabaseLoaderTest, ReadsEveryDatabaseWithTheExpectedRequests) {
  Start("encodings = 1 0\n");
  managed_object_ptr<IDeviceDatabases> all;
  ASSERT_EQ(loader->get_device_databases(&all), 0);
  EXPECT_EQ(Describe(all.get()), "Tasks#3=3 Memos - all#4=1 Calendar#5=2 ");
  const std::vector<Bytes> requests = Requests();
  // Guards the fixed positions below. With exactly six requests the middle part is an empty range,
  // not an invalid one.
  ASSERT_GE(requests.size(), 6u);
  EXPECT_EQ(requests[0], Bytes{0x56});
  EXPECT_EQ(requests[1], Bytes{0x57});
  // After the command comes a count of two, then codes 0 and 1. The device answers with two codes
  // here, so no second 0x47 follows; compare the test with a single code.
  EXPECT_EQ(requests[2], (Bytes{0x47, 0x02, 0x00, 0x00, 0x01}));
  EXPECT_EQ(requests[3], Bytes{0x4A});
  EXPECT_EQ(requests[4], (Bytes{0x4B, 0x00, 0x00}));
  // The read is bracketed by 0x4B: once with 0 before the databases and once with 1 after the
  // last.
  EXPECT_EQ(requests.back(), (Bytes{0x4B, 0x01, 0x00}));
  // One probe, then one read per database.
  const std::string middle = Commands(std::vector<Bytes>(requests.begin() + 5, requests.end() - 1));
  EXPECT_EQ(middle, "49 4F 4F 4F ");

  // Records as the device holds them; the agreed list kept, not yet in use.
  managed_object_ptr<IDeviceDatabase> calendar;
  // The lower case name finds "Calendar": the lookup ignores case.
  ASSERT_TRUE(all->find_by_name("calendar", &calendar));
  managed_object_ptr<IDatabaseRecords> records;
  calendar->get_records(&records);
  EXPECT_EQ(records->begin().current()->unique_id, 0x31u);
  EXPECT_EQ(records->begin().current()->version, 2);
  EXPECT_FALSE(calendar->get_encodings(nullptr));
}

TEST_F(DatabaseLoaderTest, EncodingAnswerOfOneCodeIsOfferedBack) {
  Start("encodings = 1\n");
  managed_object_ptr<IDeviceDatabases> all;
  ASSERT_EQ(loader->get_device_databases(&all), 0);
  std::vector<Bytes> encodings;
  for (const Bytes& r : Requests())
    if (!r.empty() && r[0] == 0x47) encodings.push_back(r);
  ASSERT_EQ(encodings.size(), 2u);
  // The device named only code 1, so the loader asks again with a count of one and that code
  // alone.
  EXPECT_EQ(encodings[1], (Bytes{0x47, 0x01, 0x00, 0x01}));
  managed_object_ptr<IDeviceDatabase> tasks;
  all->get_database(0, &tasks);
  // The agreed list is given out only after this call; without it get_encodings returns false, as
  // the test above checks.
  tasks->set_encoded(true);
  DatabaseEncodingList list;
  ASSERT_TRUE(tasks->get_encodings(&list));
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.codes[0], 1);
}

TEST_F(DatabaseLoaderTest, NameListsResolveWithTheAllSuffix) {
  Start();
  // A null read marks a case that must fail: no collection is handed out and no 0x4B is sent.
  struct Case {
    std::initializer_list<const char*> names;
    int32_t result;
    const char* read;
  } cases[] = {
      // The shorter twin is dropped before it is looked up.
      {{"Memos", "Memos - all"}, 0, "Memos - all#4=1 "},
      {{"MEMOS - ALL"}, 0, "Memos - all#4=1 "},
      {{"calendar", "tasks"}, 0, "Calendar#5=2 Tasks#3=3 "},
      {{"Tasks", "Notes"}, 10, nullptr},
  };
  for (const Case& c : cases) {
    // Taken anew in each round because earlier cases have already left 0x4B requests in the list.
    const size_t before = Requests().size();
    IDeviceDatabases* out = nullptr;
    auto names = Names(c.names);
    EXPECT_EQ(loader->get_device_databases(names.get(), &out, nullptr, 0, nullptr), c.result);
    managed_object_ptr<IDeviceDatabases> held(out);
    if (c.read) {
      ASSERT_TRUE(out);
      EXPECT_EQ(Describe(out), c.read);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(Commands(Since(before)).find("4B"), std::string::npos) << "nothing read";
    }
  }
}

TEST_F(DatabaseLoaderTest, FailedDatabaseIsLeftOutAndCounted) {
  Start();
  // Makes the 0x4F request for database 4 answer status 2. The fault is used up by one match, so
  // the second half of the test has to add it again.
  AddFault("QORDESKTOPCHANNEL db-status 0x4F 4 2");
  IDeviceDatabases* out = nullptr;
  IDatabaseResults* results = nullptr;
  // The call still returns 0: the notify was told 6 for this database and chose to go on. The
  // failure shows only in the results.
  EXPECT_EQ(loader->get_device_databases(nullptr, &out, nullptr, 0, &results), 0);
  managed_object_ptr<IDeviceDatabases> all(out);
  managed_object_ptr<IDatabaseResults> held(results);
  ASSERT_TRUE(all);
  EXPECT_EQ(Describe(all.get()), "Tasks#3=3 Calendar#5=2 ");
  EXPECT_TRUE(results->had_errors());
  DatabaseResult r;
  bool found = false;
  for (uint32_t i = 0; results->get_result(i, r); ++i)
    if (std::string(r.name) == "Memos - all") {
      found = true;
      EXPECT_EQ(r.failed, 1);
      EXPECT_EQ(r.succeeded, 0);
    }
  EXPECT_TRUE(found);
  EXPECT_NE(std::find(notify.seen.begin(), notify.seen.end(), "Memos - all:6"), notify.seen.end());

  // Stopped by the notify: the databases before it are kept.
  AddFault("QORDESKTOPCHANNEL db-status 0x4F 4 2");
  notify.answer = false;
  notify.seen.clear();
  IDeviceDatabases* second = nullptr;
  // A stopped read returns an error and still hands out a collection, so the caller has to take
  // hold of it in this case too. It is empty here because the stop came during Tasks, the first
  // database.
  EXPECT_NE(loader->get_device_databases(nullptr, &second, nullptr, 0, nullptr), 0);
  managed_object_ptr<IDeviceDatabases> kept(second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get_count(), 0u) << "the notify stopped at the first record";
}

TEST_F(DatabaseLoaderTest, ALostChannelEndsTheReadKeepingTheDatabasesBefore) {
  Start();
  // Gone once the second database's records are asked for; the notify
  // would go on, but a lost channel ends the loop without asking it.
  managed_object_ptr<ChannelLostAfterRequest> lost(new ChannelLostAfterRequest(connection.get(), 0x4F, 2));
  managed_object_ptr<IDeviceDatabaseLoader> cut;
  ASSERT_TRUE(create_device_database_loader_on_connection(lost.get(), &notify, &cut));
  IDeviceDatabases* out = nullptr;
  IDatabaseResults* results = nullptr;
  EXPECT_EQ(cut->get_device_databases(nullptr, &out, nullptr, 0, &results), 8);
  managed_object_ptr<IDeviceDatabases> all(out);
  managed_object_ptr<IDatabaseResults> held(results);
  ASSERT_TRUE(all);
  EXPECT_EQ(Describe(all.get()), "Tasks#3=3 ");
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->had_errors());
  DatabaseResult r;
  bool found = false;
  for (uint32_t i = 0; results->get_result(i, r); ++i) {
    EXPECT_STRNE(r.name, "Calendar") << "the loop went on";
    if (std::string(r.name) == "Memos - all") {
      found = true;
      EXPECT_EQ(r.failed, 1);
    }
  }
  EXPECT_TRUE(found);
  // The 8 goes to the caller alone. Had the notify been asked, its go-on answer could have led the
  // loop to Calendar.
  for (const std::string& seen : notify.seen) EXPECT_EQ(seen.find(":8"), std::string::npos) << seen;
  // Calendar was never asked for.
  const std::string commands = Commands(Requests());
  // The text from the first 4F to the end must be just the two reads. Not even a closing 0x4B can
  // show up, since the wrapper no longer passes requests on.
  EXPECT_EQ(commands.substr(commands.find("4F ")), "4F 4F ");
}

// Every database as the simulator keeps it: names, then each record's id,
// version and fields.
std::string Flatten(std::vector<devsim::SimDatabase> databases) {
  std::sort(databases.begin(), databases.end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::string out;
  for (const devsim::SimDatabase& d : databases) {
    out += d.name + ":";
    for (const devsim::SimRecord& r : d.records) {
      out += " " + std::to_string(r.uid) + "/" + std::to_string(r.version);
      for (const devsim::SimField& f : r.fields) out += "," + std::to_string(f.type) + "=" + devsim::FormatFieldValue(f.bytes);
    }
    out += "\n";
  }
  return out;
}

TEST_F(DatabaseLoaderTest, SavedBackupImportsIntoAnotherDevice) {
  Start();
  managed_object_ptr<IDeviceDatabases> all;
  ASSERT_EQ(loader->get_device_databases(&all), 0);
  managed_object_ptr<IDeviceDatabaseSerialize> serialize;
  create_device_database_serialize(&serialize);
  const std::string file = std::string(getenv("LOADER_HOME")) + "/device.backup";
  // The null password makes a plain backup, the kind the simulator's importer reads.
  ASSERT_EQ(serialize->save_database(file.c_str(), all.get(), nullptr), 0);

  // The simulator's own reader of plain backups, into a device of its own.
  std::string error;
  ASSERT_TRUE(devsim::CreateDeviceFolder("copy", devsim_test::Identity(0x4777), devsim::DeviceMode::Os, {}, &error))
      << error;
  std::ostringstream out, err;
  ASSERT_EQ(devsim::RunDatabaseCommand({"copy", "import", file}, out, err), 0) << err.str();
  const std::string original = Flatten(devsim::ReadSimDatabases(sim->Name()));
  EXPECT_EQ(Flatten(devsim::ReadSimDatabases("copy")), original);
  // Two empty devices would also compare equal, so this checks that the original holds real
  // content: uids 0x31 and 0x32 appear as 49 and 50, the second without a field.
  EXPECT_NE(original.find("Calendar: 49/2,2=\"d\" 50/2"), std::string::npos) << original;
  std::filesystem::remove_all(devsim::DeviceFolderPath("copy"));
}

TEST_F(DatabaseLoaderTest, OneNamedDatabase) {
  Start();
  IDeviceDatabase* out = nullptr;
  // A single name also matches without regard to case. An unknown name gives an error and leaves
  // the out pointer null.
  ASSERT_EQ(loader->get_device_database("calendar", &out, nullptr, 0, nullptr), 0);
  managed_object_ptr<IDeviceDatabase> db(out);
  EXPECT_EQ(db->get_id(), 5);
  EXPECT_EQ(db->get_record_count(), 2u);
  IDeviceDatabase* none = nullptr;
  EXPECT_NE(loader->get_device_database("Notes", &none, nullptr, 0, nullptr), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DatabaseLoaderTest, RestoreInPriorityOrderSkippingReadOnly) {
  Connect([&](const std::string& name) {
    // The ids run against the restore order on purpose, so that order cannot come from the
    // device's numbering. Tasks has flag 1, which makes it read-only.
    backup_test::WriteDatabase(name, 3, "name = Messages\n");
    backup_test::WriteDatabase(name, 4, "name = Service Book\n");
    backup_test::WriteDatabase(name, 5, "name = Calendar\nrecord handle=1 uid=0x31 version=2\n");
    backup_test::WriteDatabase(name, 6, "name = Address Book\n");
    backup_test::WriteDatabase(name, 7, "name = Tasks\nflags = 1\nrecord handle=1 uid=0x41 version=1\n");
  });
  ASSERT_TRUE(create_device_database_loader_on_connection(connection.get(), &notify, &loader));
  managed_object_ptr<IDeviceDatabases> source;
  create_device_databases(&source);
  // The source lists them in yet another order and without ids. Notes does not exist on the
  // device, so it is passed over without an entry in the results.
  for (const char* name : {"Messages", "Address Book", "Calendar", "Service Book", "Tasks", "Notes"}) {
    managed_object_ptr<IDeviceDatabase> db(new DeviceDatabaseImpl(name, -1));
    auto* r = new DatabaseRecord();
    r->version = 1;
    r->add_field(1, "z", 1, false);
    db->add_record(r);
    source->add_database(db.get());
  }
  const size_t before = Requests().size();
  managed_object_ptr<IDatabaseResults> results;
  ASSERT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 0);
  std::string order;
  for (const Bytes& r : Since(before))
    if (r.size() > 1 && (r[0] == 0x43 || r[0] == 0x41)) order += std::string(r[0] == 0x43 ? "C" : "A") + std::to_string(r[1]) + " ";
  EXPECT_EQ(order, "C6 A6 C5 A5 C4 A4 C3 A3 ") << "Address Book, Calendar, Service Book, Messages; Tasks untouched";
  EXPECT_FALSE(results->had_errors());
  EXPECT_EQ(results->get_count(), 4u);

  // A record the device refuses with status 2 fails alone; status 4 ends it.
  AddFault("QORDESKTOPCHANNEL db-status 0x41 2");
  results.reset();
  ASSERT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 0);
  EXPECT_TRUE(results->had_errors());
  DatabaseResult r;
  ASSERT_TRUE(results->get_result(0, r));
  EXPECT_STREQ(r.name, "Address Book");
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.succeeded, 0);
  ASSERT_TRUE(results->get_result(1, r));
  EXPECT_EQ(r.succeeded, 1);

  // Status 4 on the very first record ends the restore with 6, and not even Address Book gets an
  // entry in the results.
  AddFault("QORDESKTOPCHANNEL db-status 0x41 4");
  results.reset();
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 6);
  EXPECT_EQ(results->get_count(), 0u);

  // A database whose codes the device does not take is skipped with 11.
  DatabaseEncodingList five;
  five.codes[0] = 5;
  five.count = 1;
  managed_object_ptr<IDeviceDatabase> calendar;
  source->find_by_name("Calendar", &calendar);
  // Setting the list also puts the codes in use, so Calendar is now offered with code 5. It is
  // skipped before its records are sent and leaves no entry, hence three results instead of four.
  calendar->set_encodings(five);
  notify.seen.clear();
  results.reset();
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 0);
  EXPECT_NE(std::find(notify.seen.begin(), notify.seen.end(), "Calendar:11"), notify.seen.end());
  EXPECT_EQ(results->get_count(), 3u);

  // A notify that says stop ends the restore with 9.
  calendar->set_encoded(false);
  notify.answer = false;
  results.reset();
  EXPECT_EQ(loader->set_device_database_system(source.get(), nullptr, 0, &results), 9);
  EXPECT_EQ(results->get_count(), 1u);
}

}  // namespace
