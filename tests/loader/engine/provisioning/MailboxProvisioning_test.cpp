// Service books, IT policy and keys from the user's mailbox, with the test
// connector: the construction's failures, the packet forms, the XML books
// inside the provisioning stream, key generation and promotion, and the
// restoral steps that take their bytes from the mailbox.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cfp/crypto/engine/Tovrix.h"
#include "device_connection/agent/DeviceAgentInfo.h"
#include "foundation/streams/DataBuffer.h"
#include "loader/engine/provisioning/ProvisioningFixture.h"
#include "platform/module/Library.h"
#include "platform/msxml/MsXml.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/packets/ServiceBookPackets.h"
#include "servicebooks/xml/ServiceBookDocument.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;

// The log prints PINs as bare hex, so this one appears as "4670" in the mismatch line that
// ConstructionFailures expects.
constexpr uint32_t kPin = 0x4670;
// 32 hex digits make 16 bytes, matching the keyLength of 16 in Configuration.
const std::string kKey16 = "000102030405060708090A0B0C0D0E0F";

// The healthy baseline that tests copy and then spoil in one place. Keys are indexed by encryption
// kind written as a string, and each kind has current, pending and previous slots. The device
// record carries kPin, so the PIN comparison passes unless a test changes it.
json Configuration() {
  return {{"serviceUid", "S1A2B3C4"},
          {"encryptionKind", 1},
          {"keyLength", 16},
          {"mailAddress", "user@example.com"},
          {"keys", {{"1", {{"current", {{"type", 1}, {"name", "0216D62FC+G+1"}, {"data", kKey16}}}}}}},
          {"device", {{"pin", kPin}, {"type", 3}}}};
}

// Searches raw bytes, so zero bytes inside a packet do not end the search as they would with C
// string functions.
bool Contains(const Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Tests steer the connector through a JSON state file and observe it through a journal file.
// WithMailbox writes the state and loads the connector into a new engine, Build runs one packet
// construction, and Journal reads back the calls that were made. The return code, the packet bytes
// and the log complete the picture.
class MailboxTest : public ProvisioningFixture {
 protected:
  void SetUp() override {
    ProvisioningFixture::SetUp();
    // LOADER_HOME must be set by now, since building a string from a null pointer is undefined.
    // Both file paths below are derived from home.
    home = std::getenv("LOADER_HOME");
    setenv("POSTWICK_FAKE_STATE", (home + "/postwick-state.json").c_str(), 1);
    setenv("POSTWICK_FAKE_JOURNAL", (home + "/postwick-journal.txt").c_str(), 1);
    // The connector's folder has to be accepted before WithMailbox loads the library from it.
    ASSERT_TRUE(platform::TrustLibraryFolder(POSTWICK_FAKE_MAPI_DIR));
    XMLServiceBook::ResetMSXMLVersionForTesting();
  }
  void TearDown() override {
    ProvisioningFixture::TearDown();
    unsetenv("POSTWICK_FAKE_STATE");
    unsetenv("POSTWICK_FAKE_JOURNAL");
    XMLServiceBook::ResetMSXMLVersionForTesting();
    // The random source is process-wide. Resetting it here keeps a failing source from reaching
    // the next test if a key test ends early.
    TOVRIX::SetRandomSourceForTesting(nullptr);
  }
  // The engine with the test connector loaded over this state.
  ProvisioningEngine& WithMailbox(const json& state, Loader::Arguments arguments = Loader::Arguments()) {
    // The temporary stream closes at the end of this statement, so the state is completely on disk
    // before the engine loads the connector.
    std::ofstream(home + "/postwick-state.json", std::ios::trunc) << state.dump();
    // Dropping the old journal makes the counts in a test belong to this engine alone, which the
    // loops over cases rely on.
    std::remove((home + "/postwick-journal.txt").c_str());
    ProvisioningEngine& e = MakeEngine(arguments);
    EXPECT_EQ(e.SetMailConnectorKind(Loader::kMailConnectorMapi), 0);
    return e;
  }
  // The journal holds one JSON object per line. Lines that do not parse are skipped, and a missing
  // file gives an empty list. File order is kept, so front() is the first such call and back() the
  // last.
  std::vector<json> Journal(const std::string& call) {
    std::vector<json> entries;
    std::ifstream in(home + "/postwick-journal.txt");
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry.value("call", "") == call) entries.push_back(entry);
    }
    return entries;
  }
  // Returns the construction's code, where 0 is success. Empty capabilities are passed as a null
  // pointer, not as an empty buffer. The out bytes are replaced even when the construction fails,
  // so check the code before using them.
  int Build(ProvisioningEngine& e, uint32_t core, const Bytes& capabilities, Bytes* out, uint32_t pin = kPin) {
    DataBuffer data(capabilities.data(), capabilities.size());
    CBufferDynamic packet;
    const int rc = e.ConstructServiceBookPacket(pin, core, capabilities.empty() ? nullptr : &data, &packet,
                                                e.GetMailConnector());
    if (out) out->assign(packet.data, packet.data + packet.length);
    return rc;
  }

  std::string home;
};

// Each case spoils one thing in an otherwise good state and expects its own log line. Two cases
// share code 3: a missing device record and a record whose PIN is 0 differ only in the message.
TEST_F(MailboxTest, ConstructionFailures) {
  MakeDevice();
  struct Case {
    const char* name;
    json state;
    int code;
    std::string line;
  } cases[] = {
      {"log-on refused", {{"logonResult", 5}, {"configuration", Configuration()}}, 2,
       "ConstructServiceBookPacket: Login failed."},
      {"directive 4 no", {{"directives", {{"4", false}, {"5", true}}}, {"configuration", Configuration()}}, 7,
       "ConstructServiceBookPacket: Service book injection disabled by Mail Server."},
      {"no device record", {{"configuration", [] { json c = Configuration(); c.erase("device"); return c; }()}}, 3,
       "ConstructServiceBookPacket: No valid device found."},
      {"PIN 0", {{"configuration", [] { json c = Configuration(); c["device"] = {{"pin", 0}}; return c; }()}}, 3,
       "ConstructServiceBookPacket: No valid device found. PIN=0."},
      {"another PIN", {{"configuration", [] { json c = Configuration(); c["device"] = {{"pin", 0x1234}}; return c; }()}},
       9, "ConstructServiceBookPacket: PIN mismatch. Connected: 4670 Postwick: 1234."},
      {"load fails", {{"fail", {"Configuration.Load"}}, {"configuration", Configuration()}}, 10,
       "ConstructServiceBookPacket: Load Configuration failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvisioningEngine& e = WithMailbox(c.state);
    EXPECT_EQ(Build(e, 0x0405, {}, nullptr), c.code);
    EXPECT_TRUE(Logged(c.line));
    // Only the refusal by directive, code 7, withdraws the permission to inject. The other
    // failures leave it as it was.
    EXPECT_EQ(e.IsServiceBookInjectionAllowed(), c.code != 7);
    // Every way out after the log-on logs off and gives the thread back.
    if (c.code != 2) {
      EXPECT_EQ(Journal("Connector.Logoff").size(), 1u);
    }
    // This holds for the refused log-on too: there is no session to log off, but the thread's
    // initialisation still has to be undone.
    EXPECT_EQ(Journal("Connector.UninitializeThread").size(), 1u);
  }
  ProvisioningEngine& e = WithMailbox({{"configuration", Configuration()}});
  CBufferDynamic packet;
  // Without a connector both constructions give 1, before any mailbox is involved.
  EXPECT_EQ(e.ConstructServiceBookPacket(kPin, 0x0405, nullptr, &packet, nullptr), 1);
  EXPECT_EQ(e.ConstructPolicyPacket(kPin, &packet, nullptr), 1);
}

// The core version has the major number in the high byte and the minor in the low one, so 0x0405
// is 4.5. The cases 0x0206 and 0x0207 sit on either side of the change: up to 2.6 the packet opens
// with 0x10, from 2.7 on with 0x20.
TEST_F(MailboxTest, ThePacketFormFollowsTheCoreVersion) {
  MakeDevice();
  struct Case {
    uint32_t core;
    uint8_t first;
  } cases[] = {{0x0207, 0x20}, {0x0405, 0x20}, {0x0206, 0x10}, {0x0200, 0x10}};
  for (const Case& c : cases) {
    // The trace prints the version in decimal, so a failure for 0x0207 is reported as 519.
    SCOPED_TRACE(c.core);
    ProvisioningEngine& e = WithMailbox({{"configuration", Configuration()}});
    Bytes packet;
    ASSERT_EQ(Build(e, c.core, {}, &packet), 0);
    ASSERT_GE(packet.size(), 2u);
    EXPECT_EQ(packet.front(), c.first);
    EXPECT_EQ(packet.back(), 0x00);
    EXPECT_TRUE(Contains(packet, "user@example.com"));
    // Build passed no capabilities, so capability data kept in the mailbox must be cleared and not
    // left from an earlier device.
    EXPECT_FALSE(Journal("Configuration.ClearCapabilityData").empty());
  }
}

// The content ID is pasted in without escaping, so it must not contain markup characters. The
// second item holds no value itself: its source is a query for the name Greeting, which the data
// template resolves.
std::string Template(const std::string& contentId) {
  return "<ServiceBookApp version='4'><Content_ID required='true'><tag>08</tag><source>static</source>"
         "<value type='string'>" + contentId + "</value></Content_ID><item required='true'><tag>09</tag>"
         "<source>query</source><value type='string'>Greeting</value></item></ServiceBookApp>";
}

// Sets up the whole lookup chain: the template's query names Greeting, the data template maps that
// to the message store entry "greeting", and mailStore holds its bytes as hex. Finding "HELLO XML"
// in a packet therefore proves that each link worked.
json XmlConfiguration(const std::string& contentId) {
  json c = Configuration();
  c["serverVersion"] = "4.1";
  c["templates"] = {Template(contentId)};
  c["dataTemplate"] =
      "<ServiceBookData version='1'><lookup_item><name>Greeting</name><value type='string'><l><msgstore>"
      "<name>greeting</name></msgstore></l></value></lookup_item></ServiceBookData>";
  c["mailStore"] = {{"greeting", "48454C4C4F20584D4C"}};  // "HELLO XML"
  return c;
}

TEST_F(MailboxTest, TheProvisioningStreamCarriesTheXmlBooks) {
  MakeDevice();
  // Item 16 of the capabilities is the device level; "2" (0x32) asks for the
  // stream.
  const Bytes capabilities = {0x10, 0x01, 0x32};
  ProvisioningEngine& e = WithMailbox({{"configuration", XmlConfiguration("CMIME")}});
  Bytes packet;
  ASSERT_EQ(Build(e, 0x0405, capabilities, &packet), 0);
  // SetUp cleared the remembered MSXML version, so this class was chosen during the construction
  // above.
  EXPECT_EQ(XMLServiceBook::ChosenDocumentClass(), win::CLSID_DOMDocument30);
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(packet.front(), 0x30);
  // Device information first.
  ServiceBookConfig config;
  // UID and PIN repeat those in Configuration, so the device information built here should match
  // the packet's byte for byte.
  config.serviceUid = "S1A2B3C4";
  config.devicePin = kPin;
  ByteStream device;
  ASSERT_TRUE(BuildDeviceInfoStream(config, true, &device));
  const Bytes deviceBytes(device.Data(), device.Data() + device.Length());
  // Skips the type byte and a length of variable size, in which a set top bit means that another
  // length byte follows. With 0x81 0x48 after the type, packet[1] has the bit and header becomes
  // 3, then packet[2] lacks it and the loop stops at 3.
  size_t header = 2;
  while (header <= packet.size() && (packet[header - 1] & 0x80)) ++header;
  // Guards the iterator range on the next line, which would otherwise run past the end of a short
  // packet.
  ASSERT_GT(packet.size(), header + deviceBytes.size());
  EXPECT_EQ(Bytes(packet.begin() + header, packet.begin() + header + deviceBytes.size()), deviceBytes);
  // The XML book, and the settings' own mail service left out for it.
  EXPECT_TRUE(Contains(packet, "HELLO XML"));
  // Tag 08, length 5, then the text. The literal is split because "\x05C" would be read as a
  // single hex escape, and the explicit 7 counts two bytes plus five letters.
  EXPECT_TRUE(Contains(packet, std::string("\x08\x05" "CMIME", 7)));
  EXPECT_FALSE(Contains(packet, "user@example.com"));
  const std::vector<json> saves = Journal("Configuration.Save");
  ASSERT_FALSE(saves.empty());
  // The three capability bytes passed to Build, stored as hex.
  EXPECT_EQ(saves.front()["capabilityData"], "100132");

  // A book with a content ID other than CMIME does not displace the settings' own mail service, so
  // the packet carries both.
  ProvisioningEngine& other = WithMailbox({{"configuration", XmlConfiguration("OTHER")}});
  ASSERT_EQ(Build(other, 0x0405, capabilities, &packet), 0);
  EXPECT_TRUE(Contains(packet, "HELLO XML"));
  EXPECT_TRUE(Contains(packet, "user@example.com"));

  // A device level below the stream's keeps the bare packet.
  ProvisioningEngine& low = WithMailbox({{"configuration", XmlConfiguration("CMIME")}});
  // The level byte is 0x02, which is 2, where the stream case above had 0x32, which is 50.
  ASSERT_EQ(Build(low, 0x0405, {0x10, 0x01, 0x02}, &packet), 0);
  EXPECT_EQ(packet.front(), 0x20);
  EXPECT_FALSE(Contains(packet, "HELLO XML"));
}

// The record holds another PIN than the connected device, which ends with code 9 in
// ConstructionFailures. With autoKeyGen the construction instead takes it as a new device, creates
// a pending key and succeeds. The name's number goes from 1 to 2.
TEST_F(MailboxTest, ANewDeviceGetsAPendingKey) {
  MakeDevice();
  Loader::Arguments arguments;
  arguments.autoKeyGen = true;
  json c = Configuration();
  c["device"] = {{"pin", 0x1234}};
  ProvisioningEngine& e = WithMailbox({{"configuration", c}}, arguments);
  Bytes packet;
  ASSERT_EQ(Build(e, 0x0405, {}, &packet), 0);
  EXPECT_TRUE(e.IsNewKeyPending());
  EXPECT_TRUE(Contains(packet, "0216D62FC+G+2"));  // the pending key is the one sent
  const std::vector<json> saves = Journal("Configuration.Save");
  ASSERT_FALSE(saves.empty());
  EXPECT_EQ(saves.back()["keys"]["1"]["pending"]["name"], "0216D62FC+G+2");
  EXPECT_TRUE(Logged("ConstructServiceBookPacket: generate new encryption key."));

  // The same new device without a server connection falls back to code 9, and no key may be left
  // pending.
  json offline = {{"connected", false}, {"configuration", c}};
  ProvisioningEngine& cut = WithMailbox(offline, arguments);
  EXPECT_EQ(Build(cut, 0x0405, {}, &packet), 9);
  EXPECT_FALSE(cut.IsNewKeyPending());
  EXPECT_TRUE(Logged("ConstructServiceBookPacket: no connection to the mail server. Can't provision new device."));
}

// Calls the key methods directly, so the tests must supply the session that
// ConstructServiceBookPacket otherwise sets up and ends itself.
class KeyTest : public MailboxTest {
 protected:
  // A session on this thread, as the construction has one.
  PostwickConfiguration* Session(ProvisioningEngine& e) {
    // The order matters: thread initialisation, log-on, then fetching and loading the
    // configuration. Each Session needs an EndSession on the same thread, which undoes the first
    // two in reverse.
    PostwickConnector* connector = e.GetMailConnector();
    EXPECT_EQ(connector->InitializeThread(), 0);
    EXPECT_EQ(connector->Logon(nullptr, 0), 0);
    PostwickConfiguration* configuration = nullptr;
    EXPECT_EQ(connector->GetConfiguration(&configuration), 0);
    EXPECT_EQ(configuration->Load(), 0);
    return configuration;
  }
  void EndSession(ProvisioningEngine& e) {
    e.GetMailConnector()->Logoff();
    e.GetMailConnector()->UninitializeThread();
  }
};

// A name is a part that depends on the service UID, "0" when there is none, then "+G+" and a
// number in base 36. Numbering starts at 1 for kind 1 and at 10, written "a", for kind 2. After
// "z", which is 35, comes 36, written "10".
TEST_F(KeyTest, PendingKeyNames) {
  MakeDevice();
  struct Case {
    const char* name;
    json uid;
    int kind;
    json current;  // null: none
    std::string pending;
  } cases[] = {
      {"first of kind 1", "S1A2B3C4", 1, nullptr, "0216D62FC+G+1"},
      {"first of kind 2", "S1A2B3C4", 2, nullptr, "0216D62FC+G+a"},
      {"after z", "S1A2B3C4", 1, "0216D62FC+G+z", "0216D62FC+G+10"},
      {"no UID", nullptr, 1, nullptr, "0+G+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = Configuration();
    config["serviceUid"] = c.uid;
    // Removes the baseline's key, so that a current key exists only where the case names one.
    config["keys"] = json::object();
    // Length in bytes: 16 for kind 1 and 32 for kind 2. In hex that is 32 and 64 digits, hence the
    // factor of 2 below.
    const int length = c.kind == 1 ? 16 : 32;
    if (!c.current.is_null())
      config["keys"][std::to_string(c.kind)]["current"] = {
          {"type", c.kind}, {"name", c.current}, {"data", std::string(2 * length, 'A')}};
    ProvisioningEngine& e = WithMailbox({{"configuration", config}});
    PostwickConfiguration* configuration = Session(e);
    // Taken before the call and compared after it, to show that generating a key leaves no binding
    // behind.
    const int bindings = TOVRIX::BindingCountForTesting();
    ASSERT_TRUE(e.generateEncryptKey(e.GetMailConnector(), configuration, c.kind, length, true));
    EXPECT_EQ(TOVRIX::BindingCountForTesting(), bindings);
    EndSession(e);
    const std::vector<json> saves = Journal("Configuration.Save");
    ASSERT_EQ(saves.size(), 1u);
    const json& pending = saves[0]["keys"][std::to_string(c.kind)]["pending"];
    EXPECT_EQ(pending["name"], c.pending);
    EXPECT_EQ(pending["type"], c.kind);
    EXPECT_EQ(pending["data"].get<std::string>().size(), 2u * length);
    // A buffer that was never filled would be saved as all zeros, and the size check alone would
    // accept it.
    EXPECT_NE(pending["data"], std::string(2 * length, '0'));
    // Without a current key the current and previous entries were reset.
    EXPECT_EQ(Journal("Configuration.ClearKey").size(), c.current.is_null() ? 2u : 0u);
  }
}

TEST_F(KeyTest, FailuresSaveNothing) {
  MakeDevice();
  {
    ProvisioningEngine& e = WithMailbox({{"configuration", Configuration()}});
    PostwickConfiguration* configuration = Session(e);
    // A source that reports failure must stop the generation before anything is written to the
    // mailbox.
    TOVRIX::SetRandomSourceForTesting([](uint8_t*, uint32_t) { return false; });
    EXPECT_FALSE(e.generateEncryptKey(e.GetMailConnector(), configuration, 1, 16, true));
    TOVRIX::SetRandomSourceForTesting(nullptr);
    EndSession(e);
    EXPECT_TRUE(Logged("generateEncryptKey: failed to generate encryption key."));
    EXPECT_TRUE(Journal("Configuration.Save").empty());
  }
  {
    // Here the key is generated and the save itself is refused, so the failure must show in the
    // return value and in the log.
    ProvisioningEngine& e = WithMailbox({{"fail", {"Configuration.Save"}}, {"configuration", Configuration()}});
    PostwickConfiguration* configuration = Session(e);
    EXPECT_FALSE(e.generateEncryptKey(e.GetMailConnector(), configuration, 1, 16, true));
    EndSession(e);
    EXPECT_TRUE(Logged("generateEncryptKey: failed to save pending encryption key to mailbox."));
  }
  {
    json config = Configuration();
    // In base 36, 1z141z3 is 4294967295, the largest 32-bit number. Adding one would wrap to 0 and
    // could repeat old names, so the generation has to refuse.
    config["keys"]["2"]["current"] = {{"type", 2}, {"name", "0216D62FC+G+1z141z3"}, {"data", std::string(64, 'C')}};
    ProvisioningEngine& e = WithMailbox({{"configuration", config}});
    PostwickConfiguration* configuration = Session(e);
    // The current number is 2^32 - 1: its successor has no name.
    EXPECT_FALSE(e.generateEncryptKey(e.GetMailConnector(), configuration, 2, 32, true));
    EndSession(e);
    EXPECT_TRUE(Journal("Configuration.Save").empty());
  }
}

// Promotion shifts the keys along: pending becomes current, current becomes previous, and the
// pending slot is emptied. The same save moves the device record from PIN 0x1234 to the connected
// device.
TEST_F(KeyTest, APromotedKeyBecomesCurrentAndTheRecordTheDevice) {
  MakeDevice();
  Loader::Arguments arguments;
  arguments.autoKeyGen = true;
  json config = Configuration();
  config["device"] = {{"pin", 0x1234}, {"type", 1}};
  config["keys"]["1"]["pending"] = {{"type", 1}, {"name", "0216D62FC+G+2"}, {"data", std::string(32, 'B')}};
  ProvisioningEngine& e = WithMailbox({{"configuration", config}}, arguments);
  // The mailbox does hold a pending key, but promotion follows the engine's own flag. While that
  // is unset the call succeeds and changes nothing.
  EXPECT_EQ(e.promotePendingMailConfig(), 0);  // nothing pending yet
  EXPECT_TRUE(Journal("Configuration.PromotePendingKey").empty());
  e.SetNewKeyPending(true);
  EXPECT_EQ(e.promotePendingMailConfig(), 0);
  EXPECT_FALSE(e.IsNewKeyPending());
  const std::vector<json> saves = Journal("Configuration.Save");
  // Exactly one save, so the shifted keys and the new device record reach the mailbox together.
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["keys"]["1"]["current"]["name"], "0216D62FC+G+2");
  EXPECT_EQ(saves[0]["keys"]["1"]["previous"]["name"], "0216D62FC+G+1");
  EXPECT_TRUE(saves[0]["keys"]["1"]["pending"].is_null());
  EXPECT_EQ(saves[0]["device"]["pin"], kPin);
  EXPECT_EQ(saves[0]["device"]["type"], 4);  // network type 3
}

TEST_F(MailboxTest, TheRestoralStepsTakeTheMailboxsBytes) {
  MakeDevice();
  json config = Configuration();
  config["itPolicy"] = {{"valid", true}, {"number", 7}, {"deviceData", "AABB"}};
  ProvisioningEngine& e = WithMailbox({{"configuration", config}});
  // Switches the restoral steps below to take their bytes from the mailbox.
  e.SetMailProvisioning(true);
  OperationResult result;
  EXPECT_EQ(e.PerformServicesRestoral(result), 0);
  const Bytes book = Received("service-book");
  ASSERT_FALSE(book.empty());
  EXPECT_EQ(book.front(), 0x20);  // core 4.5, device level 2: the multi-service packet
  EXPECT_TRUE(Logged("Retrieving device provisioning data from Postwick"));
  EXPECT_EQ(e.PerformPolicyRestoral(result), 0);
  // The policy number 7 appears as the four bytes 0, 0, 0, 7, high byte first, and the packet ends
  // with the deviceData bytes AA BB.
  EXPECT_EQ(Received("device-options"), Bytes({0x04, 0x10, 0, 0, 0, 7, 0x03, 0x00, 0x03, 0x20, 0xAA, 0xBB}));
  EXPECT_TRUE(Logged("Performing IT Policy Postwick injection"));
  // Each construction ran on a thread of its own.
  std::set<int64_t> threads;
  // One log-on belongs to the service books and one to the policy. A set drops duplicates, so a
  // size of 2 means two different threads.
  for (const json& entry : Journal("Connector.Logon")) threads.insert(entry["thread"].get<int64_t>());
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_TRUE(result.failures.empty());
}

// The log-on takes 2500 ms against a wait of 1 s, so the caller gives up while the thread is still
// inside the connector.
TEST_F(MailboxTest, AConnectorThatDoesNotAnswerInTimeGivesTen) {
  MakeDevice();
  // Set before WithMailbox creates the engine.
  mailWaitSeconds = 1;
  ProvisioningEngine& e = WithMailbox({{"delay", {{"Connector.Logon", 2500}}}, {"configuration", Configuration()}});
  Bytes bytes = {1, 2, 3};
  EXPECT_EQ(e.BuildServiceBookPacketOnThread(DataBuffer(), &bytes), 10);
  EXPECT_EQ(bytes, Bytes({1, 2, 3}));  // nothing came back
  EXPECT_TRUE(Logged("Mail-server connector did not answer within 1 s"));
  // The thread ends on its own; the engine waits for it when it goes.
  engine->SetSink(nullptr);
  engine.reset();
  // Read only after the engine is gone: by then the late thread has finished its log-on and must
  // still have logged off once.
  EXPECT_EQ(Journal("Connector.Logoff").size(), 1u);
}

}  // namespace
