/*
 * Feeds hand-made records to the device agent and checks the DeviceAgentInfo that decode fills. A
 * record has a 32-bit id, whose top byte gives the kind, such as 3 for hardware, 4 for software
 * and 6 for service books, and a set of tagged fields. An agent must load its records before
 * decode has anything to work on; the Decode helper does both, while tests about loading or about
 * preset values call the steps themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_connection/agent/DeviceAgent.h"
#include "foundation/streams/ByteStream.h"
#include "foundation/streams/FormattedStream.h"

namespace {

using DeviceAgent::CDeviceAgentItem;
using DeviceAgent::CRecordMapAgent;
using DeviceAgent::Fields;
using DeviceAgent::Records;

CDeviceAgentItem Bytes(std::vector<uint8_t> b) { return CDeviceAgentItem(b.data(), static_cast<uint32_t>(b.size())); }
CDeviceAgentItem Text(const std::string& t) { return CDeviceAgentItem(t.data(), static_cast<uint32_t>(t.size())); }
// Builds the four bytes of an integer field, lowest first: 0x01020304 is stored as 04 03 02 01.
CDeviceAgentItem Int(uint32_t v) {
  return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)});
}

DeviceAgentInfo Decode(Records records) {
  CRecordMapAgent agent(std::move(records));
  // A mask of 0 does not restrict the kinds, so all records given are loaded.
  EXPECT_EQ(agent.load(0u), 0);
  DeviceAgentInfo info;
  EXPECT_EQ(agent.decode(info), 0);
  return info;
}

TEST(DeviceAgentDecoder, NothingLoadedIsReported) {
  CRecordMapAgent agent({{0x03000001, {{13, Int(5)}}}});
  DeviceAgentInfo info;
  // A preset value shows that a decode without loaded records leaves the structure alone and does
  // not reset it.
  info.hardware.screen_height = 7;
  EXPECT_EQ(agent.decode(info), 1);
  EXPECT_EQ(info.hardware.screen_height, 7);
  // A record without fields is accepted, while one that carries a field is refused with 3.
  EXPECT_EQ(agent.add_record(1, {}), 0);
  EXPECT_EQ(agent.add_record(1, {{1, Int(1)}}), 3);
}

// The model text (hardware tag 3/131) read from one field.
struct TextCase {
  // Both tags fill the model. 131 opens with a header byte that gives the encoding and flags
  // extension blocks; 3 is plain text from its first byte.
  uint8_t tag;
  std::vector<uint8_t> bytes;
  std::u16string text;
};

TEST(DeviceAgentDecoder, Texts) {
  // Text that cannot be decoded comes out empty rather than cut short or guessed at. In the row
  // that gives "ok", the length 2 covers x and y, and a length of 0 ends the chain before the
  // text. Wherever the text holds a zero, it stops there.
  const TextCase cases[] = {
      {131, {0x00, 'a', 'b', 'c'}, u"abc"},
      {131, {0x01, 0x00, 'h', 0x00}, u""},            // UTF-16 with an odd count
      {131, {0x01, 0x00, 'h', 0x00, 'i'}, u"hi"},     // UTF-16 big-endian
      {131, {0x02, 'a'}, u""},                        // unknown encoding
      {131, {0x00}, u""},                             // no text bytes
      {131, {0x00, 0xC3, 0xA9}, u"\u00e9"},           // UTF-8
      {131, {0x00, 0xC3}, u""},                       // broken UTF-8
      {131, {0x80, 2, 9, 'x', 'y', 0, 9, 'o', 'k'}, u"ok"},  // one extension block
      {131, {0x80, 5, 9, 'x'}, u""},                  // a block past the field
      {131, {0x80, 1}, u""},                          // a chain that runs out
      {3, {0x41, 'b', 'c'}, u"Abc"},                  // ANSI, header byte included
      {3, {0x00, 'a', 'b', 'c'}, u""},                // the header byte 0 ends the text
      {3, {'a', 'b', 0, 'c', 'd'}, u"ab"},
      {131, {0x00, 'a', 'b', 0, 'c', 'd'}, u"ab"},
  };
  for (const TextCase& c : cases) {
    // Names the row by tag and size if its check fails.
    SCOPED_TRACE(testing::Message() << "tag " << int(c.tag) << " size " << c.bytes.size());
    DeviceAgentInfo info = Decode({{0x03000001, {{c.tag, Bytes(c.bytes)}}}});
    EXPECT_EQ(info.hardware.model, c.text);
  }
}

TEST(DeviceAgentDecoder, LaterRecordsOfOneKindWinFieldByField) {
  // Two hardware records are merged: the second replaces tag 14, so the width goes from 240 to
  // 480, while the height and the model of the first remain.
  DeviceAgentInfo info = Decode({
      {0x03000001, {{13, Int(320)}, {14, Int(240)}, {3, Text("M1")}, {2, Int(9)}, {4, Int(8)}}},
      {0x03000002, {{14, Int(480)}, {9, Bytes({})}}},
      {0x04000001, {{2, Text("4.5.0")}, {131, Bytes({0x00, '7', '.', '1'})}, {7, Bytes({})}}},
  });
  EXPECT_EQ(info.hardware.screen_height, 320);
  EXPECT_EQ(info.hardware.screen_width, 480);
  EXPECT_EQ(info.hardware.model, u"M1");
  EXPECT_EQ(info.hardware.value2, 9);
  EXPECT_EQ(info.hardware.value4, 8);
  EXPECT_EQ(info.hardware.byte9, 0);  // no data
  EXPECT_EQ(info.software.platform_version, u"4.5.0");
  EXPECT_EQ(info.software.software_version, u"7.1");
}

TEST(DeviceAgentDecoder, IntegersNeedFourBytes) {
  DeviceAgentInfo info = Decode({{0x05000001, {{1, Bytes({1, 2, 3})}, {2, Int(0x01020304)}}}});
  // Three bytes are not padded to an integer; the field keeps its -1.
  EXPECT_EQ(info.kind5.value1, -1);
  EXPECT_EQ(info.kind5.value2, 0x01020304);
}

TEST(DeviceAgentDecoder, SoftwareValueBlock) {
  // A block opens with 1, followed by entries of type, length and data. Types 1 to 3 fill slots 0
  // to 2: in the first row, type 1 gives 5 and type 3 gives 7, so slot 1 is untouched. For type 0
  // only the two header bytes are skipped, whatever its length says. In the row with the bad
  // length, the good entry after it is not read either.
  struct Case {
    std::vector<uint8_t> block;
    int32_t values[3];
  } cases[] = {
      {{1, 1, 4, 5, 0, 0, 0, 3, 4, 7, 0, 0, 0}, {5, -9, 7}},
      {{2, 1, 4, 5, 0, 0, 0}, {-9, -9, -9}},         // not a value block
      {{1, 0, 9, 2, 4, 6, 0, 0, 0}, {-9, 6, -9}},    // type 0 passed over by its header
      {{1, 1, 2, 5, 0, 2, 4, 6, 0, 0, 0}, {-9, -9, -9}},  // a bad length ends it
      {{1, 1, 4, 5, 0}, {-9, -9, -9}},               // does not fit
  };
  for (const Case& c : cases) {
    Records r = {{0x04000001, {{4, Bytes(c.block)}}}};
    CRecordMapAgent agent(r);
    agent.load(0u);
    DeviceAgentInfo info;
    // -9 differs from any value in the blocks, so a slot that was never written can be recognized.
    for (int32_t& v : info.software.block_values) v = -9;
    ASSERT_EQ(agent.decode(info), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.software.block_values[i], c.values[i]) << i;
  }
}

TEST(DeviceAgentDecoder, ServiceBooksAndLists) {
  // The records are given out of order on purpose, because decode sorts the lists: the book called
  // alpha comes first although its id is the highest of its kind.
  DeviceAgentInfo info = Decode({
      {0x06000002, {{2, Text("beta")}, {4, Text("SYNC")}, {6, Int(1)}, {136, Bytes({0, 'x'})}, {9, Int(0x20)}}},
      {0x06000001, {{2, Text("beta")}, {4, Text("CMIME")}, {8, Text("t8")}, {5, Bytes({1, 2})}}},
      {0x06000003, {{130, Bytes({0, 'a', 'l', 'p', 'h', 'a'})}}},
      {0x01000001, {{2, Text("zz")}}},
      {0x01000002, {{2, Text("aa")}, {1, Int(3)}}},
      {0x02000001, {{2, Text("b")}}},
      {0x02000002, {{2, Text("a")}}},
      {0x02000003, {{2, Text("z")}, {4, Text("y")}}},
      {0x02000004, {{2, Text("c")}, {132, Bytes({0, 'x'})}}},
  });
  ASSERT_EQ(info.service_books.size(), 3u);
  EXPECT_EQ(info.service_books[0].name, u"alpha");
  EXPECT_EQ(info.service_books[1].service_type, u"CMIME");
  EXPECT_EQ(info.service_books[1].text8, u"t8");
  EXPECT_EQ(info.service_books[1].present, kServiceBookHas8);
  EXPECT_EQ(info.service_books[1].data.size(), 2u);
  EXPECT_EQ(info.service_books[2].service_type, u"SYNC");
  EXPECT_EQ(info.service_books[2].text8, u"");  // tag 136 does not fill it
  // Flags come from tags 6 and 9. Tag 136 neither fills text8 nor sets a flag.
  EXPECT_EQ(info.service_books[2].present, kServiceBookHas6 | kServiceBookHasSsid);
  EXPECT_EQ(info.service_books[2].ssid, 0x20);
  ASSERT_EQ(info.kind1.size(), 2u);
  EXPECT_EQ(info.kind1[0].text2, u"aa");
  EXPECT_EQ(info.kind1[0].value1, 3);
  // Entries with a text4 come first, ordered by it: x, then y, although their text2 are c and z.
  // Those without one follow by text2.
  ASSERT_EQ(info.kind2.size(), 4u);
  EXPECT_EQ(info.kind2[0].text4, u"x");
  EXPECT_EQ(info.kind2[1].text4, u"y");
  EXPECT_EQ(info.kind2[2].text2, u"a");
  EXPECT_EQ(info.kind2[3].text2, u"b");
}

TEST(DeviceAgentDecoder, CapabilitiesLeaveOutTag100) {
  DeviceAgentInfo info = Decode({{0x07000001, {{1, Int(2)}, {16, Bytes({0x81})}, {100, Bytes({9, 9})}}}});
  EXPECT_EQ(info.capabilities.value1, 2);
  EXPECT_EQ(info.capabilities.byte16, 0x81);
  // The expected bytes are built with the stream writer and also compared with a literal list, so
  // a change in the writer cannot go unnoticed. Each field is tag, length, data: 1, 4, then the
  // four bytes of the integer 2.
  ByteStream expected;
  FormattedStream stream(expected);
  stream.WriteTaggedBytes(1, std::vector<uint8_t>{2, 0, 0, 0});
  stream.WriteTaggedBytes(16, std::vector<uint8_t>{0x81});
  const std::vector<uint8_t> want(expected.Data(), expected.Data() + expected.Length());
  EXPECT_EQ(info.capabilities.capabilities.bytes(), want);
  EXPECT_EQ(want, (std::vector<uint8_t>{1, 4, 2, 0, 0, 0, 16, 1, 0x81}));
  // An empty field gives 255 here, while the empty byte field of the hardware record gave 0.
  EXPECT_EQ(Decode({{0x07000001, {{16, Bytes({})}}}}).capabilities.byte16, 255);
}

TEST(DeviceAgentDecoder, LoadKeepsTheKindsAsked) {
  CRecordMapAgent agent({{0x03000001, {{13, Int(1)}}}, {0x04000001, {{9, Int(2)}}}, {0x06000001, {}}});
  ASSERT_EQ(agent.load(DeviceAgent::kRecordKindSoftware), 0);
  EXPECT_EQ(agent.records.size(), 1u);
  // A second load adds to what is there: the software record stays, so the count goes from 1 to 2.
  // The service book is left out, as neither call asked for its kind.
  ASSERT_EQ(agent.load(DeviceAgent::kRecordKindHardware), 0);
  EXPECT_EQ(agent.records.size(), 2u);
  EXPECT_EQ(agent.records.count(0x06000001), 0u);
}

TEST(DeviceAgentDecoder, SourceIsReplaceable) {
  // Without a source there is no agent, and the caller gets null.
  EXPECT_EQ(create_device_agent(nullptr), nullptr);
  set_device_agent_source([](desktop_device_connection::IDesktopChannelConnection*) {
    return new CRecordMapAgent({});
  });
  DeviceAgent::CDeviceAgent* made = create_device_agent(nullptr);
  EXPECT_NE(made, nullptr);
  // The caller owns the agent that the source made.
  delete made;
  // The source is global; taking it out keeps it from reaching other tests.
  set_device_agent_source(nullptr);
  EXPECT_EQ(create_device_agent(nullptr), nullptr);
}

}  // namespace
