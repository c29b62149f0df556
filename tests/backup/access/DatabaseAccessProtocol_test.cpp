// The requests the client sends and the answers it reads, seen from the
// simulated device's side.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backup/support/DatabaseDeviceFixture.h"

namespace {

using backup_test::DatabaseDeviceFixture;
using Bytes = std::vector<uint8_t>;

// Collects what the callbacks receive. Each record call adds one entry to both records and codes,
// so the same index in the two vectors belongs to the same call.
struct Seen {
  std::vector<DatabaseRecord> records;
  std::vector<int32_t> codes;
  std::vector<uint32_t> events;
  int refuseAt = 0;  // the record number (from 1) the function answers false to
};
// The callbacks are plain functions without captures, so they reach the running test's Seen
// through this pointer. SetUp must set it before an operation is given OnRecord or OnProgress.
Seen* g_seen = nullptr;

bool OnRecord(DatabaseRecord* record, uint32_t, int32_t code) {
  g_seen->codes.push_back(code);
  // A null record is stored as an empty one, which keeps records and codes the same length.
  g_seen->records.push_back(record ? *record : DatabaseRecord());
  // The code has already been pushed, so the size is the number of this call counted from 1. The
  // default refuseAt of 0 therefore matches no call, while 3 refuses the third record.
  return g_seen->refuseAt != static_cast<int>(g_seen->codes.size());
}

void OnProgress(uintptr_t, uint32_t event) { g_seen->events.push_back(event); }

// The three records differ on purpose: the first is dirty and has a text field, the second has a
// longer text, and the third has raw bytes with a zero in front.
const char kMessages[] =
    "name = Messages\nversion = 1\n"
    "record handle=5 uid=0x01020304 version=1 dirty=1 3:\"ab\"\n"
    "record handle=6 uid=0x10 version=1 1:\"second\"\n"
    "record handle=7 uid=0x11 version=2 2:00ff\n";

class DatabaseProtocolTest : public DatabaseDeviceFixture {
 protected:
  void SetUp() override {
    DatabaseDeviceFixture::SetUp();
    // The fixture's own object is overwritten in place, so g_seen stays valid when a test later
    // assigns a fresh Seen in the middle of its run.
    seen = Seen();
    g_seen = &seen;
  }
  // Puts the messages database under id 3 and adds a settings file only when text is given, so
  // that an empty argument leaves the simulator on its defaults. Open comes last because the
  // client needs the connection.
  void Start(const std::string& settings = "") {
    Connect([&](const std::string& name) {
      backup_test::WriteDatabase(name, 3, kMessages);
      if (!settings.empty()) backup_test::WriteSettings(name, settings);
    });
    Open();
  }
  // Faults "db-answer <cmd> <bytes>".
  void Answer(uint8_t command, const Bytes& bytes) {
    // Numbers are written in decimal: Answer(0x50, {0x44}) gives "db-answer 80 68". The
    // replacement serves one request; after it the simulator answers by itself again.
    std::string line = "QORDESKTOPCHANNEL db-answer " + std::to_string(command);
    for (uint8_t b : bytes) line += " " + std::to_string(b);
    AddFault(line);
  }
  // The requests the operation sent.
  std::vector<Bytes> During(const std::function<void()>& operation) {
    // Requests() grows over the life of the connection, so the earlier count marks where this
    // operation's part begins. Comparing the slice with a full list also catches requests that
    // were not expected.
    const size_t before = Requests().size();
    operation();
    auto all = Requests();
    return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  Seen seen;
};

// The terminating zero is left out, since names and fields on the wire carry a length instead.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Compares the exact bytes of each request. Numbers of more than one byte go out with the low byte
// first: database 3 is 03 00 and unique id 0x01020304 is 04 03 02 01.
TEST_F(DatabaseProtocolTest, RequestBytes) {
  Start();
  int16_t major = 0, minor = 0;
  // Both version numbers are fetched up front and then remembered. Otherwise the first gated
  // operation below would send 0x56 and 0x57 as well, and its list of requests would not match.
  ASSERT_EQ(access->get_protocol_version_number(&major), 0);
  ASSERT_EQ(access->get_protocol_minor_version_number(&minor), 0);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 4);
  DatabaseRecord record;
  record.version = 1;
  record.unique_id = 0x01020304;
  record.dirty = 1;
  record.handle = 5;
  record.add_field(3, "ab", 2, false);
  // Longer than the 100 bytes the request has room for, with a different value in each position,
  // so that a wrong length or a shifted start shows up in the comparison.
  Bytes selector(120);
  for (size_t i = 0; i < selector.size(); ++i) selector[i] = static_cast<uint8_t>(i);
  // A true flag tells the client that the probe has been made. The first case passes null instead
  // and so gets the 0x49 probe in front of its read.
  bool probed = true;
  // Bytes 6 and 7 hold the year with the low byte first: E8 07 is 0x07E8, or 2024.
  const uint8_t block[10] = {0x09, 0x07, 0x0E, 0x05, 0x03, 0x02, 0xE8, 0x07, 0x0A, 0x00};
  struct Case {
    const char* name;
    std::function<int32_t()> operation;
    std::vector<Bytes> requests;
  };
  const Bytes probe = {0x49, 0x04, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00};
  // Add identifies the record by its unique id, while update sends the handle, 05 00, in its
  // place. The secure data argument 5 is reduced to the single byte 1 in the request.
  const Case cases[] = {
      {"records with a probe", [&] { return access->get_records(3, OnRecord, 0, nullptr, 0, nullptr); },
       {probe, {0x4F, 0x03, 0x00}}},
      {"database info",
       [&] {
         // Here 0x49 goes out alone; the probe uses the same command byte followed by seven more.
         managed_object_ptr<IDataBuffer> info;
         return access->get_database_info(0, &info);
       },
       {{0x49}}},
      {"one record",
       [&] {
         DatabaseRecord out;
         return access->get_record(3, 5, out);
       },
       {{0x50, 0x03, 0x00, 0x05, 0x00}}},
      {"summary with a selector",
       [&] { return access->summarize_ex(3, selector.data(), 120, nullptr, 0, nullptr, 0, &probed); },
       {Cat({{0x53, 0x03, 0x00}, Bytes(selector.begin(), selector.begin() + 100)})}},
      {"summary state",
       [&] {
         // The 0x99 does not appear in the expected bytes: the request carries the handle and the
         // four-byte state 7, but not the unique id.
         DatabaseSummaryEntry e{1, 5, 0x99, 1, 7};
         return access->set_summary_state(3, &e);
       },
       {{0x54, 0x03, 0x00, 0x01, 0x05, 0x00, 0x01, 0x07, 0x00, 0x00, 0x00}}},
      {"add", [&] { return access->add_record(3, &record); },
       {{0x41, 0x03, 0x00, 0x01, 0x04, 0x03, 0x02, 0x01, 0x01, 0x02, 0x00, 0x03, 0x61, 0x62}}},
      {"update", [&] { return access->update_record(3, &record); },
       {{0x55, 0x03, 0x00, 0x01, 0x05, 0x00, 0x02, 0x00, 0x03, 0x61, 0x62}}},
      {"date and time", [&] { return access->set_device_date_time(block, 0x80, 0x55); },
       {{0x59, 0x09, 0x07, 0x0E, 0x05, 0x03, 0x02, 0xE8, 0x07, 0x0A, 0x00, 0x80, 0x55, 0x00}}},
      {"encodings",
       [&] {
         DatabaseEncodingList host, device;
         host.codes[0] = 0;
         host.codes[1] = 1;
         host.count = 2;
         return access->host_device_list_encodings(host, device);
       },
       {{0x47, 0x02, 0x00, 0x00, 0x01}}},
      {"secure data", [&] { return access->enable_secure_data(5, nullptr, 0, &probed); }, {{0x58, 0x01}}},
      {"backup/restore command", [&] { return access->backup_restore_command(1); }, {{0x4B, 0x01, 0x00}}},
  };
  for (const Case& c : cases) {
    int32_t result = -1;
    // The lambda keeps the operation's result in an outer variable because During returns the
    // requests. Starting from -1 means that a result never assigned cannot pass for success.
    EXPECT_EQ(During([&] { result = c.operation(); }), c.requests) << c.name;
    EXPECT_EQ(result, 0) << c.name;
  }
}

// With no minor version to rely on, the client falls back to the older command where one exists:
// 0x42 for 0x4F, 0x46 for 0x50 and 0x4C for 0x4A. Operations without an older form return 7.
TEST_F(DatabaseProtocolTest, DeviceWithoutMinorVersionGetsTheOldCommands) {
  Start("minor = none\n");
  bool probed = true;
  DatabaseRecord out;
  EXPECT_EQ(During([&] { EXPECT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0); }),
            (std::vector<Bytes>{{0x56}, {0x57}, {0x42, 0x03, 0x00}}));
  // The read itself returned 0, so this status is left from a request inside the operation that
  // the device turned down and the client worked around.
  EXPECT_EQ(access->get_last_device_status(), 5);
  EXPECT_EQ(seen.records.size(), 3u);
  // The minor number stays unknown, so each gate asks again.
  EXPECT_EQ(During([&] { EXPECT_EQ(access->get_record(3, 5, out), 0); }),
            (std::vector<Bytes>{{0x57}, {0x46, 0x03, 0x00, 0x05, 0x00}}));
  uint16_t id = 0;
  EXPECT_EQ(During([&] { EXPECT_EQ(access->get_database_id("messages", &id), 0); }),
            (std::vector<Bytes>{{0x57}, {0x4C}}));
  EXPECT_EQ(id, 3);
  DatabaseEncodingList host, device;
  // A stale count, set so that the last check can tell an emptied list from an untouched one.
  device.count = 3;
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  struct Gated {
    const char* name;
    std::function<int32_t()> operation;
  };
  for (const Gated& g : {Gated{"encodings", [&] { return access->host_device_list_encodings(host, device); }},
                         Gated{"secure data", [&] { return access->enable_secure_data(0, nullptr, 0, &probed); }},
                         Gated{"multi-source", [&] { return access->get_multi_source_databases_summary(&summary); }}}) {
    int32_t result = -1;
    // The version question is the sole request: the gate closes before the operation's own command
    // is sent.
    EXPECT_EQ(During([&] { result = g.operation(); }), (std::vector<Bytes>{{0x57}})) << g.name;
    EXPECT_EQ(result, 7) << g.name;
  }
  EXPECT_EQ(device.count, 0) << "the output list is emptied first";
}

// Feeds raw list answers to the parser. A standard entry is a 13-byte header ending in the name
// length, then the name. An extended entry has a header of announced size, then fields of length,
// tag and data, closed by a zero length.
TEST_F(DatabaseProtocolTest, ListAnswers) {
  Start();
  struct Case {
    const char* name;
    Bytes answer;
    std::vector<std::string> names;
    std::vector<int16_t> ids;
  };
  // Forty characters are more than a name can keep. The expected name has 31, yet the parser must
  // still step over all 40 to find "Tasks" behind it.
  const Bytes n40(40, 'n');
  // In the extended case 0x11 announces 17-byte headers, so AA BB CC DD are the four bytes beyond
  // the 13 of the 0x0D layout and are skipped. In the last case the count reads 0x8001; with its
  // top bit set the list comes out empty even though the low bits say 1.
  const Case cases[] = {
      {"standard",
       Cat({{0x4C, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00},
            Text("Messages")}),
       {"Messages"},
       {3}},
      {"long name",
       Cat({{0x4C, 0x02, 0x00, 0x03, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0},
            n40,
            {0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0},
            Text("Tasks")}),
       {std::string(31, 'n'), "Tasks"},
       {3, 4}},
      {"extended 2/17",
       Cat({{0x4A, 0x02, 0x00, 0x02, 0x11, 0x00},
            {0x03, 0x00, 0x01, 0, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 8, 0, 1},
            Text("Messages"),
            {3, 0, 2},
            Text("abc"),
            {0, 0},
            {0x09, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 1, 2, 3, 4, 5, 0, 1},
            Text("Tasks"),
            {0, 0}}),
       {"Messages", "Tasks"},
       {3, 9}},
      {"count 0", {0x4C, 0x00, 0x00}, {}, {}},
      {"top bit", {0x4A, 0x01, 0x80, 0x01, 0x0D, 0x00}, {}, {}},
  };
  for (const Case& c : cases) {
    Answer(0x4A, c.answer);
    managed_object_ptr<IDeviceDatabasesSummary> summary;
    ASSERT_EQ(access->get_databases_summary(&summary), 0) << c.name;
    ASSERT_EQ(summary->get_count(), c.names.size()) << c.name;
    for (uint32_t i = 0; i < c.names.size(); ++i) {
      DatabaseInfo info;
      ASSERT_TRUE(summary->get_by_index(i, info));
      EXPECT_EQ(std::string(info.name), c.names[i]) << c.name;
      EXPECT_EQ(info.id, c.ids[i]) << c.name;
    }
    // Removes whatever is left of this case's fault before the next answer is set.
    sim->Faults().Clear();
  }
  // The name lookup that follows does not use up this answer, because it searches the list already
  // held. The explicit summary request further down consumes it, and the same lookup then
  // succeeds.
  Answer(0x4A, cases[0].answer);
  DatabaseInfo info;
  ASSERT_EQ(access->get_database_id("MESSAGES", info), 0);
  EXPECT_EQ(info.id, -1) << "the list is loaded: no new request, and the last answer was empty";
  managed_object_ptr<IDeviceDatabasesSummary> summary;
  ASSERT_EQ(access->get_databases_summary(&summary), 0);
  ASSERT_EQ(access->get_database_id("MESSAGES", info), 0);
  EXPECT_EQ(info.id, 3);
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.record_count, 2u);
  // The extended answer's flags and tags.
  sim->Faults().Clear();
  // Entry 3 has flags 01 00, which makes it read-only, and a tag 2 field holding the three bytes
  // "abc".
  Answer(0x4A, cases[2].answer);
  summary.reset();
  ASSERT_EQ(access->get_databases_summary(&summary), 0);
  ASSERT_TRUE(summary->find_by_name("messages", info));
  EXPECT_TRUE(info.is_read_only());
  ASSERT_NE(info.find_first_field(2), nullptr);
  EXPECT_EQ(info.find_first_field(2)->length, 3);
}

// Covers both record layouts. In the extended one the two bytes after the second give the header
// length, here 0A 00 for the ten bytes that follow.
TEST_F(DatabaseProtocolTest, RecordAnswers) {
  Start();
  bool probed = true;
  Answer(0x4F, {0x4F, 0x01, 0x0A, 0x00, 0x01, 0x05, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00});
  ASSERT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(seen.records.size(), 1u);
  EXPECT_EQ(seen.codes[0], 0);
  // A record that ends right after its header is valid: it is delivered with code 0 and no fields.
  EXPECT_EQ(seen.records[0].field_count(), 0);
  EXPECT_EQ(seen.records[0].encoded, 1);
  EXPECT_EQ(seen.records[0].handle, 5);
  EXPECT_EQ(seen.records[0].unique_id, 0x01020304u);
  EXPECT_EQ(seen.records[0].version, 1);

  // The answer to 0x50 may come in the standard layout, marked 0x44. It has no header length and
  // leaves encoded at 0.
  Answer(0x50, {0x44, 0x01, 0x05, 0x00, 0x04, 0x03, 0x02, 0x01, 0x01, 0x02, 0x00, 0x03, 0x61, 0x62});
  DatabaseRecord out;
  ASSERT_EQ(access->get_record(3, 5, out), 0);
  EXPECT_EQ(out.dirty, 1);
  EXPECT_EQ(out.encoded, 0);
  ASSERT_EQ(out.field_count(), 1);
  EXPECT_EQ(out.find_first_field(3)->length, 2);
  EXPECT_EQ(std::memcmp(out.find_first_field(3)->data, "ab", 2), 0);

  // The simulator's own records in both layouts, with a longer record header.
  seen = Seen();
  sim->Faults().Clear();
  ASSERT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(seen.records.size(), 3u);
  EXPECT_EQ(seen.records[1].handle, 6);
  // The field is 00 FF, so finding the second byte shows that a zero does not end the data.
  EXPECT_EQ(seen.records[2].find_first_field(2)->data[1], 0xFF);
}

TEST_F(DatabaseProtocolTest, ExtendedRecordHeaderIsSkipped) {
  // This header is 17 bytes long, seven more than the ten in the plain extended layout. The field
  // is found only if the parser goes by the announced length.
  Start("record-header = 2 17\nmajor = 3\n");
  bool probed = true;
  ASSERT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(seen.records.size(), 3u);
  EXPECT_EQ(seen.records[0].find_first_field(3)->length, 2);
  EXPECT_EQ(seen.records[0].dirty, 1);
}

TEST_F(DatabaseProtocolTest, FixedLengthAnswers) {
  Start();
  // A wrong version answer leaves the number unknown: it is asked again.
  Answer(0x56, {0x56, 0x02, 0x00, 0x00});
  // Set to a value no device reports here, to show that a refused answer leaves the caller's
  // variable alone.
  int16_t major = 7;
  EXPECT_EQ(During([&] { EXPECT_EQ(access->get_protocol_version_number(&major), 3); }), (std::vector<Bytes>{{0x56}}));
  EXPECT_EQ(major, 7);
  EXPECT_EQ(During([&] { EXPECT_EQ(access->get_protocol_version_number(&major), 0); }), (std::vector<Bytes>{{0x56}}));
  EXPECT_EQ(major, 2);
  // Once a valid number has arrived it is kept, and asking again sends nothing.
  EXPECT_TRUE(During([&] { EXPECT_EQ(access->get_protocol_version_number(&major), 0); }).empty());

  // Twenty codes, 100 to 119, against a list that holds 16. The last one kept is codes[15] = 115,
  // and the remaining four are dropped without an error.
  Bytes twenty = {0x47, 20, 0};
  for (uint8_t i = 0; i < 20; ++i) twenty.push_back(static_cast<uint8_t>(100 + i));
  Answer(0x47, twenty);
  DatabaseEncodingList host, device;
  ASSERT_EQ(access->host_device_list_encodings(host, device), 0);
  EXPECT_EQ(device.count, 16);
  EXPECT_EQ(device.codes[15], 115);

  backup_test::LevelSevenLog log;
  // Ten bytes are the wrong length for this answer, so the call returns 3 and first keeps its 0.
  // The next call gets the simulator's own answer.
  Answer(0x4D, {0x4D, 1, 0, 0, 0, 2, 0, 0, 0, 3});
  uint32_t first = 0, second = 0;
  EXPECT_EQ(access->get_memory(&first, &second), 3);
  EXPECT_EQ(first, 0u);
  ASSERT_EQ(access->get_memory(&first, &second), 0);
  EXPECT_EQ(first, 0x01000000u);
  uint32_t count = 0;
  ASSERT_EQ(access->get_num_records(3, &count), 0);
  EXPECT_EQ(count, 3u);
  uint8_t block[10] = {};
  ASSERT_EQ(access->get_device_date_time(block), 0);
  // The year is put together from its low byte at 6 and high byte at 7. A lower bound is used
  // because the simulator's date is not set in this test.
  EXPECT_GE(block[7] << 8 | block[6], 2024);
  log.Stop();
  EXPECT_EQ(log.LevelOf("[DeviceDatabaseAccessImpl::get_memory] invalid response. CMD: 4D Length: 10"), 1);
}

// With the layout shown in RecordAnswers, the second record takes 4 + 10 + 2 + 1 + 6 = 23 bytes
// and so arrives as packets of 8, 8 and 7.
TEST_F(DatabaseProtocolTest, MessageInThreePacketsIsReassembled) {
  Start("packet = 8\n");
  bool probed = true;
  ASSERT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0);
  ASSERT_EQ(seen.records.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(seen.records[1].find_first_field(1)->data), 6), "second");
  // One reply per message (versions, three records), none per packet.
  EXPECT_EQ(Replies(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(devsim::DatabasePacketSize(*sim), 8u);
}

TEST_F(DatabaseProtocolTest, StatusBeforeTheLastPacketEndsTheExchange) {
  Start("packet = 8\n");
  int16_t v = 0;
  // Asking for both versions now makes the record read the next exchange, so the fault strikes
  // there and not in a version answer.
  access->get_protocol_version_number(&v);
  access->get_protocol_minor_version_number(&v);
  AddFault("QORDESKTOPCHANNEL db-early-status 1 0x1F");
  bool probed = true;
  // A status from the device in the middle of a message gives 6, and the part received so far is
  // not handed over as a record.
  EXPECT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 6);
  EXPECT_EQ(access->get_last_device_status(), 0x1F);
  EXPECT_TRUE(seen.records.empty());
  sim->Faults().Clear();
  EXPECT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0) << "the channel is in step again";
  EXPECT_EQ(seen.records.size(), 3u);
}

TEST_F(DatabaseProtocolTest, CorruptRecordIsReportedAndTheReadGoesOn) {
  Start();
  int16_t v = 0;
  access->get_protocol_version_number(&v);  // packets 1, 2
  access->get_protocol_minor_version_number(&v);  // packets 3, 4
  AddFault("QORDESKTOPCHANNEL short 5");  // the first record loses its last byte
  backup_test::LevelSevenLog log;
  bool probed = true;
  // One damaged record does not fail the whole read: the result is 0 and the two later records
  // arrive with code 0.
  ASSERT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 0);
  EXPECT_EQ(seen.codes, (std::vector<int32_t>{3, 0, 0}));
  EXPECT_EQ(seen.records[0].field_count(), 0) << "the function gets no record";
  log.Stop();
  EXPECT_TRUE(log.Has("[DeviceDatabaseAccessImpl::_parse_record_data] Corrupt record. Record Size: 18 Field: 0 Position:1"));
  EXPECT_EQ(log.LevelOf("[DeviceDatabaseAccessImpl::_get_records] Invalid Device Record."), 1);

  // Through the notify: the record parsed so far, with code 4.
  struct Notify : IDeviceDatabaseAccessNotify {
    void on_summary_entry(const DatabaseSummaryEntry*, uint32_t) override {}
    bool on_record(DatabaseRecord* record, uint32_t, int32_t code) override {
      codes.push_back(code);
      // A null record would be noted as 0, so finding 5 below proves that the notify received the
      // damaged record with its header already parsed.
      handles.push_back(record ? record->handle : 0);
      return true;
    }
    std::vector<int32_t> codes;
    std::vector<uint16_t> handles;
  } notify;
  sim->Faults().Clear();
  // The count runs on across the first read: packets 5 to 7 were its records and 8 its closing
  // status, which makes 9 the first record now.
  AddFault("QORDESKTOPCHANNEL short 9");  // the first record of the next read
  access->set_notify(&notify);
  // This overload takes no record function, so the records go to the notify set above.
  ASSERT_EQ(access->get_records(3, 0, nullptr, 0, &probed), 0);
  EXPECT_EQ(notify.codes, (std::vector<int32_t>{4, 0, 0}));
  EXPECT_EQ(notify.handles, (std::vector<uint16_t>{5, 6, 7}));
}

// A record is acknowledged before the function sees it, so a refusal can be sent only with the
// reply to the next message.
TEST_F(DatabaseProtocolTest, RefusingFunctionCancelsTheRead) {
  Start();
  int16_t v = 0;
  access->get_protocol_version_number(&v);
  access->get_protocol_minor_version_number(&v);
  struct Case {
    int refuseAt;
    std::vector<uint32_t> replies;
    size_t delivered;
  };
  // Replies add up over both passes. Refusing record 1 gives two version replies, 0 for that
  // record and 9 for the second. Refusing record 3 adds three zeros and no 9, since no further
  // record comes to carry it; the result is 9 all the same.
  for (const Case& c : {Case{1, {0, 0, 0, 9}, 1}, Case{3, {0, 0, 0, 9, 0, 0, 0}, 3}}) {
    seen = Seen();
    seen.refuseAt = c.refuseAt;
    backup_test::LevelSevenLog log;
    bool probed = true;
    EXPECT_EQ(access->get_records(3, OnRecord, 0, nullptr, 0, &probed), 9);
    EXPECT_EQ(seen.records.size(), c.delivered);
    EXPECT_EQ(Replies(), c.replies);
    log.Stop();
    EXPECT_TRUE(log.Has("[DeviceDatabaseAccessImpl::_get_records] User cancelled operation[1]."));
  }
  uint32_t count = 0;
  EXPECT_EQ(access->get_num_records(3, &count), 0) << "the cancelled exchange was drained";
  EXPECT_EQ(count, 3u);
}

TEST_F(DatabaseProtocolTest, WaitingNoticeRaisesProgressEvents) {
  Start();
  bool probed = true;
  struct Case {
    const char* fault;
    std::function<int32_t()> operation;
    size_t records;
  };
  // Cleaning empties the database, so it has to come after the cases that expect three records.
  const Case cases[] = {
      {"db-notice 0x4F", [&] { return access->get_records(3, OnRecord, 0, OnProgress, 0, &probed); }, 3},
      {"db-notice 0x4F 3", [&] { return access->get_records(3, OnRecord, 0, OnProgress, 0, &probed); }, 3},
      {"db-notice 0x43", [&] { return access->clean_database(3, OnProgress, 0, &probed); }, 0},
      {"db-notice 0x53 1", [&] { return access->summarize(3, nullptr, 0, OnProgress, 0, &probed); }, 0},
  };
  for (const Case& c : cases) {
    seen = Seen();
    AddFault(std::string("QORDESKTOPCHANNEL ") + c.fault);
    EXPECT_EQ(c.operation(), 0) << c.fault;
    // Each waiting notice must raise event 1 and then event 2, once each, whatever the operation
    // and wherever the notice falls.
    EXPECT_EQ(seen.events, (std::vector<uint32_t>{1, 2})) << c.fault;
    EXPECT_EQ(seen.records.size(), c.records) << c.fault;
    sim->Faults().Clear();
  }
}

}  // namespace
