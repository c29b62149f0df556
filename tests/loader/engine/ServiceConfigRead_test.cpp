// The service read on a simulated handheld with the data set: what the
// engine learns from "Dozevedi Vudav" and from "Service Book", and the
// connection state it leaves.

#include <gtest/gtest.h>

#include "loader/support/DataStepsFixture.h"

namespace {

constexpr uint16_t kServiceBookId = 9;

// Each test changes the simulated device inside the callback of MakeDevice, before MakeEngine
// builds the engine, and then sets engine parameters. Keep that order, so that the engine meets
// the device's final files.
class ServiceConfigReadTest : public DataStepsFixture {
 protected:
  // Makes a new reader for each call, so whatever carries over between two reads of one test lives
  // in the engine, in the shared calls object or on the device, not in the reader.
  int rig_read() {
    auto reader = std::make_shared<LoaderServiceConfigReader>(calls);
    return reader->doReadServiceConfig(*engine);
  }
  // Picks the records by their exact message text and gives them as "current/total" in the order
  // reported; a changed message would show up as an empty list.
  std::vector<std::string> ServiceProgress() {
    std::vector<std::string> out;
    for (const LoaderProgress& p : sink.ProgressRecords())
      if (p.message == "Retrieving device service configuration")
        out.push_back(std::to_string(p.currentStep) + "/" + std::to_string(p.totalSteps));
    return out;
  }
  // Replaces the device's "Service Book" records.
  static void ServiceBook(const std::string& device, std::vector<devsim::SimRecord> records) {
    // The assertion below makes this helper return void, and a failure ends only the helper, not
    // the test that called it. Handles are assigned once the records are in place.
    devsim::SimDatabase db;
    db.id = kServiceBookId;
    db.name = "Service Book";
    db.records = std::move(records);
    db.AssignHandles();
    ASSERT_TRUE(devsim::WriteSimDatabase(device, db));
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
  // Least significant byte first, whatever the byte order of the host: Le32(0x64) gives 64 00 00
  // 00.
  static std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }
  static devsim::SimRecord Service(uint32_t uid, const std::string& name, const std::string& cid,
                                   const std::string& serviceUid, std::vector<devsim::SimField> more = {}) {
    // Fields go in as number and bytes: 3 holds the name, 8 the cid, 6 the service uid. The extra
    // fields follow these three, so a test can add field 11 or 250 without touching the base.
    devsim::SimRecord r;
    r.uid = uid;
    r.version = 1;
    r.fields = {{3, Bytes(name)}, {8, Bytes(cid)}, {6, Bytes(serviceUid)}};
    for (auto& f : more) r.fields.push_back(f);
    return r;
  }
  // Changes one service record of the agent file.
  static void Agent(const std::string& device, const std::function<void(devsim::AgentRecords&)>& change) {
    // Reads all agent records, lets the callback edit them by record id and field number, and
    // writes the whole set back. Records that the callback leaves alone therefore keep their data.
    devsim::AgentRecords records;
    std::string error;
    ASSERT_TRUE(devsim::ReadAgentRecords(device, &records, &error)) << error;
    change(records);
    ASSERT_TRUE(devsim::WriteAgentRecords(device, records));
  }
};

TEST_F(ServiceConfigReadTest, HardwareIdEndingIn8ReadsNothingAndRulesOutMailProvisioning) {
  MakeDevice(0x0405);
  StepEngine& e = MakeEngine();
  e.Config().SetParameter(DeviceConfig::kHardwareID, 0x04001508);
  // Counted after the engine is made, so requests from the set-up don't matter; an equal count
  // afterwards shows that the read sent nothing to the device.
  const size_t before = Requests().size();
  EXPECT_EQ(rig_read(), 0);
  EXPECT_EQ(Requests().size(), before);
  EXPECT_FALSE(e.IsMailProvisioningPossible());
  EXPECT_TRUE(calls->switches.empty());
}

TEST_F(ServiceConfigReadTest, AgentDataOfTheDataSet) {
  MakeDevice(0x0405);
  StepEngine& e = MakeEngine();
  e.Config().SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  e.Config().SetParameter(DeviceConfig::kVendorID, 0);
  EXPECT_EQ(rig_read(), 0);
  EXPECT_TRUE(Logged("Reading service book information from Dozevedi Vudav DB"));
  EXPECT_FALSE(Logged("Reading service book information from Service Book DB"));
  EXPECT_TRUE(e.IsServicedByTamber());
  EXPECT_TRUE(e.IsServicedByGathra());
  EXPECT_EQ(e.GetTamberServiceUids(), (std::set<std::string>{"S1A2B3C4"}));
  EXPECT_EQ(e.GetDeviceKeyText(), u"DWX-KEY-0001");
  EXPECT_EQ(e.GetWevonPolicy(), 1);
  EXPECT_TRUE(e.IsDeviceActivated());
  EXPECT_TRUE(e.IsMailProvisioningPossible());
  EXPECT_TRUE(e.IsWebServiceAllowed());  // vendor 0
  EXPECT_EQ(RequestsOf(0x58), 1);        // the secure-data probe
  // No "0/100" comes first here, unlike in the tests that read the "Service Book" database, where
  // both steps are expected.
  EXPECT_EQ(ServiceProgress(), (std::vector<std::string>{"100/100"}));
}

TEST_F(ServiceConfigReadTest, AgentRecordWithoutUpdatedInformationFallsBackToServiceBook) {
  MakeDevice(0x0405, [](const std::string& device) {
    // Only field 6 of this one record goes; the rest of the agent data stays, so its absence alone
    // must cause the fallback.
    Agent(device, [](devsim::AgentRecords& r) { r[0x06000001].erase(6); });
  });
  StepEngine& e = MakeEngine();
  EXPECT_EQ(rig_read(), 0);
  EXPECT_TRUE(Logged("Dozevedi Vudav DB does not contain updated service book information."));
  EXPECT_TRUE(Logged("Reading service book information from Service Book DB"));
  // Both sources hold this same uid, so it can't tell which one was read. The log lines above do
  // that.
  EXPECT_EQ(e.GetTamberServiceUids(), (std::set<std::string>{"S1A2B3C4"}));
  EXPECT_TRUE(e.HasActiveDwAccount());
}

TEST_F(ServiceConfigReadTest, SsidsOfAgentRecords) {
  // SSID 2 alone: only an unencrypted service.
  MakeDevice(0x0405, [](const std::string& device) {
    // Field 9 carries the SSID. Value 2 makes the first service unencrypted, 9 is unknown and
    // logged in hexadecimal, and the added third record has no field 9. Neither named service may
    // then count, although the read still answers 0.
    Agent(device, [](devsim::AgentRecords& r) {
      r[0x06000001][9] = Le32(2);
      r[0x06000002][9] = Le32(9);
      r[0x06000003] = {{2, Bytes("Other")}, {3, Bytes("x@y")}, {4, Bytes("CICAL")}, {6, Le32(2)}};
    });
  });
  StepEngine& e = MakeEngine();
  EXPECT_EQ(rig_read(), 0);
  EXPECT_FALSE(e.IsServicedByTamber());
  EXPECT_FALSE(e.IsServicedByGathra());
  EXPECT_TRUE(Logged("Unknown service book \"Gathra\" SSID: 0x9."));
  EXPECT_TRUE(Logged("doReadServiceConfig: no valid encrypted services found -> only unencrypted services found."));
  EXPECT_FALSE(e.IsMailProvisioningPossible());
}

TEST_F(ServiceConfigReadTest, ServiceBookOfAnOlderDevice) {
  MakeDevice(0x0305, [](const std::string& device) {
    // Of these six records only 1 and 5 add a uid. Record 5 has no field 11 and still counts as
    // encrypted, while record 4 with value 1 does not. Field 250 drops record 3 with value 1, but
    // is 0 in the provisioning record.
    ServiceBook(device, {Service(1, "Desktop", "CMIME", "S1A2B3C4", {{11, Le32(2)}}),
                         Service(2, "Mail", "cmime", "a@b", {{11, Le32(2)}}),           // "@": counts neither way
                         Service(3, "Stale", "CMIME", "OLD-1", {{250, Le32(1)}}),       // not valid
                         Service(4, "Plain", "SYNC", "P-1", {{11, Le32(1)}}),           // unencrypted
                         Service(5, "Long", "IPPP", std::string(5000, 'L')),            // cut to 1023 bytes
                         Service(6, "provisioning", "provisioning", "", {{250, Le32(0)}})});
  });
  StepEngine& e = MakeEngine();
  e.Config().SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  e.Config().SetParameter(DeviceConfig::kVendorID, 0x64);
  EXPECT_EQ(rig_read(), 0);
  EXPECT_TRUE(Logged("Reading service book information from Service Book DB"));
  EXPECT_EQ(e.GetTamberServiceUids(), (std::set<std::string>{"S1A2B3C4", std::string(1023, 'L')}));
  EXPECT_TRUE(e.HasActiveDwAccount());
  EXPECT_TRUE(e.IsWebServiceAllowed());  // vendor 0x64 with an active account
  EXPECT_TRUE(e.IsMailProvisioningPossible());
  EXPECT_EQ(ServiceProgress(), (std::vector<std::string>{"0/100", "100/100"}));
  EXPECT_EQ(RequestsOf(0x58), 0);
}

TEST_F(ServiceConfigReadTest, WebServiceFlagFollowsVendorAndAccount) {
  MakeDevice(0x0305, [](const std::string& device) { ServiceBook(device, {Service(1, "Desktop", "CMIME", "U1")}); });
  StepEngine& e = MakeEngine();
  EXPECT_EQ(rig_read(), 0);
  // The flag starts out false, and a read without a hardware id leaves it so. The vendor that
  // allows the service comes last, so an earlier true can't be mistaken for a later one.
  EXPECT_FALSE(e.IsWebServiceAllowed());  // no HardwareID: unchanged
  e.Config().SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  e.Config().SetParameter(DeviceConfig::kVendorID, 0x64);
  EXPECT_EQ(rig_read(), 0);
  // The same vendor 0x64 was enough in the test above, where the book also gave an active account;
  // this book has a single plain service.
  EXPECT_FALSE(e.IsWebServiceAllowed());
  e.Config().SetParameter(DeviceConfig::kVendorID, 0);
  EXPECT_EQ(rig_read(), 0);
  EXPECT_TRUE(e.IsWebServiceAllowed());
}

TEST_F(ServiceConfigReadTest, EmptyServiceBookGoesBackToTheStateItFound) {
  MakeDevice(0x0305, [](const std::string& device) { ServiceBook(device, {}); });
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  EXPECT_EQ(rig_read(), 0);
  // Each pair starts with the connection state asked for: 1 to connect for the read, then 0, the
  // state the engine was in before.
  EXPECT_EQ(calls->switches, (std::vector<std::pair<int, uint32_t>>{{1, 30000}, {0, 15000}}));
  EXPECT_EQ(e.GetConnectionKind(), Loader::kNotConnected);
  EXPECT_EQ(ServiceProgress(), (std::vector<std::string>{"0/100", "100/100"}));

  // A switch back that fails.
  e.SetState(Loader::kNotConnected);
  // Answers are used in the order of the switches: 0 lets the connection succeed and 8 fails the
  // way back. The read then gives 5, not the 2 of a failed connection.
  calls->answers = {0, 8};
  EXPECT_EQ(rig_read(), 5);
  EXPECT_TRUE(Logged("Failed to restore to connection state 0. Result: 8"));
}

TEST_F(ServiceConfigReadTest, ConnectionThatFailsAnswers2) {
  MakeDevice(0x0405);
  StepEngine& e = MakeEngine(Loader::kNotConnected);
  e.SetFamily(1);
  calls->answers = {8};
  EXPECT_EQ(rig_read(), 2);
  // One switch only: a connection that was never made is not undone. With family 1 on this device
  // the second number is 180000, against 30000 in the empty-book test.
  EXPECT_EQ(calls->switches, (std::vector<std::pair<int, uint32_t>>{{1, 180000}}));
  EXPECT_TRUE(Logged("Device connection failed. Result: 8"));
}

TEST_F(ServiceConfigReadTest, DeviceWithoutSecureDataIsNotActivated) {
  MakeDevice(0x0405, [](const std::string& device) {
    // The settings are read first and written back with one value changed, so the others keep what
    // the data set gave them. Only activation may change; the services are still found.
    devsim::DatabaseSettings settings = devsim::ReadDatabaseSettings(device);
    settings.secureData = false;
    ASSERT_TRUE(devsim::WriteDatabaseSettings(device, settings));
  });
  StepEngine& e = MakeEngine();
  EXPECT_EQ(rig_read(), 0);
  EXPECT_FALSE(e.IsDeviceActivated());
  EXPECT_TRUE(e.IsServicedByTamber());
}

}  // namespace
