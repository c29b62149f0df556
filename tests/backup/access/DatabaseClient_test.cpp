// The client's rules: lookups, the probe, gates of its own, failures of the
// channel and of the answers, and the bounds on what it waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "backup/records/RecordDataDump.h"
#include "backup/support/DatabaseDeviceFixture.h"
#include "backup/support/FailingConnection.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"

namespace {

using backup_test::DatabaseDeviceFixture;
using backup_test::FailingConnection;
using Bytes = std::vector<uint8_t>;

// OnEntry is a plain function and writes through this pointer, so a test must point it at its own
// vector before it passes OnEntry on.
std::vector<DatabaseSummaryEntry>* g_entries = nullptr;
void OnEntry(const DatabaseSummaryEntry* e, uint32_t) { g_entries->push_back(*e); }
// Nothing in the fixture resets this count; a test that checks it sets it to 0 first.
int g_records = 0;
bool CountRecord(DatabaseRecord*, uint32_t, int32_t) {
  ++g_records;
  return true;
}

// Sets up three databases made for lookups: 3 and 4 share the name Messages and differ in tags 2
// and 3, and 5 is a read-only Calendar without those tags. Only database 3 has records, with
// handles 5 and 6.
class DatabaseClientTest : public DatabaseDeviceFixture {
 protected:
  void Start(const std::string& settings = "") {
    Connect([&](const std::string& name) {
      backup_test::WriteDatabase(name, 3,
                                 "name = Messages\ntag 2 = \"Work\"\ntag 3 = \"Acct1\"\n"
                                 "record handle=5 uid=0x5 version=1 state=3 1:\"a\"\n"
                                 "record handle=6 uid=0x6 version=1 1:\"b\"\n");
      backup_test::WriteDatabase(name, 4, "name = Messages\ntag 2 = \"Home\"\ntag 3 = \"acct2\"\n");
      backup_test::WriteDatabase(name, 5, "name = Calendar\nflags = 1\n");
      if (!settings.empty()) backup_test::WriteSettings(name, settings);
    });
    Open();
  }
  // Replaces the answer to the next request with this command; the bytes are written to the fault
  // line in decimal.
  void Answer(uint8_t command, const Bytes& bytes) {
    std::string line = "QORDESKTOPCHANNEL db-answer " + std::to_string(command);
    for (uint8_t b : bytes) line += " " + std::to_string(b);
    AddFault(line);
  }
  std::vector<uint8_t> Commands() {
    std::vector<uint8_t> commands;
    // The first byte of a request is its command. An empty request is listed as 0, so positions
    // still match those in Requests().
    for (const Bytes& r : Requests()) commands.push_back(r.empty() ? 0 : r[0]);
    return commands;
  }
  // Access through a wrapper whose n-th call of the operation fails.
  void OpenFailing(const std::string& operation, int nth, int32_t code) {
    // The old access object goes first, because it may still be working through the wrapper that
    // is replaced next. The new wrapper uses the same live connection and counts its calls from 1
    // again.
    access.reset();
    failing = managed_object_ptr<desktop_device_connection::IDesktopChannelConnection>(
        new FailingConnection(connection.get(), operation, nth, code));
    ASSERT_TRUE(create_device_database_access(failing.get(), nullptr, &access));
  }
  // Taken down from the outside in: the access uses the wrapper and the wrapper uses the fixture's
  // connection, so the base class may close that connection only at the end.
  void TearDown() override {
    access.reset();
    failing.reset();
    DatabaseDeviceFixture::TearDown();
  }
  managed_object_ptr<desktop_device_connection::IDesktopChannelConnection> failing;
};

TEST_F(DatabaseClientTest, NameLookups) {
  Start();
  backup_test::LevelSevenLog log;
  uint16_t id = 0;
  // An unknown name is not an error. The call returns 0 and the id becomes 0xFFFF, which the
  // DatabaseInfo form shows as -1.
  EXPECT_EQ(access->get_database_id("Nope", &id), 0);
  EXPECT_EQ(id, 0xFFFF);
  ASSERT_EQ(access->get_database_id("messages", &id), 0);
  EXPECT_EQ(id, 3);
  log.Stop();
  EXPECT_EQ(log.LevelOf("[DeviceDatabaseAccessImpl::get_database_id] Database \"Nope\" not found."), 3);
  EXPECT_EQ(log.LevelOf("[DeviceDatabaseAccessImpl::get_database_id] Enter"), 6);

  struct Case {
    const char* name;
    const char* second;
    const char* third;
    int16_t id;
  };
  // A null tag matches anything, so the bare name finds 3, the first of the two. "work" belongs to
  // 3 and "acct2" to 4, so the pair matches neither. Calendar has no tags and is found whatever
  // tags are asked for.
  const Case cases[] = {
      {"MESSAGES", nullptr, nullptr, 3}, {"messages", "HOME", nullptr, 4}, {"messages", nullptr, "ACCT2", 4},
      {"messages", "work", "acct2", -1}, {"Calendar", "any", "thing", 5}, {"Tasks", nullptr, nullptr, -1},
  };
  for (const Case& c : cases) {
    DatabaseInfo info;
    // A value no database has, so that a miss must actively write -1 to pass.
    info.id = 77;
    ASSERT_EQ(access->get_multi_source_database(c.name, c.second, c.third, info), 0);
    EXPECT_EQ(info.id, c.id) << c.name << " " << (c.second ? c.second : "") << " " << (c.third ? c.third : "");
  }
  // The plain list was loaded: the multi-source lookups used it. A
  // multi-source summary replaces it, and lookups then use that one.
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  ASSERT_EQ(access->get_multi_source_databases_summary(&summary), 0);
  EXPECT_EQ(summary->get_count(), 3u);
  EXPECT_EQ(summary->get_total_record_count(), 2u);
  // Together with the last check this shows that the lookup was served from memory: the count does
  // not move and 0x51, the multi-source request, is still the latest.
  const size_t before = Requests().size();
  ASSERT_EQ(access->get_database_id("Calendar", &id), 0);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(Requests().size(), before);
  EXPECT_EQ(Commands().back(), 0x51);
}

// The flag lets a caller make several reads with one probe: false is probed and set to true, true
// skips the probe, and null probes on each call.
TEST_F(DatabaseClientTest, ProbeFlag) {
  Start();
  g_records = 0;
  bool probed = false;
  ASSERT_EQ(access->get_records(3, CountRecord, 0, nullptr, 0, &probed), 0);
  EXPECT_TRUE(probed);
  ASSERT_EQ(access->get_records(3, CountRecord, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(access->get_records(3, CountRecord, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(access->get_records(3, CountRecord, 0, nullptr, 0, nullptr), 0);
  // Four reads of two records each.
  EXPECT_EQ(g_records, 8);
  // The first read sends the probe, both version questions and the read. The second sends the read
  // alone, and the two null-flag reads send a probe and a read each.
  EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x49, 0x56, 0x57, 0x4F, 0x4F, 0x49, 0x4F, 0x49, 0x4F}));
}

TEST_F(DatabaseClientTest, ProbeFailureStopsSummaryAndClean) {
  Start();
  struct Case {
    const char* name;
    std::function<int32_t()> operation;
  };
  const Case cases[] = {
      {"summarize", [&] { return access->summarize(3, nullptr, 0, nullptr, 0, nullptr); }},
      {"clean", [&] { return access->clean_database(3, nullptr, 0, nullptr); }},
      {"summarize_ex", [&] { return access->summarize_ex(3, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }},
      {"records", [&] { return access->get_records(3, CountRecord, 0, nullptr, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    // A fresh wrapper for each case makes the failing first send fall on that case's probe.
    OpenFailing("send", 1, 15);
    EXPECT_EQ(c.operation(), 8) << c.name;
  }
  // Secure data keeps its rule: a failed probe skips it with 0.
  OpenFailing("send", 1, 15);
  // Must be false; with true there would be no probe to fail.
  bool probed = false;
  EXPECT_EQ(access->enable_secure_data(0, nullptr, 0, &probed), 0);
  EXPECT_TRUE(Requests().empty()) << "no 0x53, 0x43 or 0x58 reached the device";
}

// Entries go to the function if one is passed and otherwise to the notify, and the caller's value
// travels along unchanged.
TEST_F(DatabaseClientTest, SummariesGoToTheFunctionOrTheNotify) {
  Start("summary-entries = 1\n");
  std::vector<DatabaseSummaryEntry> entries;
  g_entries = &entries;
  bool probed = true;
  ASSERT_EQ(access->summarize(3, OnEntry, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].handle, 5);
  EXPECT_EQ(entries[0].state, 3u);
  EXPECT_EQ(entries[1].unique_id, 6u);
  struct Notify : IDeviceDatabaseAccessNotify {
    // Adding the value to the handle checks both at once: 5 and 6 with the value 100 give 105 and
    // 106.
    void on_summary_entry(const DatabaseSummaryEntry* e, uint32_t value) override { handles.push_back(e->handle + value); }
    bool on_record(DatabaseRecord*, uint32_t, int32_t) override { return true; }
    std::vector<int> handles;
  } notify;
  access->set_notify(&notify);
  ASSERT_EQ(access->summarize_ex(3, nullptr, 0, 100, nullptr, 0, &probed), 0);
  EXPECT_EQ(notify.handles, (std::vector<int>{105, 106}));
  // A cut entry is logged; the entries before it stay handed over.
  backup_test::LevelSevenLog log;
  // Six bytes of header, one whole entry of 12 bytes and then 2 bytes of a second. Those 2 are the
  // remaining length named in the log line, and the call still returns 0.
  Answer(0x53, {0x53, 0x01, 0x02, 0x00, 0x00, 0x00, 1, 9, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
  entries.clear();
  EXPECT_EQ(access->summarize(3, OnEntry, 0, nullptr, 0, &probed), 0);
  EXPECT_EQ(entries.size(), 1u);
  log.Stop();
  EXPECT_TRUE(log.Has("[DeviceDatabaseAccessImpl::_parse_summarize] Invalid format. Length Remaining: 2 SummarySize: 12"));
}

// A poke starts a record read to make a protected device react, and stops it early. It returns 0
// even though its own read ends in a cancel.
TEST_F(DatabaseClientTest, PokeCancelsAtTheFirstRecordWhenProtected) {
  for (const char* protection : {"0", "1"}) {
    SCOPED_TRACE(protection);
    Start(std::string("protection = ") + protection + "\n");
    EXPECT_EQ(access->poke_database(3, nullptr, 0, nullptr), 0);
    bool probed = true;
    EXPECT_EQ(access->poke_database(3, nullptr, 0, &probed), 0);
    if (protection[0] == '0') {
      // Without protection the two pokes together send a single probe and no read.
      EXPECT_EQ(Commands(), std::vector<uint8_t>{0x49});
      EXPECT_EQ(Replies(), std::vector<uint32_t>{0});
    } else {
      EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x49, 0x56, 0x57, 0x4F}));
      // Zeros for the probe, the two version answers and the first record, then 9 on the second
      // record, which is the first reply that can carry the cancel.
      EXPECT_EQ(Replies(), (std::vector<uint32_t>{0, 0, 0, 0, 9}));
    }
    // Requests and replies add up over a connection, so the second pass needs a new fixture. The
    // closing SetUp leaves one for the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

TEST_F(DatabaseClientTest, DeviceStatusesOfSingleOperations) {
  // The second number is the free memory, 26 bytes, which the sizes of the records below are
  // chosen around.
  Start("memory = 100 26\n");
  DatabaseRecord out;
  // The record starts with a field so that the failed read can be seen to empty it.
  out.add_field(1, "x", 1, false);
  EXPECT_EQ(access->get_record(3, 99, out), 6);
  EXPECT_EQ(out.field_count(), 0);
  EXPECT_EQ(access->get_last_device_status(), 4);

  DatabaseRecord big;
  big.add_field(1, "abc", 3, false);  // 22 + 7 bytes: more than 26 free
  EXPECT_EQ(access->add_record(3, &big), 6);
  EXPECT_EQ(access->get_last_device_status(), 2);
  const size_t before = Requests().size();
  // A null record is turned down with 4 before anything is sent, as the unchanged request count
  // shows.
  EXPECT_EQ(access->add_record(3, nullptr), 4);
  EXPECT_EQ(Requests().size(), before);

  DatabaseRecord small;
  uint32_t handle = 0;
  // A record without fields costs 22 bytes, so 26 - 22 = 4 remain. The new handle is 7, the next
  // after 5 and 6, and deleting the record gives the 22 bytes back.
  ASSERT_EQ(access->add_record_ex(3, &small, &handle), 0);
  EXPECT_EQ(handle, 7u);
  EXPECT_EQ(devsim::DatabaseFreeMemory(*sim), 4u);
  EXPECT_EQ(access->add_record(5, &small), 6) << "read-only";
  EXPECT_EQ(access->get_last_device_status(), 3);
  ASSERT_EQ(access->delete_record(3, 7), 0);
  EXPECT_EQ(devsim::DatabaseFreeMemory(*sim), 26u);
  // The record is already gone, and the device reports this as a failure rather than ignoring it.
  EXPECT_EQ(access->delete_record(3, 7), 6);
  const uint8_t block[10] = {1, 2, 3, 4, 5, 6, 0xE8, 0x07, 0x82, 0};
  uint8_t read[10] = {};
  ASSERT_EQ(access->set_device_date_time(block, 0x81, 0x55), 0);
  ASSERT_EQ(access->get_device_date_time(read), 0);
  // All ten bytes must come back as they were set, which also shows that this clock does not run
  // on between the two calls.
  EXPECT_EQ(Bytes(read, read + 10), Bytes(block, block + 10));
  ASSERT_EQ(access->backup_restore_command(0), 0);
  ASSERT_EQ(access->backup_restore_command(1), 0);
  const auto events = devsim::ReadEvents(sim->Name());
  EXPECT_EQ(std::count(events.begin(), events.end(), "database backup/restore start"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "database backup/restore stop"), 1);
  ASSERT_EQ(access->clear_dirty_flags(3), 0);
  ASSERT_EQ(access->clean_database(3, nullptr, 0, nullptr), 0);
  // Starts away from 0 so that the zero below must have been written by the call.
  uint32_t count = 9;
  ASSERT_EQ(access->get_num_records(3, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(DatabaseClientTest, DatabaseFileThatDoesNotParseIsLeftOut) {
  Start();
  // Both files are added after the device is connected, so the simulator must be reading the
  // folder when the list is asked for. Each bad file is left out with an event giving the reason,
  // and the three good databases are still listed.
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DatabasesFolder(sim->Name()) / "9.db", "name = Bad\nrecord 1:zz\n"));
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DatabasesFolder(sim->Name()) / "x.db", "name = Odd\n"));
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  ASSERT_EQ(access->get_databases_summary(&summary), 0);
  EXPECT_EQ(summary->get_count(), 3u);
  const auto events = devsim::ReadEvents(sim->Name());
  EXPECT_NE(std::find(events.begin(), events.end(), "database file left out: 9.db line 2: bad hex value \"zz\""),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "database file left out: x.db: not a database id"), events.end());
}

// Each damaged answer has to give 3, log its own line at level 1 and leave the channel usable for
// the next request.
TEST_F(DatabaseClientTest, WrongAnswersAndCutLayouts) {
  Start();
  bool probed = true;
  struct Case {
    const char* name;
    uint8_t command;
    Bytes answer;
    std::function<int32_t()> operation;
    const char* line;
  };
  DatabaseRecord out;
  uint16_t id = 0;
  // The sizes in the log lines count what is really there: 44 01 02 leaves 2 bytes after the code.
  // The extended record announces a ten-byte header and brings 2 bytes. The list tag case has its
  // full 13-byte header, then a field that claims 5 bytes and holds just "a".
  const Case cases[] = {
      {"answer code", 0x50, {0x99, 1, 2, 3}, [&] { return access->get_record(3, 5, out); },
       "[DeviceDatabaseAccessImpl::get_record] invalid response. CMD: 99"},
      {"short record", 0x50, {0x44, 1, 2}, [&] { return access->get_record(3, 5, out); },
       "[DeviceDatabaseAccessImpl::_parse_record_data] Invalid record size. size: 2"},
      {"short extended record", 0x50, {0x4F, 1, 0x0A, 0x00, 1, 2}, [&] { return access->get_record(3, 5, out); },
       "[DeviceDatabaseAccessImpl::_parse_record_data] [Ex] Invalid record size. size: 2"},
      {"list header", 0x4A, {0x4A, 0x01, 0x00, 0x01}, [&] { return access->get_database_id("Messages", &id); },
       "[DeviceDatabaseAccessImpl::_parse_database_names] Format error. Extended Header"},
      {"list entry", 0x4A, {0x4A, 0x01, 0x00, 0x01, 0x0D, 0x00, 3, 0, 1, 0},
       [&] { return access->get_database_id("Messages", &id); },
       "[DeviceDatabaseAccessImpl::_parse_database_names] Format error. Header Information"},
      {"list tag", 0x4A, {0x4A, 0x01, 0x00, 0x01, 0x0D, 0x00, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 1, 'a'},
       [&] { return access->get_database_id("Messages", &id); },
       "[DeviceDatabaseAccessImpl::_parse_database_names] Format error. Get Tag."},
      {"probe", 0x49, {0x49, 0x05, 0x00, 0x04, 0, 0, 0, 0}, [&] { return access->get_records(3, CountRecord, 0, nullptr, 0, nullptr); },
       "[DeviceDatabaseAccessImpl::_cp_check] _recv illegal data. Error: 3"},
      {"summary code", 0x53, {0x73, 0x10, 0x01}, [&] { return access->summarize(3, nullptr, 0, nullptr, 0, &probed); },
       "[DeviceDatabaseAccessImpl::_summarize] invalid response. CMD: 73"},
      {"add with answer", 0x45, {0x55, 1, 0}, [&] {
         DatabaseRecord r;
         uint32_t v = 0;
         return access->add_record_ex(3, &r, &v);
       },
       "[DeviceDatabaseAccessImpl::add_record_ex] invalid response. CMD: 55 Length: 3"},
  };
  for (const Case& c : cases) {
    backup_test::LevelSevenLog log;
    Answer(c.command, c.answer);
    EXPECT_EQ(c.operation(), 3) << c.name;
    log.Stop();
    EXPECT_EQ(log.LevelOf(c.line), 1) << c.name;
    sim->Faults().Clear();
    uint32_t count = 0;
    // An unread rest of the damaged exchange would be taken for this answer, so success here shows
    // that it was read to its end.
    EXPECT_EQ(access->get_num_records(3, &count), 0) << c.name << ": the exchange was drained";
  }
  // A failed list leaves it unloaded: the next lookup asks again.
  ASSERT_EQ(access->get_database_id("Messages", &id), 0);
  EXPECT_EQ(id, 3);
  // The loop ended with a record count, so 0x4A in last place can only come from the lookup above.
  EXPECT_EQ(Commands().back(), 0x4A);
}

// Whatever code the connection reports, the operation returns 8. The original code appears in the
// log in hexadecimal, 12 as C and 15 as F.
TEST_F(DatabaseClientTest, ChannelFailuresGiveEight) {
  Start();
  struct Case {
    const char* operation;
    int nth;
    int32_t code;
    const char* channelLine;
    const char* operationLine;
  };
  // Receive number 1 is the answer and number 2 the status that closes the exchange, so a failure
  // at either point counts as a failed operation.
  const Case cases[] = {
      {"send", 1, 12, "[DeviceDatabaseAccessImpl::_send] connection send failed. Error: C",
       "[DeviceDatabaseAccessImpl::get_num_records] _send failed. Error: 8"},
      {"recv", 1, 15, "[DeviceDatabaseAccessImpl::_recv_response] connection recv failed. Error: F",
       "[DeviceDatabaseAccessImpl::get_num_records] _recv_response failed. Error: 8"},
      {"send_reply", 1, 12, "[DeviceDatabaseAccessImpl::_recv_response] connection send reply failed. Error: C",
       "[DeviceDatabaseAccessImpl::get_num_records] _recv_response failed. Error: 8"},
      {"recv", 2, 15, "[DeviceDatabaseAccessImpl::_recv_response] connection recv failed. Error: F",
       "[DeviceDatabaseAccessImpl::get_num_records] _recv_response failed. Error: 8"},
  };
  for (const Case& c : cases) {
    // The operation and position come from the case, counted from the first call after this point.
    OpenFailing(c.operation, c.nth, c.code);
    backup_test::LevelSevenLog log;
    uint32_t count = 0;
    EXPECT_EQ(access->get_num_records(3, &count), 8) << c.operation;
    log.Stop();
    EXPECT_EQ(log.LevelOf(c.channelLine), 1) << c.operation;
    EXPECT_EQ(log.LevelOf(c.operationLine), 1) << c.operation;
  }
  access.reset();
  failing = managed_object_ptr<desktop_device_connection::IDesktopChannelConnection>(
      new FailingConnection(connection.get(), "get_protocol_id", 1, 15));
  IDeviceDatabaseAccess* none = nullptr;
  EXPECT_FALSE(create_device_database_access(failing.get(), nullptr, &none));
  // A failed creation leaves the caller's pointer null.
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(create_device_database_access(nullptr, nullptr, &none));
}

TEST_F(DatabaseClientTest, DeviceThatGoesAwayOrFallsSilent) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"close-after", [this] { AddFault("QORDESKTOPCHANNEL close-after 3"); }},
      {"detach", [this] { devsim::Simulator::Instance().Detach(sim); }},
      {"stall",
       [this] {
         // Shortens the wait for a packet to 50 milliseconds, so the test does not sit through the
         // normal one when the device stays silent.
         devsim::Controls().receiveWaitMs = 50;
         AddFault("QORDESKTOPCHANNEL stall");
       }},
      {"drop",
       [this] {
         devsim::Controls().receiveWaitMs = 50;
         // The version exchanges take packets 1 to 4 and the two records 5 and 6, which leaves 7
         // for the closing status. Without it the client cannot know that the read has ended, and
         // returns 8 even though the records came.
         AddFault("QORDESKTOPCHANNEL drop 7");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    int16_t v = 0;
    // The versions are known before the fault is set, so the failure falls within the record read.
    ASSERT_EQ(access->get_protocol_version_number(&v), 0);
    ASSERT_EQ(access->get_protocol_minor_version_number(&v), 0);
    c.fault();
    bool probed = true;
    g_records = 0;
    EXPECT_EQ(access->get_records(3, CountRecord, 0, nullptr, 0, &probed), 8);
    // A detached or closed device cannot serve the next case, so the whole fixture is built again.
    TearDown();
    SetUp();
  }
}

TEST_F(DatabaseClientTest, AnswerOverTheLimitIsCancelled) {
  Start();
  // The first record's answer is 4 + 10 + 2 + 1 + 1 = 18 bytes and so exceeds the limit. The
  // client gives it up with 3 and hands over no record.
  set_database_answer_limit(12);
  bool probed = true;
  g_records = 0;
  EXPECT_EQ(access->get_records(3, CountRecord, 0, nullptr, 0, &probed), 3);
  EXPECT_EQ(g_records, 0);
  DatabaseRecord out;
  EXPECT_EQ(access->get_record(3, 5, out), 3);
  // The limit is set by a free function, not on the access object, so it would stay at 12 for
  // later tests. The new value is 16777216 bytes.
  set_database_answer_limit(1u << 24);
  EXPECT_EQ(access->get_record(3, 5, out), 0) << "both exchanges were drained";
}

TEST_F(DatabaseClientTest, ProtocolNotOfferedAndScriptedReceivers) {
  Connect([](const std::string& name) {
    ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(name) / "desktop",
                                         "protocols = Service Book\n"
                                         "service-book-messages = 0102, \"ok\"\nservice-book-status = 0x21\n"));
  });
  IDeviceDatabaseAccess* none = nullptr;
  backup_test::LevelSevenLog log;
  EXPECT_FALSE(create_device_database_access(connection.get(), nullptr, &none));
  log.Stop();
  EXPECT_TRUE(log.Has("[DeviceDatabaseAccessImpl::_initialize] Database protocol not found"));
  // Starts at 9 because 0 is a real protocol id here: success must be read from the return value,
  // not from the id.
  uint8_t id = 9;
  ASSERT_EQ(connection->get_protocol_id("Device Options", &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(connection->get_protocol_id("No Such Protocol", &id), 15);
  ASSERT_EQ(connection->get_protocol_id("Service Book", &id), 0);
  ASSERT_NE(id, 0);
  const uint8_t request[] = {0x10, 0x20, 0x30};
  ASSERT_EQ(connection->send(id, request, 3), 0);
  std::vector<Bytes> messages;
  // Follows the channel's order by hand: each message is answered with a reply before the next
  // receive, and the status packet ends the exchange without one.
  for (;;) {
    managed_object_ptr<desktop_device_connection::IDesktopChannelPacket> packet;
    ASSERT_EQ(connection->recv(&packet), 0);
    if (packet->is_status()) {
      EXPECT_EQ(packet->status(), 0x21);
      break;
    }
    // The bytes are copied because the packet object goes out of scope at the end of this round.
    messages.emplace_back(packet->data(), packet->data() + packet->length());
    ASSERT_EQ(connection->send_reply(0), 0);
  }
  // The two entries in the settings come out as hex bytes and as quoted text: 0102 gives {1, 2}
  // and "ok" its two letters.
  EXPECT_EQ(messages, (std::vector<Bytes>{{1, 2}, {'o', 'k'}}));
  std::string kept;
  ASSERT_TRUE(devsim::ReadWholeFile(devsim::DeviceFolderPath(sim->Name()) / "received" / "service-book-1.bin", &kept));
  EXPECT_EQ(kept, "\x10\x20\x30");
}

TEST(RecordDataDump, ChunksAtTheDataTraceLevel) {
  // Exactly two chunks of 512 bytes, to show what happens at the border.
  Bytes data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  backup_test::LevelSevenLog log;
  dump_record_data("F", data.data(), 1024);
  log.Stop();
  std::vector<std::string> texts;
  for (const CapturedLine& l : log.Lines()) {
    EXPECT_EQ(l.level, 7);
    texts.push_back(backup_test::Narrow(l.text));
  }
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "[F] Begin record data. [512 byte chunks]");
  EXPECT_EQ(texts[1].substr(0, 12), "[1] 00010203");
  // A prefix of 4 characters and two hex digits for each of 512 bytes.
  EXPECT_EQ(texts[1].size(), 4u + 1024);
  EXPECT_EQ(texts[2].substr(0, 8), "[2] 0001");
  EXPECT_EQ(texts[2].size(), 4u + 1024);
  // A length that is a multiple of 512 still yields a last chunk with no data, so 1024 bytes give
  // five lines in all.
  EXPECT_EQ(texts[3], "[3] ");
  EXPECT_EQ(texts[4], "[F] end record data.");

  backup_test::LevelSevenLog quiet;
  // Lowered after the capture has started, so that level 6 is the one in force during the dump.
  // The dump writes at level 7 and must now produce no lines, not even its begin and end.
  DebugLogger::Instance()->SetLevels(6, 0, 0, 0);
  dump_record_data("F", data.data(), 10);
  quiet.Stop();
  EXPECT_TRUE(quiet.Lines().empty());
}

}  // namespace
