/*
 * Drives BootImageInterface through a scripted transport, with no device attached: replies are
 * queued or made by a callback, while sent frames, timeouts and log lines are recorded. A request
 * is framed with its length, command code and CRC, and the code and payload of the reply decide
 * between success, a final error and another try, up to six sends. Replies are used up in order,
 * so a test queues them in the order its calls will ask for them. The flash map is filled by a
 * handshake or directly by NorMap, and sector erases are split according to it. UMP header parsing
 * is tested without the transport.
 */
#include "cfp/ramloader/BootImageInterface.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptedTransport.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/UMPPartition.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Frame;
using cfp_test::Packet;
using cfp_test::PayloadOf;
using cfp_test::ScriptedTransport;

Frame Words(std::initializer_list<uint32_t> words) {
  Frame out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

bool HasLog(const cfp_test::RecordingNotifier& notifier, int level, const std::string& text) {
  for (const auto& line : notifier.logs)
    if (line.level == level && line.text == text) return true;
  return false;
}

// The endpoint is given pointers to the transport, map and notifier, so it is declared last:
// members are destroyed in reverse order and it goes before what it points to. Building it in the
// constructor body means all three already exist. The pauses are set to zero so that tests which
// use up all six tries do not sleep.
class BootImageTest : public testing::Test {
 protected:
  explicit BootImageTest(int32_t kind = kTransportSerial) : transport_(kind), map_(nullptr) { MakeEndpoint(); }

  void MakeEndpoint() {
    endpoint_ = std::make_unique<BootImageInterface>(&map_, nullptr, &transport_, &notifier_);
    BootImageInterface::Waits waits;
    waits.retryPause = 0;
    waits.handshakePause = 0;
    endpoint_->SetWaits(waits);
  }

  // The 8 MB NOR chip at 0x01000000.
  void NorMap() {
    FlashDescriptor descriptors[kMaxFlashDescriptors] = {};
    descriptors[0] = FlashDescriptor{kFlashNor, 0x88650089u, 0x01000000u, 0x017FFFFFu, 0};
    const cfp_test::Bytes table = cfp_test::Default8MBTable();
    // A failed ASSERT in a helper returns from the helper only; the calling test carries on with
    // an empty map.
    ASSERT_EQ(map_.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, descriptors), kOk);
  }

  ScriptedTransport transport_;
  MemoryMap map_;
  cfp_test::RecordingNotifier notifier_;
  std::unique_ptr<BootImageInterface> endpoint_;
};

TEST_F(BootImageTest, PacketsMatchZlibCrc) {
  // Handshake bytes; the map then refuses a NAND chip it does not know.
  transport_.Queue(Packet(208, {}));
  transport_.Queue(Packet(210, Words({1, 0x12345678u, 0x20000, 1024, 0})));
  EXPECT_EQ(endpoint_->Handshake(10, false, false), kFlashInfoUnusable);
  ASSERT_GE(transport_.sent.size(), 1u);
  // The first two bytes are the total length, 0x10 = 4 header bytes + 8 payload bytes + 4 CRC
  // bytes, then the command 0xb0 and a flag byte. The literal pins the exact bytes, and the Packet
  // comparison after it ties the test helper to the same format.
  const Frame handshake = {0x10, 0x00, 0xb0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xa0, 0x3b, 0xf9};
  EXPECT_EQ(transport_.sent[0], handshake);
  EXPECT_EQ(transport_.sent[0], Packet(0xb0, Frame(8, 0)));
  EXPECT_EQ(transport_.openedChannels, std::vector<int>{kChannelRamLoader});

  transport_.sent.clear();
  EXPECT_EQ(endpoint_->Exit(), kOk);
  // With no payload the length is 8, and the flag byte is 0x80. Over serial the frame goes out
  // four times and no reply is read, which is why the count of receive timeouts stays at 2.
  const Frame exitPacket = {0x08, 0x00, 0xef, 0x80, 0xf0, 0x9b, 0xae, 0xd0};
  EXPECT_EQ(transport_.sent, std::vector<Frame>(4, exitPacket));
  EXPECT_TRUE(transport_.receiveTimeouts.size() == 2u);  // only the handshake's

  transport_.sent.clear();
  EXPECT_EQ(endpoint_->FreshnessSeal(), kOk);
  EXPECT_EQ(transport_.sent, std::vector<Frame>(4, Packet(223, {}, 128)));
}

TEST(BootImageUsb, ExitGoesOnceOverUsb) {
  ScriptedTransport transport(kTransportUsb);
  MemoryMap map(nullptr);
  cfp_test::RecordingNotifier notifier;
  // Built without SetWaits, so the default waits can be checked. Exit reads no reply, so they cost
  // the test no time.
  BootImageInterface endpoint(&map, nullptr, &transport, &notifier);
  EXPECT_EQ(endpoint.GetWaits().shortReply, 1000);
  EXPECT_EQ(endpoint.GetWaits().longReply, 60000);
  EXPECT_EQ(endpoint.Exit(), kOk);
  EXPECT_EQ(transport.sent.size(), 1u);
}

TEST_F(BootImageTest, ReceiveStatuses) {
  struct Case {
    std::vector<std::optional<Frame>> replies;
    int code;
  };
  Frame good = Packet(200, {1, 2, 3});
  Frame longer = good;
  // The extra byte makes the frame longer than its length field says, while flipping a bit of the
  // last byte damages only the CRC. Receive returns kOk in these cases and reports the trouble
  // through code: 31 for no reply, 47 for a wrong length and 15 for a bad CRC.
  longer.push_back(0);
  Frame badCrc = good;
  badCrc.back() ^= 1;
  const std::vector<Case> cases = {
      {{std::nullopt}, 31},
      {{longer}, 47},
      {{badCrc}, 15},
      {{Frame{0x01}, good}, 200},  // a 1-byte frame is skipped
  };
  for (const Case& c : cases) {
    for (const auto& r : c.replies) transport_.Queue(r);
    int code = -1;
    ASSERT_EQ(endpoint_->Receive(&code, 100), kOk);
    EXPECT_EQ(code, c.code);
  }
  // Left over from the last case, whose payload has three bytes; reordering the cases would change
  // it.
  EXPECT_EQ(endpoint_->ReplyLength(), 3u);
}

TEST_F(BootImageTest, RequestLoopReplyCheck) {
  struct Case {
    std::vector<std::optional<Frame>> replies;
    int result;
    size_t sends;
    std::string text;
  };
  Frame badCrc = Packet(200, {1});
  badCrc.back() ^= 0xFF;
  // Refusals such as 22, 45 and 46 end the request after one send. Code 21 depends on its payload
  // byte: 4 is final and gives 32, while 7 is retried. A timeout, a bad CRC or an unexpected code
  // is retried as well. Retried cases end with 14 after six sends, so they queue six replies;
  // fewer would leave tries without a scripted answer, and more would spill into the next case.
  const std::vector<Case> cases = {
      {{Packet(21, {4})}, 32, 1, "Command is not supported on this device"},
      {std::vector<std::optional<Frame>>(6, Packet(21, {7})), 14, 6, "Command failed: 7"},
      {{Packet(22, {})}, 107, 1, "Failure: missing required access permissions"},
      {{Packet(45, {})}, 95, 1, "USB driver does not support VEKTA"},
      {{Packet(46, {})}, 73, 1, "Security Failure on device"},
      {std::vector<std::optional<Frame>>(6, std::nullopt), 14, 6, "Command failed due to timeout"},
      {{Packet(205, {}), Packet(200, {9})}, 0, 2, "Unexpected response. Expecting 200, Actual 205"},
      {{badCrc, Packet(200, {9})}, 0, 2, "CRC error on host"},
  };
  for (const Case& c : cases) {
    transport_.sent.clear();
    notifier_.Clear();
    for (const auto& r : c.replies) transport_.Queue(r);
    uint8_t buffer[16] = {};
    size_t copied = 0;
    EXPECT_EQ(endpoint_->GetMetrics(buffer, sizeof buffer, &copied), c.result) << c.text;
    EXPECT_EQ(transport_.sent.size(), c.sends) << c.text;
    bool found = false;
    for (const auto& line : notifier_.logs) found |= line.text == c.text;
    EXPECT_TRUE(found) << c.text;
    if (c.result == 14) {
      EXPECT_TRUE(HasLog(notifier_, 1, "GET_METRICS failed"));
    }
    if (c.result == 0) {
      EXPECT_EQ(buffer[0], 9);
    }
  }
}

TEST_F(BootImageTest, HandshakeTypesAndFlag) {
  // Type 3 is refused before anything is sent.
  EXPECT_EQ(endpoint_->Handshake(3, true, false), kFailed);
  EXPECT_TRUE(transport_.sent.empty());
  for (uint32_t type : {1u, 2u, 10u, 11u}) {
    transport_.sent.clear();
    transport_.Queue(std::nullopt);
    transport_.device = nullptr;
    // Every try goes unanswered: the handshake itself was sent.
    EXPECT_EQ(endpoint_->Handshake(type, true, false), kNoValidResponse);
    EXPECT_EQ(transport_.sent.size(), 6u);
  }
}

TEST_F(BootImageTest, FlashIdEntriesBecomeDescriptors) {
  Frame entries;
  for (uint32_t i = 0; i < 10; ++i) {
    // The device sends 12-byte entries, which are spread into 20-byte descriptors with the id at
    // offset 4 and the other two words after it. Entry 3, with 0x1003, 0x300 and 0x600, lands at
    // bytes 64, 68 and 72. An id of 0xFFFFFFFF becomes kind 1 with id 0. Ten entries are sent but
    // eight fit, 8 * 20 = 160 bytes, so the last two must be dropped.
    Frame e = Words({i == 0 ? 0xFFFFFFFFu : 0x1000 + i, 0x100 * i, 0x200 * i});
    entries.insert(entries.end(), e.begin(), e.end());
  }
  transport_.Queue(Packet(200, entries));
  uint8_t info[BootImageInterface::kFlashInfoSize + 20];
  std::memset(info, 0xEE, sizeof info);
  ASSERT_EQ(endpoint_->GetFlashId(info), kOk);
  EXPECT_EQ(ReadLE32(info), 1u);
  EXPECT_EQ(ReadLE32(info + 4), 0u);
  for (uint32_t i = 1; i < 8; ++i) {
    EXPECT_EQ(ReadLE32(info + 20 * i), 0u);
    EXPECT_EQ(ReadLE32(info + 20 * i + 4), 0x1000 + i);
    EXPECT_EQ(ReadLE32(info + 20 * i + 8), 0x100 * i);
    EXPECT_EQ(ReadLE32(info + 20 * i + 12), 0x200 * i);
    EXPECT_EQ(ReadLE32(info + 20 * i + 16), 0u);
  }
  EXPECT_EQ(info[160], 0xEE);  // nothing past the buffer
}

TEST_F(BootImageTest, RegionRecordsAreSpread) {
  Frame records;
  for (uint32_t i = 0; i < 3; ++i) {
    // Region records arrive as 16 bytes and are stored 20 apart with a zero fifth word. The buffer
    // starts uninitialised, so the zero read at 64, the id of a fourth record, shows that unused
    // records are cleared.
    Frame r = Words({0, 0x88650089u + i, 0x01000000u * (i + 1), 0x017FFFFFu});
    records.insert(records.end(), r.begin(), r.end());
  }
  transport_.Queue(Packet(210, records));
  uint8_t info[BootImageInterface::kFlashInfoSize];
  ASSERT_EQ(endpoint_->GetFlashRegionsInfo(info), kOk);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadLE32(info + 20 * i + 4), 0x88650089u + i);
    EXPECT_EQ(ReadLE32(info + 20 * i + 8), 0x01000000u * (i + 1));
    EXPECT_EQ(ReadLE32(info + 20 * i + 16), 0u);
  }
  EXPECT_EQ(ReadLE32(info + 64), 0u);
}

TEST_F(BootImageTest, HandshakeSetsFlashInfo) {
  // A handshake makes two requests: the first is answered with 208, the second, for the flash
  // regions, with 210.
  transport_.Queue(Packet(208, {}));
  transport_.Queue(Packet(210, Words({0, 0x88650089u, 0x01000000u, 0x017FFFFFu, 0})));
  EXPECT_EQ(endpoint_->Handshake(10, false, false), kOk);
  EXPECT_TRUE(map_.HasFlashInfo());
  EXPECT_EQ(map_.GetFlashChipCount(), 1);
  EXPECT_TRUE(HasLog(notifier_, 3, "Connected to RAM Image"));
}

TEST_F(BootImageTest, DeviceCommands) {
  uint32_t value = 0;
  EXPECT_EQ(endpoint_->Usbms(3, &value), kBadArgument);
  EXPECT_TRUE(transport_.sent.empty());
  // The second word is the value, and it counts only if the first word is 1; the same reply with 2
  // there fails.
  transport_.Queue(Packet(242, Words({1, 77})));
  EXPECT_EQ(endpoint_->Usbms(1, &value), kOk);
  EXPECT_EQ(value, 77u);
  transport_.Queue(Packet(242, Words({2, 77})));
  EXPECT_EQ(endpoint_->Usbms(1, &value), kFailed);
  transport_.Queue(Packet(202, Words({2, 5})));
  EXPECT_EQ(endpoint_->His(2, &value), kOk);
  EXPECT_EQ(value, 5u);

  for (auto [status, result] : std::vector<std::pair<uint32_t, int>>{{6, 0}, {3, 50}, {7, 70}, {9, 43}, {5, 2}}) {
    transport_.Queue(Packet(196, Words({status})));
    EXPECT_EQ(endpoint_->AppstoreNuke(), result) << status;
  }
  // Not the same table as for AppstoreNuke: result 43 comes from status 8 here and from status 9
  // there.
  for (auto [status, result] : std::vector<std::pair<uint32_t, int>>{{6, 0}, {7, 70}, {8, 43}, {1, 2}}) {
    transport_.Queue(Packet(197, Words({status})));
    EXPECT_EQ(endpoint_->SuperNuke(), result) << status;
  }
  // This status is a single byte, and three different values of it, 0, 1 and 14, count as success.
  for (auto [status, result] : std::vector<std::pair<uint8_t, int>>{{0, 0}, {1, 0}, {14, 0}, {5, 2}}) {
    transport_.Queue(Packet(195, {status}));
    EXPECT_EQ(endpoint_->RemoveInstaller(), result) << int(status);
  }
  EXPECT_TRUE(HasLog(notifier_, 1, "Error removing installer partition: 5"));

  uint32_t count = 0;
  // Here a first word of 0 means success, unlike the commands above where 1 or 6 does.
  transport_.Queue(Packet(247, Words({0, 3})));
  EXPECT_EQ(endpoint_->GetNumUmps(&count), kOk);
  EXPECT_EQ(count, 3u);
  transport_.Queue(Packet(247, Words({1, 3})));
  EXPECT_EQ(endpoint_->GetNumUmps(&count), 113);

  UMPPartition record;
  for (auto [status, result] : std::vector<std::pair<uint32_t, int>>{{1, 113}, {2, 4}, {3, 114}, {9, 2}}) {
    transport_.Queue(Packet(248, Words({status, 0, 0, 0})));
    EXPECT_EQ(endpoint_->GetUmpInfo(0, &record), result) << status;
  }

  transport_.Queue(Packet(237, Words({1, 2, 3})));
  EXPECT_EQ(endpoint_->FixMisc(), kOk);
  EXPECT_TRUE(HasLog(notifier_, 3, "success=1, numBlocksRemapped=2, totalBadBlocks=3"));
  transport_.Queue(Packet(209, Words({0x1234ABCD})));
  uint32_t pin = 0;
  EXPECT_EQ(endpoint_->GetDevicePin(&pin), kOk);
  EXPECT_EQ(pin, 0x1234ABCDu);
  // Byte 0 is the presence flag and bytes 2 and 3 are the vendor, low byte first, giving 0x1234.
  transport_.Queue(Packet(203, {1, 0, 0x34, 0x12}));
  bool present = false;
  uint16_t vendor = 0;
  EXPECT_EQ(endpoint_->VendorId(&present, &vendor), kOk);
  EXPECT_TRUE(present);
  EXPECT_EQ(vendor, 0x1234);
  transport_.Queue(Packet(246, {1}));
  EXPECT_EQ(endpoint_->UpgradeMctToResizable(), kOk);
  // For both table commands a reply byte of 1 is success and 0 is failure.
  transport_.Queue(Packet(245, {0}));
  EXPECT_EQ(endpoint_->ResizeMctPartition(1, 0x100000), kFailed);
  EXPECT_EQ(PayloadOf(transport_.sent.back()), Words({1, 0x100000}));
}

TEST_F(BootImageTest, ShortRepliesAreRetried) {
  // A USBMS reply without its value word counts as a bad reply.
  transport_.Queue(Packet(242, Words({1})));
  transport_.Queue(Packet(242, Words({1, 9})));
  uint32_t value = 0;
  EXPECT_EQ(endpoint_->Usbms(1, &value), kOk);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(transport_.sent.size(), 2u);
}

TEST_F(BootImageTest, LalLengthIsBoundedByTheReply) {
  // The reply claims 5000 characters but carries ten. The copy stops at the ten and is terminated,
  // while the claimed length is still handed back, so callers must not use it to index the text.
  Frame reply = Words({5000});
  const std::string log = "flashed OS";
  reply.insert(reply.end(), log.begin(), log.end());
  transport_.Queue(Packet(180, reply));
  char text[64];
  uint32_t length = 0;
  ASSERT_EQ(endpoint_->Lal(0, nullptr, text, sizeof text, &length), kOk);
  EXPECT_EQ(std::string(text), log);
  EXPECT_EQ(length, 5000u);
  EXPECT_TRUE(HasLog(notifier_, 3, "Retrieving Loader Action Log"));

  transport_.Queue(Packet(180, {}));
  ASSERT_EQ(endpoint_->Lal(1, "entry", nullptr, 0), kOk);
  EXPECT_TRUE(HasLog(notifier_, 3, "Writing to Loader Action Log \"entry\""));
  const Frame sent = PayloadOf(transport_.sent.back());
  // A 4-byte action word and a fixed 128-byte text field, whatever the length of the entry.
  ASSERT_EQ(sent.size(), 132u);
  EXPECT_EQ(ReadLE32(sent.data()), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data() + 4)), "entry");
}

Frame UmpHeader(uint32_t version, uint32_t length, const std::string& name, uint32_t dataSize = 1000,
                uint32_t extra = 24) {
  Frame header(52, 0);
  WriteLE32(header.data(), UMPPartition::kMagic);
  WriteLE32(header.data() + 4, version);
  WriteLE32(header.data() + 8, length);
  WriteLE32(header.data() + 12, dataSize);
  // No terminator is copied; the zero fill supplies it. The name field runs from 16 to 47, so a
  // longer name would run into the word at 48.
  std::memcpy(header.data() + 16, name.data(), name.size());
  WriteLE32(header.data() + 48, extra);
  return header;
}

TEST(UMPPartitionTest, RecordFill) {
  struct Case {
    Frame header;
    int result;
  };
  Frame badMagic = UmpHeader(0x10002, 52, "a");
  badMagic[0] ^= 1;
  // A wrong magic or major version gives 4. Minor version 2 must state a length of exactly 52, so
  // 48 and 60 both give 2. Minor version 1 has a result of its own, 115. Minor version 3 may state
  // a longer header, and passes with 60 although only 52 bytes are supplied.
  const std::vector<Case> cases = {
      {badMagic, 4},
      {UmpHeader(0x20002, 52, "a"), 4},
      {UmpHeader(0x10002, 60, "a"), 2},
      {UmpHeader(0x10002, 48, "a"), 2},
      {UmpHeader(0x10001, 52, "a"), 115},
      {UmpHeader(0x10003, 60, "a"), 0},
  };
  for (const Case& c : cases) {
    UMPPartition record;
    EXPECT_EQ(record.Fill(10, 20, 30, c.header.data(), c.header.size()), c.result);
    EXPECT_EQ(record.valid, c.result == 0);
  }
  UMPPartition record;
  Frame h = UmpHeader(0x10002, 52, "apps", 1000, 24);
  ASSERT_EQ(record.Fill(10, 20, 30, h.data(), h.size()), 0);
  // The size covers the whole partition: data, header and the extra word, 1000 + 52 + 24 = 1076.
  EXPECT_EQ(record.size, 1000u + 52 + 24);
  EXPECT_EQ(record.name, "apps");
  EXPECT_EQ(record.region.GetStart(), 10u);
  EXPECT_EQ(record.region.GetLength(), 20u);
  EXPECT_TRUE(record.region.IsBlockUnits());
  EXPECT_EQ(record.offset, 30u);
  // A reply that carries only part of the header reads the rest as zero.
  UMPPartition cut;
  // Eight bytes give a good magic and version but a length of zero, which fails as a wrong length,
  // not as a bad magic.
  EXPECT_EQ(cut.Fill(0, 1, 0, h.data(), 8), 2);

  UMPPartitionList list;
  EXPECT_EQ(list.Add(record), 0);
  // Adding the same record twice is refused with 110.
  EXPECT_EQ(list.Add(record), 110);
}

TEST_F(BootImageTest, EraseSectorsOfNorRegion) {
  NorMap();
  transport_.device = [](const Frame&) {
    return std::vector<std::optional<Frame>>{Packet(222, {0})};
  };
  ASSERT_EQ(endpoint_->EraseSectors(MemoryRegion(0x01008000u, MemoryRegion::End{0x01017FFFu}), true, 1, nullptr,
                                    nullptr, 0x10000, 0),
            kOk);
  std::vector<uint32_t> addresses, counts;
  for (const Frame& f : transport_.sent) {
    Frame p = PayloadOf(f);
    ASSERT_EQ(f[2], 238);
    ASSERT_EQ(p.size(), 32u);
    addresses.push_back(ReadLE32(p.data()));
    counts.push_back(ReadLE32(p.data() + 4));
    EXPECT_EQ(ReadLE32(p.data() + 28), 1u);
  }
  // The request is split at sector borders. Four 0x2000-byte sectors lead up to 0x01010000, and
  // the final piece is cut to 0x8000 because the region's end, 0x01017FFF, is inclusive.
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x01008000, 0x0100A000, 0x0100C000, 0x0100E000, 0x01010000}));
  EXPECT_EQ(counts, (std::vector<uint32_t>{0x2000, 0x2000, 0x2000, 0x2000, 0x8000}));
  ASSERT_EQ(notifier_.progress.size(), 6u);
  EXPECT_EQ(notifier_.progress[0], (cfp_test::RecordingNotifier::ProgressCall{4, 0, 0x01008000}));
  // Progress is counted in bytes and reported before each piece: four pieces of 0x2000 are 0x8000
  // of 0x10000, or 50 percent. The sixth call is the closing 100.
  EXPECT_EQ(notifier_.progress[4], (cfp_test::RecordingNotifier::ProgressCall{4, 50, 0x01010000}));
  EXPECT_EQ(notifier_.progress[5].value, 100);
  EXPECT_EQ(transport_.receiveTimeouts[0], endpoint_->GetWaits().longReply + 2000);
}

TEST_F(BootImageTest, EraseFailures) {
  NorMap();
  EXPECT_EQ(endpoint_->EraseSectors(MemoryRegion(), false, 1, nullptr, nullptr, 0, 0), kBadArgument);
  for (uint8_t code : {206, 207, 17}) {
    // One reply per code: the three device errors are told apart by their log text, not by the
    // result.
    transport_.Queue(Packet(code, {}));
    EXPECT_EQ(endpoint_->EraseSectors(MemoryRegion(0x01000000u, 4), false, 1, nullptr, nullptr, 0, 0), kBadArgument);
  }
  EXPECT_TRUE(HasLog(notifier_, 1, "The flash region specified is out of range.  Check Address and length"));
  EXPECT_TRUE(HasLog(notifier_, 1, "Failure: Address / length specified is not a multiple of a DWORD / WORD"));
  // Type 2 tells whether the device erased.
  uint8_t digest[20] = {1, 2, 3};
  bool erased = false;
  transport_.Queue(Packet(222, {1}));
  EXPECT_EQ(endpoint_->EraseSectors(MemoryRegion(0x01000000u, 4), false, 2, digest, &erased, 0, 0), kOk);
  EXPECT_TRUE(erased);
  Frame p = PayloadOf(transport_.sent.back());
  // The 20-byte digest sits between the count and the type word, at payload bytes 8 to 27.
  EXPECT_EQ(Frame(p.begin() + 8, p.begin() + 28), Frame(digest, digest + 20));
}

TEST_F(BootImageTest, EraseAllMct) {
  transport_.Queue(Packet(244, {0}));
  EXPECT_EQ(endpoint_->EraseAllMct(), kNoValidResponse);
  EXPECT_EQ(notifier_.printed, "ERASE_ALL_MCT failed");
  transport_.Queue(Packet(244, {1}));
  EXPECT_EQ(endpoint_->EraseAllMct(), kOk);
  // A send that itself fails with 39 is reported as an unsupported command.
  transport_.sendResult = 39;
  EXPECT_EQ(endpoint_->EraseAllMct(), kUnsupportedCommand);
}

TEST_F(BootImageTest, ReadFlashWantsExactCount) {
  uint8_t buffer[32];
  Frame data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  transport_.Queue(Packet(205, data));
  ASSERT_EQ(endpoint_->ReadFlash(buffer, 0x01000000u, 16), kOk);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
  EXPECT_EQ(PayloadOf(transport_.sent.back()), Words({0x01000000u, 16}));

  // A reply 4 bytes short or 4 bytes long is a bad reply and is retried until the tries run out.
  // The 0xAA fill shows that the length is checked before anything is copied to the caller's
  // buffer.
  for (int delta : {-4, 4}) {
    std::memset(buffer, 0xAA, sizeof buffer);
    transport_.sent.clear();
    transport_.device = [delta](const Frame&) {
      return std::vector<std::optional<Frame>>{Packet(205, Frame(static_cast<size_t>(16 + delta), 0x11))};
    };
    EXPECT_EQ(endpoint_->ReadFlash(buffer, 0, 16), kNoValidResponse);
    EXPECT_EQ(transport_.sent.size(), 6u);
    EXPECT_TRUE(std::all_of(buffer, buffer + 32, [](uint8_t b) { return b == 0xAA; }));
  }
  EXPECT_TRUE(HasLog(notifier_, 1, "FLASH_DUMP failed"));
}

TEST_F(BootImageTest, CrcVerify) {
  // The wait is 200 ms for each 64 KB plus 25 more units, capped at 65535. For 0x12EFFFF that is
  // (302 + 25) * 200 = 65400; one byte more gives 65600, which is cut to the cap.
  EXPECT_EQ(BootImageInterface::CrcVerifyTimeout(0), 5000);
  EXPECT_EQ(BootImageInterface::CrcVerifyTimeout(0x12EFFFF), 65400);
  EXPECT_EQ(BootImageInterface::CrcVerifyTimeout(0x12F0000), 65535);
  NorMap();
  // A send buffer left dirty by a long command: the bytes after the seed still go as zeros.
  transport_.Queue(Packet(242, Words({1, 0})));
  uint32_t value;
  endpoint_->Usbms(1, &value);
  // The earlier request has to come first, since the send buffer is dirtied after it. The 0x5A
  // fill reaches beyond the 32 payload bytes of the next command, so stale bytes after the three
  // words would show up in the comparison.
  std::memset(endpoint_->SendPayload(), 0x5A, 40);
  transport_.Queue(Packet(204, Words({0xDEADBEEF})));
  uint32_t crc = 0;
  ASSERT_EQ(endpoint_->CrcVerify(MemoryRegion(0x01000000u, 0x10000), 0xFFFFFFFFu, &crc), kOk);
  EXPECT_EQ(crc, 0xDEADBEEFu);
  Frame p = PayloadOf(transport_.sent.back());
  Frame expected = Words({0x01000000u, 0x10000, 0xFFFFFFFFu});
  expected.resize(32, 0);
  EXPECT_EQ(p, expected);
  EXPECT_EQ(transport_.receiveTimeouts.back(), (1 + 25) * 200);
  transport_.Queue(Packet(207, {}));
  EXPECT_EQ(endpoint_->CrcVerify(MemoryRegion(0x01000000u, 0x10000), 0, &crc), kBadArgument);
  EXPECT_TRUE(HasLog(notifier_, 1, "Failure: Address or length specified is not a multiple of a DWORD"));
}

}  // namespace
