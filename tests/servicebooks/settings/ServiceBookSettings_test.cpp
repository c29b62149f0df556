/*
 * Connector settings are turned into the records from which service books are built, and the tests
 * compare those records field by field. A fake connector takes its state as JSON: Start loads it
 * and fetches the configuration, SetState swaps the state in the middle of a test, and the fill
 * functions then read through the same configuration pointer without another Load. Key names,
 * routing codes and key clearing are tested without a connector. Registry values and an
 * environment variable also steer some records, so the tests that set them must keep them from
 * leaking into others.
 */
#include "servicebooks/settings/ServiceBookSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/registry/RegKey.h"
#include "foundation/registry/SuiteSettings.h"
#include "postwick/PostwickAbi.h"
#include "servicebooks/packets/ServiceBookPackets.h"
#include "servicebooks/settings/KeyNameId.h"
#include "servicebooks/support/FieldWalker.h"
#include "servicebooks/support/PostwickFakeLoader.h"

namespace {

using servicebooks_test::PostwickFakeLoader;

// A key held by the test itself, for the table of names and lengths.
class TestKey final : public PostwickKey {
 public:
  // A null name is stored as an empty string with hasName_ false, so that GetName can return null
  // again and the two cases stay distinct.
  TestKey(int32_t type, uint32_t length, const char* name)
      : type_(type), data_(length, 0x5A), name_(name ? name : ""), hasName_(name != nullptr) {}
  int32_t GetType() override { return type_; }
  uint32_t GetLength() override { return static_cast<uint32_t>(data_.size()); }
  const char* GetName() override { return hasName_ ? name_.c_str() : nullptr; }
  // An empty vector's data() need not be null, so null is returned explicitly.
  const uint8_t* GetData() override { return data_.empty() ? nullptr : data_.data(); }

 private:
  int32_t type_;
  std::vector<uint8_t> data_;
  std::string name_;
  bool hasName_;
};

TEST(KeyNameIdTest, TypesLengthsNamesAndNumbers) {
  // The third part of a name is a number in base 36: "zz" is 35 x 36 + 35 = 1295. In the accepted
  // rows type 1 goes with 16 bytes and type 2 with 32; the rows that mix them are refused, as are
  // names with an absent, empty or malformed third part.
  struct Case {
    int32_t type;
    uint32_t length;
    const char* name;
    bool accepted;
    uint32_t id;
  } cases[] = {
      {1, 16, "A+B+1", true, 1},
      {2, 32, "x+y+zz", true, 1295},
      {2, 32, "a+b+1z141z3", true, 4294967295u},
      {2, 32, "a+b+1z141z4", false, 0},  // beyond 32 bits
      {1, 16, "abcdefgh+jkl+mn1", true, (22 * 36 + 23) * 36 + 1},
      {1, 16, "abcdefgh+jkl+mn12", false, 0},  // 17 characters for 16 bytes
      {1, 15, "A+B+1", false, 0},
      {2, 16, "A+B+1", false, 0},
      {3, 16, "A+B+1", false, 0},
      {1, 16, "A+B", false, 0},
      {1, 16, "A+B+", false, 0},
      {1, 16, "a+b+1-", false, 0},
      {1, 16, "a+b+ 1", false, 0},
      {1, 16, nullptr, false, 0},
      {1, 0, "A+B+1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    TestKey key(c.type, c.length, c.name);
    // 77 is a marker: a refused key must leave the caller's number as it was.
    uint32_t id = 77;
    EXPECT_EQ(parseKeyNameId(&key, &id), c.accepted);
    EXPECT_EQ(id, c.accepted ? c.id : 77u);
  }
  EXPECT_FALSE(parseKeyNameId(nullptr, nullptr));
  TestKey valid(1, 16, "A+B+1");
  // The number is optional; a null pointer just asks whether the key is valid.
  EXPECT_TRUE(parseKeyNameId(&valid, nullptr));
}

TEST(MapRoutingKindTest, NetworkCodes) {
  // The index is the network code. Codes 2 and 3 map to 2 and 1, in reverse order, and codes 4 to
  // 8 map to one less than themselves. Everything else tried here gives 0, including a negative
  // code.
  const int expected[] = {0, 0, 2, 1, 3, 4, 5, 6, 7, 0};
  for (int code = 0; code <= 9; ++code) EXPECT_EQ(MapRoutingKind(code), expected[code]) << code;
  EXPECT_EQ(MapRoutingKind(-1), 0);
}

constexpr const char kKey16[] = "000102030405060708090A0B0C0D0E0F";
// The text has two hexadecimal digits for a byte: 32 digits make a 16-byte key, and doubled they
// make the 32-byte key of kind 2.
const std::string kKey32 = std::string(kKey16) + kKey16;

// The test connector with a configuration, on a thread initialised for it.
class SettingsTest : public ::testing::Test {
 protected:
  // The order matters: the thread is initialised before the configuration is asked for, and the
  // configuration is loaded before a test reads it.
  void Start(const std::string& state, const char* folder = POSTWICK_FAKE_MAPI_DIR) {
    fake = std::make_unique<PostwickFakeLoader>(folder, "PostwickMAPI.dll", state);
    ASSERT_NE(fake->connector(), nullptr);
    ASSERT_EQ(fake->connector()->InitializeThread(), 0);
    ASSERT_EQ(fake->connector()->GetConfiguration(&configuration), 0);
    ASSERT_EQ(configuration->Load(), 0);
  }
  void TearDown() override {
    // The thread is closed while the fake still holds the connector; both checks allow for a Start
    // that failed or was never called.
    if (fake && fake->connector()) fake->connector()->UninitializeThread();
    fake.reset();
    // The environment belongs to the process, so a folder set by the forwarding test would
    // otherwise reach later tests.
    unsetenv("LOADER_LIBRARY_PATH");
  }
  // Fields in `top` stand beside the configuration object, as the connector's kind and its list of
  // failing calls do. The comma is added only when there is something to separate.
  static std::string State(const std::string& configurationFields, const std::string& top = "") {
    return "{" + top + (top.empty() ? "" : ",") + "\"configuration\": {" + configurationFields + "}}";
  }
  static std::string GoodFields() {
    return "\"serviceUid\": \"S1\", \"encryptionKind\": 1, \"keyLength\": 16, "
           "\"keys\": {\"1\": {\"current\": {\"type\": 1, \"name\": \"A+B+1\", \"data\": \"" +
           std::string(kKey16) + "\"}}}";
  }
  int Calls(const char* name) const {
    const std::string journal = fake->Journal();
    // The closing quote is part of the search text, so a call whose name merely starts the same
    // isn't counted.
    const std::string needle = std::string("\"call\":\"") + name + "\"";
    int count = 0;
    for (size_t at = journal.find(needle); at != std::string::npos; at = journal.find(needle, at + 1)) ++count;
    return count;
  }
  // The usual request: 3 ends up as the record's routing kind, 1 and 16 are the key type and
  // length wanted, and the last argument asks for the key itself. Tests that need other values
  // call the function directly.
  bool Fill(ServiceBookConfig& config, bool preferPending = false) {
    return FillServiceBookConfig(&config, fake->connector(), configuration, 3, preferPending, 1, 16, true);
  }

  std::unique_ptr<PostwickFakeLoader> fake;
  // Obtained from the connector and not deleted by the fixture; it isn't to be used once the fake
  // has been reset.
  PostwickConfiguration* configuration = nullptr;
};

TEST_F(SettingsTest, TheServerRecordFromAGoodConfiguration) {
  Start(State(GoodFields() +
              ", \"routingText\": \"(0x11:1)\", \"tag0F\": \"0F0F\", \"tagA1\": \"A1\", \"userIdentifier\": 9, "
              "\"offersMobileData\": true, \"device\": {\"pin\": 705842271}"));
  ServiceBookConfig config;
  // Old values are put in first to show that filling replaces them, with an empty address too when
  // there is no redirector.
  config.forwardingAddress = "old";
  config.userIdentifier = 5;
  ASSERT_TRUE(Fill(config));
  EXPECT_EQ(config.serviceUid, "S1");
  EXPECT_EQ(config.keyType, 1);
  EXPECT_EQ(config.keyName, "A+B+1");
  EXPECT_EQ(config.keyBytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(config.routingText, "(0x11:1)");
  EXPECT_EQ(config.routingKind, 3);
  EXPECT_EQ(config.forwardingAddress, "");  // no redirector
  EXPECT_EQ(config.tag0FBytes, (std::vector<uint8_t>{0x0F, 0x0F}));
  EXPECT_EQ(config.tagA1Bytes, (std::vector<uint8_t>{0xA1}));
  EXPECT_EQ(config.userIdentifier, 9u);
  EXPECT_TRUE(config.offersMobileData);
  EXPECT_FALSE(config.offersAddressLookup);
  EXPECT_EQ(config.devicePin, 705842271u);
  EXPECT_EQ(config.mailServerKindCode, 1u);

  // Without the key the record keeps none.
  ServiceBookConfig keyless;
  // The connector may be null, which leaves the mail server's code at 0. The key's type is still
  // checked when no key is wanted: type 3 fails below.
  ASSERT_TRUE(FillServiceBookConfig(&keyless, nullptr, configuration, 0, false, 1, 16, false));
  EXPECT_TRUE(keyless.keyBytes.empty());
  EXPECT_EQ(keyless.mailServerKindCode, 0u);
  EXPECT_FALSE(FillServiceBookConfig(&keyless, nullptr, configuration, 0, false, 3, 16, false));
  EXPECT_FALSE(FillServiceBookConfig(nullptr, nullptr, configuration, 0, false, 1, 16, false));
  EXPECT_FALSE(FillServiceBookConfig(&keyless, nullptr, nullptr, 0, false, 1, 16, false));
}

TEST_F(SettingsTest, AnEmptyServiceFailsBeforeAnyKeyIsRead) {
  Start(State("\"serviceUid\": \"\", \"keys\": {\"1\": {\"current\": {\"name\": \"A+B+1\", \"data\": \"" +
              std::string(kKey16) + "\"}}}"));
  ServiceBookConfig config;
  EXPECT_FALSE(Fill(config));
  // The journal shows that the service's identifier is checked before the key is fetched.
  EXPECT_EQ(Calls("Configuration.GetKey"), 0);
}

TEST_F(SettingsTest, ThePendingKeyOnlyWhenItIsValid) {
  // The same current key stands beside both pending keys, so the name in the record tells which
  // one was taken.
  const std::string current = "\"current\": {\"name\": \"A+B+1\", \"data\": \"" + std::string(kKey16) + "\"}";
  Start(State("\"serviceUid\": \"S1\", \"keys\": {\"1\": {" + current +
              ", \"pending\": {\"name\": \"0AB+G\", \"data\": \"" + kKey16 + "\"}}}"));
  ServiceBookConfig config;
  // "0AB+G" lacks the third part that a key name needs. A pending key that is not valid is passed
  // over for the current one and does not fail the record.
  ASSERT_TRUE(Fill(config, true));
  EXPECT_EQ(config.keyName, "A+B+1");

  ASSERT_TRUE(fake->SetState(State("\"serviceUid\": \"S1\", \"keys\": {\"1\": {" + current +
                                   ", \"pending\": {\"name\": \"0AB+G+2\", \"data\": \"" + kKey16 + "\"}}}")));
  ASSERT_TRUE(Fill(config, true));
  EXPECT_EQ(config.keyName, "0AB+G+2");
  // With a valid pending key in place, the caller's preference still decides.
  ASSERT_TRUE(Fill(config, false));
  EXPECT_EQ(config.keyName, "A+B+1");

  // A current key that does not pass fails the record.
  ASSERT_TRUE(fake->SetState(
      State("\"serviceUid\": \"S1\", \"keys\": {\"1\": {\"current\": {\"name\": \"A+B\", \"data\": \"" +
            std::string(kKey16) + "\"}}}")));
  EXPECT_FALSE(Fill(config));
  // Kind 2 reads the kind-2 entry.
  ASSERT_TRUE(fake->SetState(State("\"serviceUid\": \"S1\", \"keys\": {\"2\": {\"current\": {\"name\": \"x+y+zz\", "
                                   "\"data\": \"" +
                                   kKey32 + "\"}}}")));
  // Called directly because Fill is fixed to type 1 and 16 bytes.
  ASSERT_TRUE(FillServiceBookConfig(&config, nullptr, configuration, 0, false, 2, 32, true));
  EXPECT_EQ(config.keyType, 2);
  EXPECT_EQ(config.keyBytes.size(), 32u);
}

TEST_F(SettingsTest, RoutersWithoutAUsablePortAreLeftOut) {
  // A router needs a host and a decimal port from 1 to 65535. Here r1 and r8 pass; the others have
  // an empty, too large, non-numeric, null or zero port, or no host.
  Start(State(GoodFields() +
              ", \"routers\": [{\"host\": \"r1\", \"port\": \"3101\"}, {\"host\": \"r2\", \"port\": \"\"}, "
              "{\"host\": \"r3\", \"port\": \"70000\"}, {\"host\": \"r4\", \"port\": \"x\"}, "
              "{\"host\": \"\", \"port\": \"1\"}, {\"host\": \"r6\", \"port\": null}, "
              "{\"host\": \"r7\", \"port\": \"0\"}, {\"host\": \"r8\", \"port\": \"65535\"}]"));
  ServiceBookConfig config;
  ASSERT_TRUE(Fill(config));
  // Hosts and ports are parallel lists, so a router left out must be missing from both or the
  // later pairs would shift.
  EXPECT_EQ(config.routerHosts, (std::vector<std::string>{"r1", "r8"}));
  EXPECT_EQ(config.routerPorts, (std::vector<uint16_t>{3101, 65535}));
}

TEST_F(SettingsTest, KindCodeOfANotesConnector) {
  // The kind belongs to the connector and so stands outside the configuration. Kind 3 gives code
  // 2, where the state without a kind gave 1 in the first test.
  Start(State(GoodFields(), "\"kind\": 3"));
  ServiceBookConfig config;
  ASSERT_TRUE(Fill(config));
  EXPECT_EQ(config.mailServerKindCode, 2u);
}

TEST_F(SettingsTest, ForwardingAddressThroughTheRedirector) {
  const std::string productFolder = std::string(PRODUCT_LIBRARY).substr(0, std::string(PRODUCT_LIBRARY).rfind('/'));
  {
    // The value is written once for all the cases and is the fallback in the second of them. The
    // inner block destroys the key object before a record is filled.
    RegKey redirector(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Driftwhale\\Redirector", true,
                      win::KEY_ALL_ACCESS);
    ASSERT_TRUE(redirector.SetString("ForwardingAddress", "r@x"));
  }
  // An address is given only with both the redirector flag and the branding folder. The configured
  // address then wins, and an empty one falls back to the registry's "r@x"; without either
  // condition the address stays empty even though "f@x" is configured.
  struct Case {
    bool redirector;
    const char* configured;
    bool branding;
    const char* expected;
  } cases[] = {
      {true, "f@x", true, "f@x"},
      {true, "", true, "r@x"},
      {true, "f@x", false, ""},
      {false, "f@x", true, ""},
  };
  Start(State(GoodFields()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + (c.redirector ? " redirector" : "") + (c.branding ? " branding" : ""));
    // The variable is set or removed in every round, as the previous case's value would otherwise
    // still apply.
    if (c.branding)
      setenv("LOADER_LIBRARY_PATH", productFolder.c_str(), 1);
    else
      unsetenv("LOADER_LIBRARY_PATH");
    ASSERT_TRUE(fake->SetState(State(GoodFields() + ", \"usesDesktopRedirector\": " +
                                     (c.redirector ? "true" : "false") + ", \"forwardingAddress\": \"" +
                                     c.configured + "\"")));
    ServiceBookConfig config;
    ASSERT_TRUE(Fill(config));
    EXPECT_EQ(config.forwardingAddress, c.expected);
  }
}

TEST_F(SettingsTest, MailRecordAddressesPolicyAndFlags) {
  Start(State(GoodFields() +
              ", \"mailAddress\": \"\", \"alternateMailAddress\": \"a@b\", \"folderValue\": 7, "
              "\"secondMailFlag\": true, \"mailOptionFlag\": true, \"thirdMailFlagSource\": false, "
              "\"serviceValues\": [\"0102\"], \"extraMailBytes\": \"EE0100\", \"mailLimits\": [1,2,3,4,5,6,7], "
              "\"itPolicy\": {\"valid\": true, \"rules\": {\"AllowBCCRecipients\": 0}}"));
  PostwickITPolicy* policy = nullptr;
  ASSERT_EQ(configuration->GetITPolicy(&policy), 0);
  CmimeServiceConfig mail;
  ASSERT_TRUE(FillCmimeServiceConfig(&mail, configuration, policy));
  // An empty first address is replaced by the alternate one.
  EXPECT_EQ(mail.mailAddress, "a@b");
  EXPECT_TRUE(mail.noBlindCopy);
  EXPECT_EQ(mail.folderValue, 7);
  EXPECT_TRUE(mail.secondFlag);
  // mailOptionFlag adds 0x80 to the option byte: 0xC0 here, and 0x40 further down where the flag
  // is absent.
  EXPECT_EQ(mail.optionByte, 0xC0);
  // The third flag is the opposite of its source: false in the state gives true here, and true
  // gives false below.
  EXPECT_TRUE(mail.thirdFlag);
  EXPECT_EQ(mail.serviceValue, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(mail.extraMailBytes, (std::vector<uint8_t>{0xEE, 0x01, 0x00}));
  EXPECT_EQ(mail.mailLimits, (std::array<uint32_t, 7>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(mail.constant, CmimeServiceConfig::kConstant);

  // The policy's rule reaches the device as tag F1 0xC0.
  CBufferDynamic data;
  ASSERT_TRUE(BuildCmimeAppData(&data, 2, mail));
  auto walked = servicebooks_test::Walk(data.data, data.length, servicebooks_test::Layout::MailData);
  ASSERT_TRUE(walked.ok) << walked.error;
  const auto* blindCopy = servicebooks_test::FindField(walked.fields, 0xF1);
  ASSERT_NE(blindCopy, nullptr);
  EXPECT_EQ(blindCopy->value, (std::vector<uint8_t>{0xC0}));

  // Without a policy, or with the rule allowing it, blind copies stay.
  ASSERT_TRUE(FillCmimeServiceConfig(&mail, configuration, nullptr));
  EXPECT_FALSE(mail.noBlindCopy);
  // The rule is still 0, but the policy is marked as not valid, so the rule has no effect.
  ASSERT_TRUE(fake->SetState(State(GoodFields() + ", \"mailAddress\": \"m@b\", \"thirdMailFlagSource\": true, "
                                                  "\"itPolicy\": {\"valid\": false, \"rules\": "
                                                  "{\"AllowBCCRecipients\": 0}}")));
  // The policy is fetched again after the state has changed, so that the record is filled from the
  // new one.
  ASSERT_EQ(configuration->GetITPolicy(&policy), 0);
  ASSERT_TRUE(FillCmimeServiceConfig(&mail, configuration, policy));
  EXPECT_EQ(mail.mailAddress, "m@b");
  EXPECT_FALSE(mail.noBlindCopy);
  EXPECT_FALSE(mail.thirdFlag);
  // The record is being reused, so 0 shows that an absent value overwrites the earlier 7.
  EXPECT_EQ(mail.folderValue, 0);
  EXPECT_EQ(mail.optionByte, 0x40);

  ASSERT_TRUE(fake->SetState(State(GoodFields() + ", \"mailAddress\": \"\", \"alternateMailAddress\": \"\"")));
  // With both addresses empty there is nothing to send from, and the whole record is refused.
  EXPECT_FALSE(FillCmimeServiceConfig(&mail, configuration, nullptr));
}

TEST_F(SettingsTest, CalendarRecordFromTheFlags) {
  // The rows fit a mode of 1 where bit 0x01 is clear and an a equal to bit 0x02: 0x0D is 1101 and
  // gives mode 0 and a 0, while 0x06 is 0110 and gives mode 1 and a 1. Turning synchronisation off
  // clears sync, a and b but leaves the mode, as the second 0x06 row shows. Connector kind 3
  // changes kind3 alone.
  struct Case {
    int flags;
    bool on;
    int kind;
    uint8_t mode, sync, a, b, kind3;
  } cases[] = {
      {0x0D, true, 1, 0, 1, 0, 1, 0},
      {0x06, true, 1, 1, 1, 1, 0, 0},
      {0x03, true, 1, 0, 1, 1, 1, 0},
      {0x06, false, 1, 1, 0, 0, 0, 0},
      {0x0D, true, 3, 0, 1, 0, 1, 1},
  };
  Start(State(GoodFields()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The calendar takes the second entry of serviceValues, "AB"; the mail record took the first,
    // and the lookup and synchronisation data take the third and fourth.
    ASSERT_TRUE(fake->SetState(State(GoodFields() + ", \"calendarFlags\": " + std::to_string(c.flags) +
                                         ", \"calendarBaseFlags\": 4660, \"serviceValues\": [null, \"AB\"]",
                                     "\"kind\": " + std::to_string(c.kind))));
    CicalServiceConfig calendar;
    // The marker 9 shows that both bits are written in every case, also when synchronisation is
    // off and they must become 0.
    calendar.directionBitA = calendar.directionBitB = 9;
    ASSERT_TRUE(FillCicalServiceConfig(&calendar, fake->connector(), c.on, false));
    EXPECT_EQ(calendar.mode, c.mode);
    EXPECT_EQ(calendar.synchronizationOn, c.sync);
    EXPECT_EQ(calendar.directionBitA, c.a);
    EXPECT_EQ(calendar.directionBitB, c.b);
    EXPECT_EQ(calendar.kind3Flag, c.kind3);
    EXPECT_EQ(calendar.baseFlags, 4660);
    EXPECT_EQ(calendar.serviceValue, (std::vector<uint8_t>{0xAB}));
  }
  // The calendar function gets its configuration from the connector itself, so a failure of that
  // call must fail the record, although the fixture already holds a configuration.
  ASSERT_TRUE(fake->SetState(State(GoodFields(), "\"fail\": [\"Connector.GetConfiguration\"]")));
  CicalServiceConfig calendar;
  EXPECT_FALSE(FillCicalServiceConfig(&calendar, fake->connector(), true, false));
}

TEST_F(SettingsTest, CalendarRecordWithTheDesktopOverrides) {
  Start(State(GoodFields() + ", \"calendarFlags\": 13"));
  ResetSuiteSettings();
  // With overrides wanted but none stored, the flags 13 (0x0D) give a and b as 1 and 1, not the 0
  // and 1 of the previous test. A conflict value of 2 gives mode 1 and 3 gives mode 0. Sync mode 0
  // leaves just b, 1 leaves just a, and the value 5 gives both.
  struct Case {
    int conflict, syncMode;  // -1: not set
    uint8_t mode, a, b;
  } cases[] = {{-1, -1, 0, 1, 1}, {2, 0, 1, 0, 1}, {3, 1, 0, 1, 0}, {2, 5, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conflict);
    // Both values are removed first, so a row marked -1 really runs without them.
    DeleteSuiteValue("OTAconflict");
    DeleteSuiteValue("OTAsyncMode");
    if (c.conflict >= 0) WriteSuiteDword("OTAconflict", static_cast<DWORD>(c.conflict));
    if (c.syncMode >= 0) WriteSuiteDword("OTAsyncMode", static_cast<DWORD>(c.syncMode));
    CicalServiceConfig calendar;
    ASSERT_TRUE(FillCicalServiceConfig(&calendar, fake->connector(), true, true));
    EXPECT_EQ(calendar.mode, c.mode);
    EXPECT_EQ(calendar.directionBitA, c.a);
    EXPECT_EQ(calendar.directionBitB, c.b);
  }
  // These values live outside the fixture, whose TearDown doesn't remove them.
  DeleteSuiteValue("OTAconflict");
  DeleteSuiteValue("OTAsyncMode");
}

TEST_F(SettingsTest, AddressLookupMobileAndSynchronisationData) {
  Start(State(GoodFields() + ", \"serviceValues\": [null, null, \"0A0B\", \"0C\"], \"mobileData\": \"0102\", "
                             "\"offersSynchronization\": true, \"tagA1\": \"A1A2\""));
  CBufferDynamic alp;
  // The buffer starts with other bytes to show that filling replaces the content and does not
  // append to it.
  alp.Append("junk", 4);
  ASSERT_TRUE(FillAlpData(&alp, configuration));
  EXPECT_EQ(std::vector<uint8_t>(alp.data, alp.data + alp.length), (std::vector<uint8_t>{0x0A, 0x0B}));
  CBufferDynamic mobile;
  ASSERT_TRUE(FillMobileData(&mobile, configuration));
  EXPECT_EQ(std::vector<uint8_t>(mobile.data, mobile.data + mobile.length), (std::vector<uint8_t>{1, 2}));
  SyncServiceConfig sync;
  ASSERT_TRUE(FillSyncServiceConfig(&sync, configuration));
  EXPECT_EQ(sync.serviceValue, (std::vector<uint8_t>{0x0C}));
  EXPECT_EQ(sync.tagA1Bytes, (std::vector<uint8_t>{0xA1, 0xA2}));

  ASSERT_TRUE(fake->SetState(State(GoodFields() + ", \"serviceValues\": [null, null, \"0A0B\", \"0C\"], "
                                                  "\"offersSynchronization\": false, \"tagA1\": \"A1A2\"")));
  // The state still holds both values, but the service isn't offered, so the call succeeds and
  // empties what the reused record kept from before.
  ASSERT_TRUE(FillSyncServiceConfig(&sync, configuration));
  EXPECT_TRUE(sync.serviceValue.empty());
  EXPECT_TRUE(sync.tagA1Bytes.empty());
  ASSERT_TRUE(FillMobileData(&mobile, configuration));
  // Missing mobile data is not an error: the call succeeds and leaves the reused buffer with
  // length 0.
  EXPECT_EQ(mobile.length, 0u);
  EXPECT_FALSE(FillAlpData(nullptr, configuration));
  EXPECT_FALSE(FillSyncServiceConfig(&sync, nullptr));
}

TEST(ServiceBookConfigTest, ClearKeyWipesAndEmpties) {
  ServiceBookConfig config;
  config.keyType = 2;
  config.keyName = "A+B+1";
  config.keyBytes.assign(32, 0x77);
  // Type and name are cleared together with the bytes, so that the record no longer describes a
  // key it doesn't hold.
  config.ClearKey();
  EXPECT_EQ(config.keyType, 0);
  EXPECT_TRUE(config.keyName.empty());
  EXPECT_TRUE(config.keyBytes.empty());
}

}  // namespace
