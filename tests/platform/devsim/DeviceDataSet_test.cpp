// The data set of a simulated handheld, made by loader-devsim: databases,
// agent records and the storage tree, as files in the device folder.

#include "platform/devsim/desktop/DeviceDataSet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "DeviceSimTestSupport.h"
#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/desktop/DeviceDataEffects.h"
#include "platform/devsim/device/DeviceAgentFile.h"
#include "platform/devsim/device/DeviceFolder.h"

namespace {

// The arguments go through the shell unquoted, so callers quote for it. Both output streams are
// thrown away, so the exit code is all a test learns.
int RunTool(const std::string& arguments) {
  const int status = std::system((std::string(LOADER_DEVSIM) + " " + arguments + " >/dev/null 2>&1").c_str());
  // A tool ended by a signal has no exit code and gives -1, which no expected code equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DeviceDataSet : public devsim_test::SimulatorFixture {};

TEST_F(DeviceDataSet, CreateWithDataFillsDatabasesAgentAndStore) {
  ASSERT_EQ(RunTool("create phone --pin 0x2A3B4C5D --mode os --data"), 0);
  std::map<std::string, devsim::SimDatabase> byName;
  // Keyed by name, so the checks don't depend on the order in which the databases are read.
  for (const devsim::SimDatabase& db : devsim::ReadSimDatabases("phone")) byName[db.name] = db;
  const std::map<std::string, size_t> counts = {
      {"Address Book", 12}, {"Calendar", 6},     {"Messages", 30}, {"PIN Messages", 3},  {"Purged Messages", 2},
      {"Driftwhale Services", 1}, {"Tasks", 4}, {"Options", 2},   {"Service Book", 3}};
  for (const auto& [name, count] : counts) {
    // This has to stop the test before the next line, because indexing the map with a missing name
    // would insert an empty database.
    ASSERT_EQ(byName.count(name), 1u) << name;
    EXPECT_EQ(byName[name].records.size(), count) << name;
  }
  EXPECT_TRUE(byName["Options"].ReadOnly());
  EXPECT_FALSE(byName["Tasks"].ReadOnly());
  for (const devsim::SimRecord& r : byName["Tasks"].records) EXPECT_EQ(r.codepage, 1);
  const std::vector<devsim::SimRecord>& messages = byName["Messages"].records;
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].version, 3);
    ASSERT_EQ(messages[i].fields[0].type, 0);
    // The flag alternates: set for message 0, clear for 1, set for 2. A store that wrote the same
    // byte into all thirty messages would fail here.
    EXPECT_EQ((messages[i].fields[0].bytes[2] & 0x02) != 0, i % 2 == 0) << i;
  }
  // The three text encodings of the address book.
  std::set<uint8_t> types;
  for (const devsim::SimRecord& r : byName["Address Book"].records) types.insert(r.fields[0].type);
  EXPECT_EQ(types, (std::set<uint8_t>{1, 2, 0x83}));
  // 0xFC is the u with umlaut as one Latin-1 byte, so the name takes six bytes. In UTF-8 that
  // letter alone would take two, 0xC3 0xBC.
  EXPECT_EQ(byName["Address Book"].records[0].fields[0].bytes, (std::vector<uint8_t>{'M', 0xFC, 'l', 'l', 'e', 'r'}));

  devsim::AgentRecords agent;
  ASSERT_TRUE(devsim::ReadAgentRecords("phone", &agent, nullptr));
  EXPECT_EQ(agent.at(0x06000001).at(3), (std::vector<uint8_t>{'S', '1', 'A', '2', 'B', '3', 'C', '4'}));
  EXPECT_EQ(agent.at(0x07000001).at(16), std::vector<uint8_t>{2});

  // Room for all of it twice.
  uint32_t size = 0;
  // Read-only databases count here too, unlike in the purge test, which adds up only what a purge
  // can free.
  for (const auto& [name, db] : byName)
    for (const devsim::SimRecord& r : db.records) size += r.Size();
  EXPECT_GE(devsim::ReadDatabaseSettings("phone").memoryFree, 2 * size);

  const std::filesystem::path store = devsim::DeviceFolderPath("phone") / "files" / "store";
  for (const char* name : {"home/.profile", "home/user/.cache/x", "pictures/DwThumbs.dat",
                           "documents/\xC3\x9C" "bersicht.txt", "documents/\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x97\xA5\xE6\x9C\xAC.txt"})
    EXPECT_TRUE(std::filesystem::is_regular_file(store / name)) << name;
  EXPECT_EQ(std::filesystem::file_size(store / "pictures/holiday.raw"), 1u << 20);
  struct stat st {};
  ASSERT_EQ(stat((store / "home/.profile").c_str(), &st), 0);
  // The base plus five days of 86400 seconds is 1772798400. A fixed value can only match if the
  // tool sets the time itself instead of leaving the moment of creation.
  EXPECT_EQ(st.st_mtime, 1772366400 + 5 * 86400);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((store / "home/user/.cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string state;
  ASSERT_TRUE(devsim::ReadWholeFile(devsim::DeviceFolderPath("phone") / "dftp-state", &state));
  // The read-only attribute of this document is looked for as a line in dftp-state, not in the
  // mode bits of the file.
  EXPECT_NE(state.find("attrib /store/documents/locked.txt R"), std::string::npos);
}

TEST_F(DeviceDataSet, EveryPresetDeviceGetsIt) {
  ASSERT_EQ(RunTool("create flashy --preset nor"), 0);
  // No --data is given here, so the preset alone must bring the same nine databases as the test
  // above names.
  EXPECT_EQ(devsim::ReadSimDatabases("flashy").size(), 9u);
  EXPECT_TRUE(std::filesystem::exists(devsim::DeviceFolderPath("flashy") / "agent"));
}

}  // namespace

namespace {

TEST_F(DeviceDataSet, PurgeEmptiesWritableDatabasesAndWipeEmptiesTheStore) {
  ASSERT_EQ(RunTool("create phone --pin 0x2A3B4C5E --mode os --data"), 0);
  const uint32_t before = devsim::ReadDatabaseSettings("phone").memoryFree;
  // Added up before the purge, since the records are gone afterwards.
  uint32_t freed = 0;
  for (const devsim::SimDatabase& db : devsim::ReadSimDatabases("phone"))
    if (!db.ReadOnly())
      for (const devsim::SimRecord& r : db.records) freed += r.Size();
  ASSERT_TRUE(devsim::PurgeDeviceData("phone"));
  for (const devsim::SimDatabase& db : devsim::ReadSimDatabases("phone")) {
    SCOPED_TRACE(db.name);
    // The comparison works both ways: a writable database must be empty, and a read-only one must
    // still hold records.
    EXPECT_EQ(db.records.empty(), !db.ReadOnly());
  }
  // A purge takes the records and leaves the databases themselves, so the count stays at nine.
  EXPECT_EQ(devsim::ReadSimDatabases("phone").size(), 9u);
  // Exact, not a lower bound: the free memory grows by the summed record sizes and by nothing
  // else.
  EXPECT_EQ(devsim::ReadDatabaseSettings("phone").memoryFree, before + freed);
  const std::vector<std::string> events = devsim::ReadEvents("phone");
  EXPECT_NE(std::find(events.begin(), events.end(), "purge"), events.end());

  const std::filesystem::path store = devsim::DeviceFolderPath("phone") / "files" / "store";
  ASSERT_TRUE(devsim::WipeDeviceStore("phone"));
  // The wipe removes what is in the store and must leave the store folder itself.
  EXPECT_TRUE(std::filesystem::is_directory(store));
  EXPECT_TRUE(std::filesystem::is_empty(store));
}

}  // namespace
