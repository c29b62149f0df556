/*
 * Checks the service book builders byte by byte: settings go into a config, a builder writes them
 * to a CBufferDynamic or ByteStream, and the result is compared with hex text or parsed back by
 * Walk into a tree of fields. A field is a tag, a length and a value, and some values hold fields
 * of their own that end with a 00 byte. Most expected packets are put together from the minimal
 * packet, so a change to its bytes shows in many tests. Failure cases also check that no partial
 * output stays behind.
 */
#include "servicebooks/packets/ServiceBookPackets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "servicebooks/packets/SBPacket.h"
#include "servicebooks/settings/ServiceBookSettings.h"
#include "servicebooks/support/FieldWalker.h"
#include "servicebooks/support/FixedRoutingShuffle.h"
#include "servicebooks/support/PostwickFakeLoader.h"

namespace {

using servicebooks_test::FindField;
using servicebooks_test::FindFields;
using servicebooks_test::Layout;
using servicebooks_test::Walk;
using Bytes = std::vector<uint8_t>;

// Pairs are split at white space and read in base 16, so single digits such as "1 2 3" work too.
// Empty text gives no bytes.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Of(const CBufferDynamic& buffer) { return Bytes(buffer.data, buffer.data + buffer.length); }
Bytes Of(const ByteStream& stream) { return Bytes(stream.Data(), stream.Data() + stream.Length()); }
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Both length and position go back to zero so that the buffer holds just these bytes. An empty
// vector may have a null data pointer, so Append is left out for it.
void SetBytes(CBufferDynamic& buffer, const Bytes& bytes) {
  buffer.length = buffer.position = 0;
  if (!bytes.empty()) buffer.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The smallest config the tests build on; each test adds just the settings whose effect it checks.
ServiceBookConfig BaseConfig() {
  ServiceBookConfig config;
  config.serviceUid = "S1";
  config.mailServerKindCode = 1;
  return config;
}

// Reads as the leading 20, field 01 with "Desktop" and its NUL (8 bytes), field 06 with "S1",
// field A5 with four bytes, and the closing 00. Tests that add fields cut off that last byte and
// put it back at the end.
const Bytes kMinimalV2 = Hex("20 01 08 44 65 73 6B 74 6F 70 00 06 02 53 31 A5 04 00 01 00 01 00");

Bytes Key16() {
  Bytes key;
  for (int i = 0; i < 16; ++i) key.push_back(static_cast<uint8_t>(i));
  return key;
}

// The mail record of the fake's configuration with "a@b" and every flag
// false.
CmimeServiceConfig MailFromFake() {
  servicebooks_test::PostwickFakeLoader fake(
      POSTWICK_FAKE_MAPI_DIR, "PostwickMAPI.dll",
      R"({"configuration": {"mailAddress": "a@b", "thirdMailFlagSource": false}})");
  // The connector belongs to the loader, which goes away when this function returns, so the mail
  // record is filled while it is loaded and handed back by value.
  PostwickConnector* connector = fake.connector();
  CmimeServiceConfig mail;
  // A null connector must be ruled out first, and the thread needs a session before the
  // configuration can be read. ASSERT macros cannot be used in a function that returns a value,
  // hence ADD_FAILURE and an early return.
  if (connector == nullptr || connector->InitializeThread() != 0) {
    ADD_FAILURE() << "no connector";
    return mail;
  }
  PostwickConfiguration* configuration = nullptr;
  EXPECT_EQ(connector->GetConfiguration(&configuration), 0);
  EXPECT_TRUE(FillCmimeServiceConfig(&mail, configuration, nullptr));
  connector->UninitializeThread();
  return mail;
}

const Bytes kMailData = Hex(
    "10 F0 01 43 30 08 00 00 00 02 00 00 00 02 10 03 61 40 62 F1 01 40 70 01 40 90 04 00 00 F0 00 91 04 00 00 80 "
    "00 92 04 00 00 80 00 93 04 00 00 3C 00 95 04 00 30 00 00 94 04 00 50 00 00 96 04 00 30 00 00 00");

// Lengths are written in groups of seven bits, highest first, with the top bit set on all but the
// last. 128 is 1 * 128 + 0, so it becomes 81 00; 16384 needs a third group and becomes 81 80 00.
// Three groups hold 21 bits, so 1 << 21 is refused and nothing is written.
TEST(ServiceBookPacketsTest, FieldLengthsUseOneToThreeGroups) {
  const struct {
    uint32_t length;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {0, Hex("00"), true},          {127, Hex("7F"), true},       {128, Hex("81 00"), true},
      {16383, Hex("FF 7F"), true},   {16384, Hex("81 80 00"), true}, {(1u << 21) - 1, Hex("FF FF 7F"), true},
      {1u << 21, {}, false},
  };
  for (const auto& c : cases) {
    CBufferDynamic buffer(128, 0);
    EXPECT_EQ(WriteFieldLength(buffer, c.length), c.ok) << c.length;
    EXPECT_EQ(Of(buffer), c.bytes) << c.length;
    if (c.ok) {
      size_t pos = 0;
      uint32_t read = 0;
      // Reading the bytes back proves that writer and reader agree, not just that the bytes match
      // the table.
      ASSERT_TRUE(servicebooks_test::ReadFieldLength(buffer.data, buffer.length, pos, read));
      EXPECT_EQ(read, c.length);
    }
  }
}

TEST(ServiceBookPacketsTest, MinimalMultiServicePacket) {
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&out, "Desktop", BaseConfig(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      false, nullptr));
  EXPECT_EQ(Of(out), kMinimalV2);
  const auto walked = Walk(Of(out), Layout::MultiServicePacket);
  ASSERT_TRUE(walked.ok) << walked.error;
  // Walk gives the fields in packet order, so this also fixes the order of the tags.
  EXPECT_EQ(servicebooks_test::Tags(walked.fields), Hex("01 06 A5"));

  // The builder appends.
  ASSERT_TRUE(BuildMultiServicePacket(&out, "Desktop", BaseConfig(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      false, nullptr));
  // The earlier packet must stay untouched, so the caller has to empty the buffer when it wants a
  // single packet. The builders of service data differ: they replace what the buffer held.
  EXPECT_EQ(Of(out), Concat({kMinimalV2, kMinimalV2}));
}

TEST(ServiceBookPacketsTest, RoutingKindDecidesTheRoutingField) {
  servicebooks_test::FixedRoutingShuffle fixed;
  const struct {
    int kind;
    bool ok;
    // All four rows have a routing text. Kinds 4 and 7 build but leave the text out, kind 0 fails
    // the whole packet, and kind 1 writes field 28.
    bool hasRouting;
  } cases[] = {{4, true, false}, {7, true, false}, {0, false, false}, {1, true, true}};
  for (const auto& c : cases) {
    ServiceBookConfig config = BaseConfig();
    config.routingText = "(0x11:1,2,3)";
    config.routingKind = c.kind;
    CBufferDynamic out(128, 0);
    ASSERT_EQ(BuildMultiServicePacket(&out, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                      nullptr),
              c.ok)
        << c.kind;
    // A refused packet leaves nothing to walk, so the empty buffer is all there is to check.
    if (!c.ok) {
      EXPECT_EQ(out.length, 0u);
      continue;
    }
    const auto walked = Walk(Of(out), Layout::MultiServicePacket);
    ASSERT_TRUE(walked.ok) << walked.error;
    const auto* routing = FindField(walked.fields, 0x28);
    EXPECT_EQ(routing != nullptr, c.hasRouting) << c.kind;
    if (routing != nullptr) {
      // The numbers 1, 2 and 3 from the text appear as four-byte values, high byte first. The 0D
      // before them is their length: one count byte (03) plus 3 * 4 bytes makes 13.
      EXPECT_EQ(routing->value, Hex("20 08 01 11 01 01 07 11 01 04 02 11 03 55 53 00 09 11 0D 03 00 00 00 01 00 00 "
                                    "00 02 00 00 00 03 03 11 01 13 00"));
    }
  }
}

TEST(ServiceBookPacketsTest, RoutingBytesBeyond512FailTheHeader) {
  servicebooks_test::FixedRoutingShuffle fixed;
  ServiceBookConfig config = BaseConfig();
  config.routingKind = 1;
  // Twenty entries come to 20 * 26 = 520 bytes, just over the limit of 512.
  for (int i = 0; i < 20; ++i) config.routingText += "(0x11:1)";  // 26 bytes each
  CBufferDynamic out(128, 0);
  EXPECT_FALSE(BuildMultiServicePacket(&out, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                       nullptr));
  // Each entry is eight characters of text, so this drops exactly the last one; 19 * 26 = 494
  // bytes fit.
  config.routingText.resize(19 * 8);
  EXPECT_TRUE(BuildMultiServicePacket(&out, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                      nullptr));
}

TEST(ServiceBookPacketsTest, KeyFieldAndKeyId) {
  ServiceBookConfig config = BaseConfig();
  config.keyType = 1;
  config.keyName = "A+B+1";
  config.keyBytes = Key16();
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&out, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr, true,
                                      nullptr));
  // The header is the minimal packet without its closing 00, since the key fields go in before
  // that byte.
  const Bytes header(kMinimalV2.begin(), kMinimalV2.end() - 1);
  // Length 17 is 23 bytes: the key type (1), the name "A+B+1" with its NUL (6) and the key (16).
  // Field 0C then holds the key id, which is the part of the name before the first plus sign, here
  // "A".
  EXPECT_EQ(Of(out), Concat({header, Hex("14 17 01 41 2B 42 2B 31 00"), Key16(), Hex("0C 01 41 00")}));
  ASSERT_TRUE(Walk(Of(out), Layout::MultiServicePacket).ok);

  // Without the key field only the key id goes in.
  CBufferDynamic withoutField(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&withoutField, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      false, nullptr));
  EXPECT_EQ(Of(withoutField), Concat({header, Hex("0C 01 41 00")}));

  const struct {
    std::string name;
    // "AB1" has no plus sign to end the key id, so it fails with or without the key field. The
    // empty name is tried with the key field asked for, and the last name has 110 characters
    // before its first plus.
    bool keyField;
  } refused[] = {{"AB1", true}, {"AB1", false}, {"", true}, {std::string(110, 'n') + "+b+1", true}};
  for (const auto& c : refused) {
    config.keyName = c.name;
    CBufferDynamic failed(128, 0);
    EXPECT_FALSE(BuildMultiServicePacket(&failed, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         c.keyField, nullptr))
        << c.name;
    EXPECT_EQ(failed.length, 0u);
  }
}

// The count in front of each list is a single byte, so 255 is the most it can say. Routers past
// that are dropped from both lists without failing the packet, which keeps hosts and ports in
// step.
TEST(ServiceBookPacketsTest, RouterListsStopAt255) {
  ServiceBookConfig config = BaseConfig();
  for (int i = 0; i < 300; ++i) {
    config.routerHosts.push_back("r" + std::to_string(i));
    config.routerPorts.push_back(static_cast<uint16_t>(3000 + i));
  }
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&out, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                      nullptr));
  const auto walked = Walk(Of(out), Layout::MultiServicePacket);
  ASSERT_TRUE(walked.ok) << walked.error;
  const auto* info = FindField(walked.fields, 0xA2);
  ASSERT_NE(info, nullptr);
  // The lists lie two levels down, in field 40 inside field A2. Tags have meaning only within
  // their parent: 14 is the port list here but the key field at the top level.
  const auto* list = FindField(info->children, 0x40);
  ASSERT_NE(list, nullptr);
  const auto* hosts = FindField(list->children, 0x15);
  const auto* ports = FindField(list->children, 0x14);
  ASSERT_TRUE(hosts != nullptr && ports != nullptr);
  EXPECT_EQ(hosts->value.front(), 0xFF);
  EXPECT_EQ(ports->value.front(), 0xFF);
  // One count byte and 255 ports of four bytes each, 1021 in all.
  ASSERT_EQ(ports->value.size(), 1u + 4 * 255);
  // The last router kept has index 254, so its port is 3000 + 254 = 3254, which is 0x0CB6.
  EXPECT_EQ(Bytes(ports->value.end() - 4, ports->value.end()), Hex("00 00 0C B6"));  // 3254
  // The host ends with a NUL, so the four characters of "r254" start five bytes from the end.
  const std::string last(hosts->value.end() - 5, hosts->value.end() - 1);
  EXPECT_EQ(last, "r254");
}

TEST(ServiceBookPacketsTest, SkippedServiceLeavesTheOthers) {
  ServiceBookConfig config = BaseConfig();
  config.offersAddressLookup = true;
  CmimeServiceConfig mail;
  mail.mailAddress = "a@b";
  CBufferDynamic alp(128, 0);
  SetBytes(alp, Hex("AA"));
  // The skip set names services by the text in their field 08. The mail record is still passed in,
  // so only the set keeps it out.
  const CidSet skip{"CMIME"};
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&out, "Desktop", config, &mail, &alp, nullptr, nullptr, nullptr, false, &skip));
  auto walked = Walk(Of(out), Layout::MultiServicePacket);
  ASSERT_TRUE(walked.ok) << walked.error;
  auto services = FindFields(walked.fields, 0xA0);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(FindField(services[0]->children, 0x08)->value, Text("ALP"));
  EXPECT_EQ(FindField(services[0]->children, 0x32)->value, Text("Address Lookup"));
  // The one address lookup byte AA sits in field 60, between the leading 10 and the closing 00.
  EXPECT_EQ(FindField(services[0]->children, 0x09)->value, Hex("10 60 01 AA 00"));

  // Without the skip both go in, mail first; address lookup needs the offer.
  CBufferDynamic both(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&both, "Desktop", config, &mail, &alp, nullptr, nullptr, nullptr, false, nullptr));
  walked = Walk(Of(both), Layout::MultiServicePacket);
  ASSERT_TRUE(walked.ok) << walked.error;
  // FindFields returns pointers into the walked fields, so the list has to be fetched again after
  // walked gets a new value.
  services = FindFields(walked.fields, 0xA0);
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(FindField(services[0]->children, 0x08)->value, Text("CMIME"));
  // Data for address lookup alone is not enough: with the offer withdrawn it is left out and only
  // mail remains.
  config.offersAddressLookup = false;
  CBufferDynamic notOffered(128, 0);
  ASSERT_TRUE(BuildMultiServicePacket(&notOffered, "Desktop", config, &mail, &alp, nullptr, nullptr, nullptr, false,
                                      nullptr));
  EXPECT_EQ(FindFields(Walk(Of(notOffered), Layout::MultiServicePacket).fields, 0xA0).size(), 1u);
}

// Turns every service on at once to fix their order and which values are repeated inside each one.
TEST(ServiceBookPacketsTest, EveryServiceNestsInsideItsParent) {
  ServiceBookConfig config = BaseConfig();
  config.offersAddressLookup = config.offersMobileData = true;
  config.tag0FBytes = Hex("0F 0F");
  config.tagA1Bytes = Hex("A1");
  config.userIdentifier = 0x01020304;
  config.routerHosts = {"r1"};
  config.routerPorts = {3101};
  CmimeServiceConfig mail;
  mail.mailAddress = "a@b";
  mail.folderValue = 3;
  mail.serviceValue = Hex("01 02");
  CBufferDynamic alp(128, 0), ippp(128, 0);
  SetBytes(alp, Hex("AA"));
  SetBytes(ippp, Hex("1 2 3"));
  CicalServiceConfig calendar;
  calendar.mode = 1;
  SyncServiceConfig sync;
  sync.tagA1Bytes = Hex("5A");
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(
      BuildMultiServicePacket(&out, "Desktop", config, &mail, &alp, &calendar, &sync, &ippp, false, nullptr));
  const auto walked = Walk(Of(out), Layout::MultiServicePacket);
  ASSERT_TRUE(walked.ok) << walked.error;
  // Router information, the config's A1 bytes and the user identifier come before the five
  // services.
  EXPECT_EQ(servicebooks_test::Tags(walked.fields), Hex("01 06 A5 A2 A1 A3 A0 A0 A0 A0 A0"));
  std::vector<std::string> cids;
  for (const auto* service : FindFields(walked.fields, 0xA0)) {
    cids.emplace_back(FindField(service->children, 0x08)->value.begin(),
                      FindField(service->children, 0x08)->value.end());
    // The user identifier stands at the top level and again in each service, high byte first.
    EXPECT_EQ(FindField(service->children, 0xA3)->value, Hex("01 02 03 04"));
  }
  // The order in the packet is not the order of the builder's parameters: IPPP is passed last but
  // written third.
  EXPECT_EQ(cids, (std::vector<std::string>{"CMIME", "ALP", "IPPP", "CICAL", "SYNC"}));
  const auto services = FindFields(walked.fields, 0xA0);
  const auto* mailData = FindField(services[0]->children, 0x09);
  EXPECT_NE(FindField(mailData->children, 0x50), nullptr);
  EXPECT_EQ(FindField(services[0]->children, 0x0F)->value, Hex("0F 0F"));
  EXPECT_EQ(FindField(services[2]->children, 0x09)->value, Hex("1 2 3"));
  // This A1 field comes from the sync settings and is separate from the top-level one, which holds
  // A1 from the config.
  EXPECT_EQ(FindField(services[4]->children, 0xA1)->value, Hex("5A"));
}

TEST(ServiceBookPacketsTest, MailDataFromTheFakeAndSingleServicePacket) {
  const CmimeServiceConfig mail = MailFromFake();
  CBufferDynamic data(128, 0);
  ASSERT_TRUE(BuildCmimeAppData(&data, 1, mail));
  EXPECT_EQ(Of(data), kMailData);
  ASSERT_EQ(kMailData.size(), 0x44u);
  ASSERT_TRUE(Walk(Of(data), Layout::MailData).ok);
  // An unsupported version also empties the buffer that held good data a moment ago, so the mail
  // data has to be built again below before the packet can use it.
  EXPECT_FALSE(BuildCmimeAppData(&data, 3, mail));
  EXPECT_EQ(data.length, 0u);

  ServiceBookConfig config = BaseConfig();
  config.keyType = 1;
  config.keyName = "A+B+1";
  config.keyBytes = Key16();
  ASSERT_TRUE(BuildCmimeAppData(&data, 1, mail));
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(BuildSingleServicePacket(&out, 1, 0, "Desktop", config, &data));
  // The single-service packet starts with 10 where the other has 20, so the first byte is cut off
  // along with the closing 00.
  const Bytes header(kMinimalV2.begin() + 1, kMinimalV2.end() - 1);
  // The service has no A0 field around it here: its name (08) and data (09) follow the key id
  // directly. Length 44 is the 68 bytes of kMailData.
  EXPECT_EQ(Of(out), Concat({Hex("10"), header, Hex("14 17 01 41 2B 42 2B 31 00"), Key16(), Hex("0C 01 41"),
                             Hex("08 05 43 4D 49 4D 45 09 44"), kMailData, Hex("00")}));
  const auto walked = Walk(Of(out), Layout::SingleServicePacket);
  ASSERT_TRUE(walked.ok) << walked.error;

  // The single-service packet needs its key id.
  config.keyName.clear();
  CBufferDynamic refused(128, 0);
  // The byte 77 is there to show that failure clears what the buffer held before the call too,
  // unlike a success of the multi-service builder, which keeps it.
  SetBytes(refused, Hex("77"));
  EXPECT_FALSE(BuildSingleServicePacket(&refused, 1, 0, "Desktop", config, &data));
  EXPECT_EQ(refused.length, 0u);
  EXPECT_FALSE(BuildSingleServicePacket(nullptr, 1, 0, "Desktop", config, &data));
}

TEST(ServiceBookPacketsTest, ServiceDataRecords) {
  CicalServiceConfig calendar;
  calendar.mode = 1;
  calendar.synchronizationOn = calendar.directionBitA = calendar.directionBitB = calendar.kind3Flag = 1;
  calendar.baseFlags = 0x8000;
  calendar.serviceValue = Hex("AA BB");
  CBufferDynamic out(128, 0);
  ASSERT_TRUE(BuildCicalAppData(&out, 2, calendar));
  EXPECT_EQ(Of(out), Hex("04 00 00 00 BF 91 02 00 60 02 AA BB 00"));
  calendar = CicalServiceConfig();
  calendar.directionBitB = 1;
  ASSERT_TRUE(BuildCicalAppData(&out, 2, calendar));
  // With no service value the calendar record has no field 60 at all. The buffer still held the
  // first record, so the match also shows that the builder starts afresh.
  EXPECT_EQ(Of(out), Hex("04 00 00 00 01 00 01 00 00"));

  calendar.mode = 2;
  EXPECT_FALSE(BuildCicalAppData(&out, 2, calendar));
  EXPECT_EQ(out.length, 0u);
  CBufferDynamic packet(128, 0);
  // A service whose data cannot be built fails the whole packet; it is not quietly left out.
  EXPECT_FALSE(BuildMultiServicePacket(&packet, "Desktop", BaseConfig(), nullptr, nullptr, &calendar, nullptr,
                                       nullptr, false, nullptr));
  EXPECT_EQ(packet.length, 0u);

  SyncServiceConfig sync;
  sync.flag = 1;
  ASSERT_TRUE(BuildSyncAppData(&out, 2, sync));
  // Unlike the calendar record, the sync record writes field 60 even when it is empty, as 60 00.
  EXPECT_EQ(Of(out), Hex("01 01 01 60 00 00"));
  // The same settings built for version 2, so it is the version that is refused.
  EXPECT_FALSE(BuildSyncAppData(&out, 1, sync));
  CBufferDynamic alp(128, 0);
  ASSERT_TRUE(BuildAlpAppData(&out, 2, &alp));
  EXPECT_EQ(Of(out), Hex("10 00"));
}

TEST(ServiceBookPacketsTest, DeviceInformationAndProvisioningStreams) {
  ServiceBookConfig config = BaseConfig();
  config.devicePin = 0x2100000A;
  ByteStream device;
  ASSERT_TRUE(BuildDeviceInfoStream(config, true, &device));
  // Length 0D covers 13 bytes: a 00, the four bytes of the field with "S1", and the eight bytes of
  // field 03, which wraps the pin, high byte first.
  EXPECT_EQ(Of(device), Hex("03 40 0D 00 01 02 53 31 03 06 01 04 21 00 00 0A"));

  Bytes first(16, 0x11), second(200, 0x22);
  ByteStream streams[2] = {ByteStream(first.data(), 16), ByteStream(second.data(), 200)};
  ByteStream joined;
  ASSERT_TRUE(JoinProvisioningStreams(2, streams, &joined));
  // The length is the sum of both streams, 16 + 200 = 216. That is 1 * 128 + 88, so it is written
  // as 81 58.
  EXPECT_EQ(Of(joined), Concat({Hex("30 81 58"), first, second}));
}

TEST(ServiceBookPacketsTest, ServiceBookStreamSplicesXmlBooks) {
  ByteStream plain;
  ASSERT_TRUE(BuildServiceBookStream(2, "Desktop", BaseConfig(), nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                     false, &plain, nullptr, nullptr));
  // The third byte counts what follows it: one 00 and the 22 bytes of the minimal packet, 23 in
  // all.
  EXPECT_EQ(Of(plain), Concat({Hex("00 00"), {static_cast<uint8_t>(kMinimalV2.size() + 1)}, Hex("00"), kMinimalV2}));

  ByteStream empty;
  ByteStream noBooks(nullptr, 0);
  ASSERT_TRUE(BuildServiceBookStream(2, "Desktop", BaseConfig(), nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                     false, &empty, &noBooks, nullptr));
  // A books stream without bytes counts as no books, just like a null pointer.
  EXPECT_EQ(Of(empty), Of(plain));

  const Bytes xml = Hex("A0 01 07");
  ByteStream books(xml.data(), 3);
  ByteStream spliced;
  ASSERT_TRUE(BuildServiceBookStream(2, "Desktop", BaseConfig(), nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                     true, &spliced, &books, nullptr));
  // The books go in ahead of the packet's closing 00 so that they stay inside it, and the length
  // byte grows to 1 + 21 + 3 + 1 = 26.
  const Bytes inner = Concat({Hex("00"), Bytes(kMinimalV2.begin(), kMinimalV2.end() - 1), Hex("A0 01 07 00")});
  EXPECT_EQ(Of(spliced), Concat({Hex("00 40"), {static_cast<uint8_t>(inner.size())}, inner}));

  ByteStream refused;
  // Packet version 1 cannot be put in this stream; the output stays empty.
  EXPECT_FALSE(BuildServiceBookStream(1, "Desktop", BaseConfig(), nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                      false, &refused, nullptr, nullptr));
  EXPECT_EQ(refused.Length(), 0);
}

TEST(ServiceBookPacketsTest, FailedBufferFailsTheBuilder) {
  // The hook refuses every request for more room. The 100 host names of 14 characters below need
  // far more than the 128 bytes the buffer starts with, so a request is certain to come.
  CBufferDynamic::SetGrowthHookForTesting([](uint64_t) { return false; });
  ServiceBookConfig config = BaseConfig();
  config.routerHosts.assign(100, "router.example");
  config.routerPorts.assign(100, 3101);
  CBufferDynamic out(128, 0);
  const bool built = BuildMultiServicePacket(&out, "Desktop", config, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             false, nullptr);
  // The hook is shared by all buffers, so it is removed before the checks; left in place it would
  // make later tests fail.
  CBufferDynamic::SetGrowthHookForTesting(nullptr);
  EXPECT_FALSE(built);
  EXPECT_EQ(out.length, 0u);
}

TEST(ServiceBookPacketsTest, VersionSelection) {
  // The result does not simply rise with the version: 0x0207 to 0x02FF give 2, all of 0x03xx falls
  // back to 1, and 0x0400 gives 2 again. The pairs sit on both sides of each change.
  const std::pair<uint32_t, int> versions[] = {{0x0200, 0}, {0x0201, 1}, {0x0206, 1}, {0x0207, 2},
                                               {0x02FF, 2}, {0x0300, 1}, {0x03FF, 1}, {0x0400, 2}};
  for (const auto& [version, expected] : versions) {
    EXPECT_EQ(SelectServiceBookPacketVersion(version), expected) << std::hex << version;
  }
  // Both start at -1, a value not expected from the call, so an output left unwritten would fail
  // the checks. The switch to the stream lies between 47 and 48.
  int useStream = -1, streamVersion = -1;
  SelectProvisioningStreamFormat(47, &useStream, &streamVersion);
  EXPECT_EQ(useStream, 0);
  EXPECT_EQ(streamVersion, 2);
  SelectProvisioningStreamFormat(48, &useStream, &streamVersion);
  EXPECT_EQ(useStream, 1);
}

}  // namespace
