// The serial-boot protocol variants: request forms, receive framing and
// the status query, against a scripted line.

#include <gtest/gtest.h>

#include <string>

#include "FakeRadio.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/ScriptedTransport.h"
#include "cfp/support/RecordingNotifier.h"
#include "cfp/vandrel/loader/VandrelRamImages.h"
#include "cfp/vandrel/link/VandrelSBEPInterface.h"
#include "cfp/vandrel/link/VandrelTMPInterface.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Frame;

// The length field counts the four header bytes too and has its low byte first: three bytes of
// data give 07 00.
Frame DataFrame(const Bytes& bytes) {
  Frame m{kTmpData, 0, static_cast<uint8_t>(bytes.size() + 4), static_cast<uint8_t>((bytes.size() + 4) >> 8)};
  m.insert(m.end(), bytes.begin(), bytes.end());
  return m;
}

// A message with its checksum filled in.
Bytes Sealed(Bytes m) {
  // The last byte is a slot that gets overwritten, so callers must end the message with a filler 0
  // or lose their last payload byte. For {0xF1, 0x40, 0} the sum is 0x131 and the slot becomes
  // 0xCE.
  m.back() = SbepChecksum(m.data(), static_cast<uint32_t>(m.size() - 1));
  return m;
}

// Both protocol variants share one TMP layer and one scripted link, so whichever is asked to
// receive takes the next queued frame. A test must use up or replace what it fed to one before it
// turns to the other.
struct SbepFixture : ::testing::Test {
  cfp_test::ScriptedTransport link;
  cfp_test::RecordingNotifier notifier;
  cfp_test::StepClock clock;
  VandrelTMPInterface tmp{&link, &notifier, &clock};
  VandrelSBEPInterface_Arbeck arbeck{&tmp};
  VandrelSBEPInterface_Mistrel mistrel{&tmp};

  // The serial bytes of everything sent so far, then forgotten.
  Bytes Line() {
    Bytes out;
    // Only data messages count, each without its four-byte header, so a request cut into several
    // messages comes back as one run of bytes. Clearing the list afterwards makes the next check
    // see new requests only.
    for (const Frame& f : link.sent)
      if (f[0] == kTmpData) out.insert(out.end(), f.begin() + 4, f.end());
    link.sent.clear();
    return out;
  }
  void Feed(const Bytes& bytes) { link.Queue(DataFrame(bytes)); }
};

TEST_F(SbepFixture, SyncAndKindlepinRequests) {
  EXPECT_EQ(arbeck.SyncRequest(), kOk);
  EXPECT_EQ(Line(), (Bytes{0xF1, 0x13, 0xFB}));
  arbeck.KindlepinInitRequest();
  EXPECT_EQ(Line(), Sealed({0xF1, 0x40, 0}));
  arbeck.KindlepinKeyRequest();
  EXPECT_EQ(Line(), Sealed({0xF1, 0x41, 0}));
}

TEST_F(SbepFixture, ArbeckRequestForms) {
  // The advised block is 128 bytes, yet a single write request is accepted up to 1024.
  EXPECT_EQ(arbeck.MaxBlockSize(), 128u);
  Bytes data(1024, 0x5A);
  EXPECT_EQ(arbeck.WriteRequest(0x123456, data.data(), 1024), kOk);
  Bytes wire = Line();
  ASSERT_EQ(wire.size(), 1032u);
  // The length 0x0404 is 1028: three address bytes, 1024 of data and the checksum. With the four
  // bytes before them the message has 1032.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 7), (Bytes{0xFF, 0x17, 0x04, 0x04, 0x12, 0x34, 0x56}));
  EXPECT_TRUE(SbepChecksumMatches(wire.data(), 1032));
  // The refused write must send nothing. The check after the next call proves it, as the line then
  // holds just the empty write, whose length 4 covers the address and the checksum.
  EXPECT_EQ(arbeck.WriteRequest(0, data.data(), 1025), kBadArgument);
  EXPECT_EQ(arbeck.WriteRequest(0, nullptr, 0), kOk);
  EXPECT_EQ(Line(), Sealed({0xFF, 0x17, 0x00, 0x04, 0, 0, 0, 0}));

  // A range of two sectors is refused, and only the request for the single sector 9 reaches the
  // line.
  EXPECT_EQ(arbeck.EraseRequest(4, 5), kFailed);
  EXPECT_EQ(arbeck.EraseRequest(9, 9), kOk);
  EXPECT_EQ(Line(), Sealed({0xF4, 0x15, 0x00, 0x09, 0x03, 0}));
  EXPECT_EQ(arbeck.ReadRequest(0x010203, 0x40), kOk);
  EXPECT_EQ(Line(), Sealed({0xF5, 0x11, 0x40, 0x01, 0x02, 0x03, 0}));
  EXPECT_EQ(arbeck.SetBaudRate(57600), kOk);
  EXPECT_EQ(Line(), Sealed({0xF4, 0x26, 0x01, 0x00, 0x03, 0}));
  // The variants accept different speeds: 921600 is refused here and taken by Mistrel, which in
  // turn refuses 19200.
  EXPECT_EQ(arbeck.SetBaudRate(921600), kBadArgument);
  // Group messages and the status query built on them do not exist in this variant, so both calls
  // fail.
  EXPECT_EQ(arbeck.GroupRequest(1), kFailed);
  bool ok = true;
  uint32_t code = 1;
  EXPECT_EQ(arbeck.GetStatus(&ok, &code), kFailed);
}

TEST_F(SbepFixture, MistrelRequestForms) {
  EXPECT_EQ(mistrel.MaxBlockSize(), 1024u);
  const uint8_t four[4] = {1, 2, 3, 4};
  // 0x5FFC is refused before anything is sent, while 0x6000 is accepted.
  EXPECT_EQ(mistrel.WriteRequest(0x5FFC, four, 4), kFailed);
  EXPECT_TRUE(Line().empty());
  EXPECT_EQ(mistrel.WriteRequest(0x6000, four, 4), kOk);
  // Length 13 is made up of the group pair, six bytes that end in the address 00 60 00 and the
  // size 00 04, four data bytes and the checksum. Unlike the Arbeck form, the size is sent
  // explicitly.
  EXPECT_EQ(Line(), Sealed({0xFF, 0x22, 0x00, 13, 1, 0, 0x10, 0x00, 0x60, 0x00, 0x00, 0x04, 1, 2, 3, 4, 0}));
  Bytes big(1025);
  EXPECT_EQ(mistrel.WriteRequest(0x8000, big.data(), 1025), kBadArgument);
  // A range that starts at sector 0 is refused as protected; one that starts at 3 goes through.
  EXPECT_EQ(mistrel.EraseRequest(0, 2), kProtectedSector);
  EXPECT_EQ(mistrel.EraseRequest(3, 0x10009), kOk);
  // Each sector number takes two bytes, its bits 16 to 23 and its low byte: 3 becomes 00 03 and
  // 0x10009 becomes 01 09.
  EXPECT_EQ(Line(), Sealed({0xFF, 0x22, 0x00, 0x07, 1, 2, 0x00, 0x03, 0x01, 0x09, 0}));
  EXPECT_EQ(mistrel.ReadRequest(0x20000, 0x100), kOk);
  EXPECT_EQ(Line(), Sealed({0xFF, 0x22, 0x00, 0x09, 1, 1, 0x10, 0x02, 0x00, 0x00, 0x01, 0x00, 0}));
  EXPECT_EQ(mistrel.SetBaudRate(921600), kOk);
  EXPECT_EQ(Line(), Sealed({0xFF, 0x22, 0x00, 0x05, 5, 0, 0x01, 0x04, 0}));
  EXPECT_EQ(mistrel.SetBaudRate(19200), kBadArgument);
  EXPECT_EQ(mistrel.GroupRequest(1), kOk);
  EXPECT_EQ(Line(), Sealed({0xFF, 0x22, 0x00, 0x03, 5, 1, 0}));
}

TEST_F(SbepFixture, ReceiveChecksFramingAndChecksum) {
  int messageClass = -1;
  // A lone acknowledgement, then a write-done answer split over two messages.
  Feed({0x50});
  // The opcode 0xF1 alone already tells that three bytes are due, so the receiver has to go on
  // into the next data message for the other two.
  Feed({0xF1});
  Feed(Bytes{0x84, static_cast<uint8_t>(~(0xF1 + 0x84))});
  EXPECT_EQ(arbeck.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(messageClass, 0);
  EXPECT_EQ(arbeck.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(messageClass, 15);

  // The length 0x0805 plus 4 is 2057, over the limit. The message is refused on its head alone: no
  // body is queued, and the result is still not a time-out.
  Feed({0xFF, 0x80, 0x08, 0x05});
  EXPECT_EQ(arbeck.ReceiveMessage(&messageClass), kNoValidResponse);
  EXPECT_EQ(notifier.Logged(1).back(), "Tunnel out of Sync.");
  Bytes corrupt = Sealed({0xF1, 0x84, 0});
  corrupt[2] ^= 1;
  // A good message right after the refused one shows that the receiver recovers. The location is
  // taken from the three bytes after the second opcode byte.
  Feed(Sealed({0xF4, 0x84, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(arbeck.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(arbeck.Location(), 0xFFFFFFu);
  Feed(corrupt);
  EXPECT_EQ(arbeck.ReceiveMessage(&messageClass), kNoValidResponse);
  EXPECT_EQ(notifier.Logged(1).back(), "Received SBEP message with bad checksum.");
  // Nothing more on the line.
  EXPECT_EQ(arbeck.ReceiveMessage(&messageClass), kTimeout);
}

TEST_F(SbepFixture, MistrelSkipsLoneAcknowledgementsAndAsksForErrorCodes) {
  int messageClass = -1;
  // Both acknowledgements arrive in one data message and are passed over, where Arbeck reports a
  // lone one as class 0.
  Feed({0x50, 0x50});
  Feed(Sealed({0xFF, 0x23, 0x00, 0x04, 1, 0x80, 0x00, 0}));
  ASSERT_EQ(mistrel.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(messageClass, 27);
  bool ok = false;
  uint32_t code = 9;
  // Status 0 settles the matter without a query: no further answer is queued, so asking the radio
  // would time out. The starting values of ok and code show that both are written.
  EXPECT_EQ(mistrel.GetStatus(&ok, &code), kOk);
  EXPECT_TRUE(ok);
  EXPECT_EQ(code, 0u);

  // Status 1: the group 3/3 query, the code from bytes 7-8.
  Feed(Sealed({0xFF, 0x23, 0x00, 0x04, 1, 0x80, 0x01, 0}));
  ASSERT_EQ(mistrel.ReceiveMessage(&messageClass), kOk);
  // Forget what was sent so far, so that the later check sees the error query alone.
  Line();
  Feed(Sealed({0xFF, 0x23, 0x00, 0x06, 3, 0x83, 0x00, 0x02, 0x02, 0}));
  EXPECT_EQ(mistrel.GetStatus(&ok, &code), kOk);
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, 0x0202u);
  EXPECT_EQ(Line(), Sealed({0xFF, 0x22, 0x00, 0x03, 3, 3, 0}));
  EXPECT_STREQ(VandrelSBEPInterface::ErrorName(code), "Verification Error");
  EXPECT_STREQ(VandrelSBEPInterface::ErrorName(0x0205), "Unknown error code");

  // A status of 2 is not a valid answer, unlike 1, which leads to the error query.
  Feed(Sealed({0xFF, 0x23, 0x00, 0x04, 1, 0x80, 0x02, 0}));
  ASSERT_EQ(mistrel.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(mistrel.GetStatus(&ok, &code), kNoValidResponse);
  EXPECT_FALSE(ok);
}

TEST_F(SbepFixture, ReadDataIsBoundedByTheMessage) {
  int messageClass = -1;
  uint8_t buffer[8] = {};
  uint32_t length = 0;
  // Mistrel read answer claiming 0x40 bytes but holding 3.
  Feed(Sealed({0xFF, 0x23, 0x00, 0x0D, 1, 0x81, 0, 0x10, 0, 0x60, 0, 0x00, 0x40, 7, 8, 9, 0}));
  ASSERT_EQ(mistrel.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(messageClass, 29);
  EXPECT_EQ(mistrel.GetReadData(buffer, sizeof buffer, &length), kOk);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[2], 9);
  // Arbeck read data (opcode 0x80) bounded by the capacity.
  Bytes answer{0xFF, 0x80, 0x00, 14, 0x00, 0x01, 0x00};
  for (int i = 0; i < 10; ++i) answer.push_back(static_cast<uint8_t>(i));
  answer.push_back(0);
  Feed(Sealed(answer));
  ASSERT_EQ(arbeck.ReceiveMessage(&messageClass), kOk);
  EXPECT_EQ(messageClass, 14);
  EXPECT_EQ(arbeck.GetReadData(buffer, 4, &length), kOk);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[3], 3);
}

TEST(VandrelRamImagesTest, EachGenerationHasItsLoadRegion) {
  // The null link and notifier do no harm because the test asks just for constants and image bytes
  // and never sends or receives.
  VandrelTMPInterface tmp(nullptr, nullptr);
  VandrelSBEPInterface_Arbeck a(&tmp);
  VandrelSBEPInterface_Mistrel m(&tmp);
  VandrelSBEPInterface_Tolvane t(&tmp);
  EXPECT_EQ(a.RamImageAddress(), 0x100400u);
  EXPECT_EQ(a.RamImageLength(), 0x4300u);
  EXPECT_EQ(m.RamImageAddress(), 0x101150u);
  EXPECT_EQ(m.RamImageLength(), 0x51B0u);
  EXPECT_EQ(t.RamImageAddress(), 0x100A90u);
  EXPECT_EQ(t.RamImageLength(), 0x5660u);
  // Comparing the first 64 bytes catches two generations being given the same image by mistake.
  EXPECT_NE(Bytes(m.RamImageData(), m.RamImageData() + 64), Bytes(t.RamImageData(), t.RamImageData() + 64));
}

}  // namespace
