// The device agent reader against simulated devices: its answers, the
// exchanges it makes, which records and fields it keeps, and the engine's
// holder around it.

#include "backup/agent/DeviceAgentReader.h"

#include "backup/support/DatabaseDeviceFixture.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/device/DeviceAgentFile.h"

namespace backup_test {
namespace {

// Gives each test a simulated device and readers that borrow the fixture's connection, so a reader
// must not be used after that connection is gone.
class AgentReader : public DatabaseDeviceFixture {
 protected:
  void ConnectDataSet() {
    Connect([](const std::string& name) {
      std::string error;
      ASSERT_TRUE(devsim::WriteDeviceDataSet(name, &error)) << error;
    });
  }
  // The caller owns the reader. It is held as the implementation type so that tests can look at
  // its records and loaded members directly.
  std::unique_ptr<DeviceAgentImpl> Agent() {
    return std::unique_ptr<DeviceAgentImpl>(create_device_agent_reader(connection.get()));
  }
  // The requests after the version and list exchanges, as command and the
  // 16-bit words that follow.
  std::vector<std::vector<uint32_t>> RecordRequests() {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : Requests()) {
      if (r.empty() || (r[0] != 0x53 && r[0] != 0x50 && r[0] != 0x4F)) continue;
      std::vector<uint32_t> words{r[0]};
      // Words are sent low byte first, so the bytes 50 C8 00 01 00 become {0x50, 200, 1}. The
      // bound i + 1 leaves out a last byte that has no partner.
      for (size_t i = 1; i + 1 < r.size(); i += 2) words.push_back(r[i] | r[i + 1] << 8);
      out.push_back(words);
    }
    return out;
  }
};

// load answers 2 both when the database is missing and when there is no connection, whichever form
// of argument is used. The holder reports 1 instead.
TEST_F(AgentReader, WithoutTheDatabaseOrAConnectionNothingLoads) {
  Connect();
  auto agent = Agent();
  EXPECT_EQ(agent->load(0u), 2);
  EXPECT_EQ(agent->load(0x06000000u), 2);
  EXPECT_EQ(agent->load(std::set<uint32_t>{0x03000000u, 0x07000000u}), 2);
  EXPECT_EQ(agent->loaded, 0);
  DeviceAgentImpl unconnected(nullptr);
  EXPECT_EQ(unconnected.load(0u), 2);
  LoaderDeviceAgent holder(nullptr);
  DataBuffer blob;
  DeviceAgentInfo info;
  EXPECT_EQ(holder.get_device_property_blob(&blob), 1);
  EXPECT_EQ(holder.read_device_info(&info, {0x06000000u}), 1);
}

TEST_F(AgentReader, AKindWithoutRecordsAnswersOne) {
  Connect([](const std::string& name) {
    devsim::AgentRecords records;
    // The database exists but holds only a record of kind 0x03, so asking for 0x06 answers 1, not
    // the 2 of a missing database.
    records[0x03000001] = {{16, {'K'}}};
    ASSERT_TRUE(devsim::WriteAgentRecords(name, records));
  });
  EXPECT_EQ(Agent()->load(0x06000000u), 1);
}

TEST_F(AgentReader, ChosenKindsAreOneSummaryAndOneReadPerHandleInDeviceOrder) {
  ConnectDataSet();
  auto agent = Agent();
  // The kind is the top byte of a record's id. Kind 0x04 is not asked for, so handle 2 must be
  // missing from the requests below and its record from the result.
  ASSERT_EQ(agent->load(std::set<uint32_t>{0x06000000u, 0x07000000u, 0x03000000u}), 0);
  EXPECT_EQ(agent->loaded, 1);
  // Handles follow the ids: 0x03.. 1, 0x04.. 2, 0x06.. 3 and 4, 0x07.. 5.
  const std::vector<std::vector<uint32_t>> expected = {
      {0x53, 200}, {0x50, 200, 1}, {0x50, 200, 3}, {0x50, 200, 4}, {0x50, 200, 5}};
  EXPECT_EQ(RecordRequests(), expected);
  ASSERT_EQ(agent->records.size(), 4u);
  EXPECT_EQ(agent->records.count(0x04000001), 0u);
  const DeviceAgent::Fields& desktop = agent->records.at(0x06000001);
  ASSERT_EQ(desktop.size(), 5u);
  EXPECT_EQ(std::string(desktop.at(3).data(), desktop.at(3).data() + desktop.at(3).length()), "S1A2B3C4");

  DeviceAgentInfo info;
  ASSERT_EQ(agent->decode(info), 0);
  ASSERT_EQ(info.service_books.size(), 2u);
  EXPECT_EQ(info.hardware.text16, u"DWX-KEY-0001");
  EXPECT_EQ(info.hardware.blob10.size(), 13u);

  LoaderDeviceAgent holder(connection.get());
  DeviceAgentInfo read;
  // The holder does its own read and decode and takes nothing from the agent above. The two
  // service books are the two records of kind 0x06.
  EXPECT_EQ(holder.read_device_info(&read, {0x06000000u}), 0);
  EXPECT_EQ(read.service_books.size(), 2u);
  DataBuffer blob;
  ASSERT_EQ(holder.get_device_property_blob(&blob), 0);
  EXPECT_EQ(blob.bytes(), (std::vector<uint8_t>{16, 1, 2}));
}

TEST_F(AgentReader, TheFirstRecordOfAnIdAndTheFirstFieldOfATypeStay) {
  Connect([](const std::string& name) {
    // Three records and two equal field types go in. The second 0x06000001 is dropped whole, and
    // of the two fields of type 2 only "first" stays, leaving two records, the first with two
    // fields.
    WriteDatabase(name, 40,
                  "name = Dozevedi Vudav\n"
                  "record uid=0x06000001 6:01000000 2:\"first\" 2:\"second\"\n"
                  "record uid=0x06000001 2:\"duplicate\"\n"
                  "record uid=0x07000001 16:02\n");
  });
  auto agent = Agent();
  // A kind of 0 loads every kind, here both 0x06 and 0x07.
  ASSERT_EQ(agent->load(0u), 0);
  ASSERT_EQ(agent->records.size(), 2u);
  const DeviceAgent::Fields& fields = agent->records.at(0x06000001);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(std::string(fields.at(2).data(), fields.at(2).data() + fields.at(2).length()), "first");
}

TEST_F(AgentReader, AFailedReadKeepsWhatCameBeforeButTheHolderDecodesNothing) {
  ConnectDataSet();
  // Makes the read of the second 0x06 record fail, after 0x06000001 has already been stored.
  AddFault("QORDESKTOPCHANNEL db-status 0x50 4 2");
  auto agent = Agent();
  EXPECT_EQ(agent->load(0x06000000u), 1);
  EXPECT_EQ(agent->records.size(), 1u);
  EXPECT_EQ(agent->records.count(0x06000001), 1u);

  AddFault("QORDESKTOPCHANNEL db-status 0x50 5 2");
  LoaderDeviceAgent holder(connection.get());
  DeviceAgentInfo info;
  // One record was read before the failure, yet the info stays empty: the holder hands out a
  // complete result or none.
  EXPECT_EQ(holder.read_device_info(&info, {0x06000000u}), 1);
  EXPECT_TRUE(info.service_books.empty());
}

TEST_F(AgentReader, AFailingFullReadAnswersTheKindSevenReadAndLeavesTheBlob) {
  ConnectDataSet();
  AddFault("QORDESKTOPCHANNEL db-status 0x4F 6");
  LoaderDeviceAgent holder(connection.get());
  // The two nines tell an untouched blob from an emptied one. The vector lives only until the end
  // of this statement, so the buffer needs its own copy of the bytes.
  DataBuffer blob(std::vector<uint8_t>{9, 9}.data(), 2);
  // A result of 0 therefore does not prove that the blob was filled; a caller has to look at its
  // contents as well.
  EXPECT_EQ(holder.get_device_property_blob(&blob), 0);
  EXPECT_EQ(blob.bytes(), (std::vector<uint8_t>{9, 9}));
}

TEST_F(AgentReader, TheInstalledReaderServesEveryAgentRead) {
  install_device_agent_reader();
  DeviceAgent::CDeviceAgent* made = create_device_agent(nullptr);
  // An expectation rather than an assertion, so the delete below runs even when the type is wrong.
  EXPECT_NE(dynamic_cast<DeviceAgentImpl*>(made), nullptr);
  delete made;
  // The source is shared by the whole process; without this reset later tests would still get the
  // installed reader.
  set_device_agent_source(nullptr);
}

}  // namespace
}  // namespace backup_test
