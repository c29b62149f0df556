/*
 * Checks the serial framing by itself, below the command calls: the check value, the exact bytes
 * sent, the checks on received frames and the mapping of reply codes. Most tests put a real port
 * on an in-memory wire, write bytes at the device end and read back what the port sent. A frame is
 * a command, a subcommand, a two-byte length, the payload and a four-byte check value, with length
 * and check value low byte first. A frame the port refuses makes it send one with command 0 and
 * the reason as subcommand, so an empty wire means nothing was refused.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "platform/devsim/serial/SerialWire.h"
#include "programmers/morrowkit/MorrowkitComPort.h"
#include "programmers/morrowkit/MorrowkitFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A serial port on an in-memory line whose far end the test reads.
struct WiredPort {
  std::shared_ptr<devsim::SerialWire> wire = std::make_shared<devsim::SerialWire>();
  MorrowkitComPort port;
  explicit WiredPort(int32_t speed = 115200) : port(speed, nullptr, ShortTimings()) {
    // Raised before the port takes over the wire, since the port watches this line as its DSR and
    // treats a low one as a device that is not there.
    wire->SetDtr(devsim::SerialWire::kDevice, true);
    port.Adopt(devsim::MakeHostSerialPort(wire));
  }
  static MorrowkitTimings ShortTimings() {
    MorrowkitTimings t;
    t.replyTimeout = std::chrono::milliseconds(200);
    t.readInterval = std::chrono::milliseconds(20);
    return t;
  }
  // Takes the bytes off the wire, so each call returns only what was sent since the one before.
  Bytes Sent() { return wire->TakeAll(devsim::SerialWire::kDevice); }
  void FromDevice(const Bytes& bytes) { wire->Write(devsim::SerialWire::kDevice, bytes.data(), bytes.size()); }
};

TEST(MorrowkitFrameTest, CheckValueIsTheComplementOfZlibCrc32) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The usual CRC-32 of these nine digits is CBF43926, and its complement is 340BC6D9.
  EXPECT_EQ(morrowkit::CheckValue(morrowkit::kCheckValueStart, digits, sizeof digits), 0x340BC6D9u);
  Bytes random(5000);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
  // Covers the empty input, whose CRC is 0 and whose check value is therefore FFFFFFFF, then very
  // short data, the largest payload and a length beyond it.
  for (size_t length : {size_t{0}, size_t{1}, size_t{4}, size_t{2040}, random.size()}) {
    uint32_t zlib = static_cast<uint32_t>(crc32(0, random.data(), static_cast<uInt>(length)));
    EXPECT_EQ(morrowkit::CheckValue(morrowkit::kCheckValueStart, random.data(), length), ~zlib) << length;
  }
}

TEST(MorrowkitFrameTest, SerialFramesOnTheWire) {
  struct Case {
    uint8_t command;
    Bytes payload;
    Bytes wire;
  } cases[] = {
      {100, {}, {0x64, 0x00, 0x00, 0x00, 0xB7, 0x40, 0xFF, 0x6A}},
      {141, {}, {0x8D, 0x00, 0x00, 0x00, 0x05, 0x4E, 0x88, 0xC1}},
      {102, {0x00, 0x01, 0xC2, 0x00}, {0x66, 0x00, 0x04, 0x00, 0x00, 0x01, 0xC2, 0x00, 0x47, 0x14, 0xC6, 0xEF}},
  };
  for (const Case& c : cases) {
    WiredPort w;
    ASSERT_TRUE(w.port.SendFrame(MorrowkitFrameHeader{c.command, 0, static_cast<uint16_t>(c.payload.size())},
                                 c.payload.empty() ? nullptr : c.payload.data()));
    EXPECT_EQ(w.Sent(), c.wire) << int(c.command);
  }
}

TEST(MorrowkitFrameTest, ReceivedFramesAreCheckedAndBounded) {
  // A valid reply passes and carries its payload.
  {
    WiredPort w;
    Bytes frame{110, 0, 2, 0, 0xAB, 0xCD};
    // The check value covers the four header bytes and the two payload bytes, not itself.
    uint32_t check = ~static_cast<uint32_t>(crc32(0, frame.data(), 6));
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(check >> (8 * i)));
    w.FromDevice(frame);
    MorrowkitFrameHeader header;
    uint8_t payload[2040];
    ASSERT_TRUE(w.port.ReceiveFrame(&header, payload, 2040));
    EXPECT_EQ(header.command, 110);
    EXPECT_EQ(header.length, 2);
    EXPECT_EQ(payload[1], 0xCD);
    EXPECT_TRUE(w.Sent().empty());
  }
  // Longer than the limit: refused with reason 4, nothing more read.
  {
    WiredPort w;
    // F9 07 reads as 0x07F9, which is 2041, one more than the limit. No payload follows, so the
    // port must refuse on the header alone.
    w.FromDevice({100, 0, 0xF9, 0x07});  // 2041
    MorrowkitFrameHeader header;
    uint8_t payload[2040];
    EXPECT_FALSE(w.port.ReceiveFrame(&header, payload, 2040));
    EXPECT_EQ(w.Sent(), (Bytes{0x00, 0x04, 0x00, 0x00, 0x3F, 0x88, 0xB2, 0xD9}));
  }
  // A wrong check value: refused with reason 2.
  {
    WiredPort w;
    // The header is valid and has no payload, but the next four bytes are not its check value,
    // which would be B7 40 FF 6A.
    w.FromDevice({100, 0, 0, 0, 1, 2, 3, 4});
    MorrowkitFrameHeader header;
    uint8_t payload[16];
    EXPECT_FALSE(w.port.ReceiveFrame(&header, payload, 16));
    Bytes sent = w.Sent();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0], 0);
    EXPECT_EQ(sent[1], 2);
  }
  // Silence while DSR stays on ends after the reply time-out.
  {
    WiredPort w;
    MorrowkitFrameHeader header;
    uint8_t payload[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.port.ReceiveFrame(&header, payload, 16));
    // The reply time-out is 200 ms here; the wide margin allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

// Builds a complete valid frame with subcommand 0, which is left over from the zero-filled vector.
// The check value is computed before the loop appends to the frame, because it must cover only
// header and payload.
Bytes CheckedFrame(uint8_t command, const Bytes& payload) {
  Bytes frame(4 + payload.size());
  frame[0] = command;
  frame[2] = static_cast<uint8_t>(payload.size());
  frame[3] = static_cast<uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  uint32_t check = ~static_cast<uint32_t>(crc32(0, frame.data(), static_cast<uInt>(frame.size())));
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(check >> (8 * i)));
  return frame;
}

// Frames that arrive together are taken one by one; a purge drops what was
// read ahead along with the line's own queue.
TEST(MorrowkitFrameTest, FramesArrivingTogetherOrInPieces) {
  WiredPort w;
  // The largest payload allowed, so the second frame starts right behind a full one.
  Bytes big(2040);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  Bytes both = CheckedFrame(110, big);
  Bytes second = CheckedFrame(100, {1, 2, 3});
  both.insert(both.end(), second.begin(), second.end());
  w.FromDevice(both);
  MorrowkitFrameHeader header;
  uint8_t payload[2040];
  // This receive may already have read bytes of the second frame; they have to be kept for the
  // next one.
  ASSERT_TRUE(w.port.ReceiveFrame(&header, payload, 2040));
  EXPECT_EQ(header.command, 110);
  EXPECT_EQ(Bytes(payload, payload + header.length), big);
  ASSERT_TRUE(w.port.ReceiveFrame(&header, payload, 2040));
  EXPECT_EQ(header.command, 100);
  EXPECT_EQ(Bytes(payload, payload + header.length), (Bytes{1, 2, 3}));

  // Byte by byte.
  Bytes third = CheckedFrame(111, {9, 8});
  // Each byte is a write of its own, so the port has to gather the header, the payload and the
  // check value piece by piece.
  for (uint8_t b : third) w.FromDevice({b});
  ASSERT_TRUE(w.port.ReceiveFrame(&header, payload, 2040));
  EXPECT_EQ(header.command, 111);
  EXPECT_EQ(header.length, 2);

  Bytes twice = CheckedFrame(112, {});
  Bytes stale = CheckedFrame(113, {});
  twice.insert(twice.end(), stale.begin(), stale.end());
  w.FromDevice(twice);
  ASSERT_TRUE(w.port.ReceiveFrame(&header, payload, 2040));
  EXPECT_EQ(header.command, 112);
  // At this point 113 has arrived behind 112 and may sit in the port's own buffer. If the purge
  // emptied only the wire, the next receive could return 113 instead of 114.
  w.port.Purge();
  w.FromDevice(CheckedFrame(114, {}));
  ASSERT_TRUE(w.port.ReceiveFrame(&header, payload, 2040));
  EXPECT_EQ(header.command, 114);
  EXPECT_TRUE(w.Sent().empty());
}

TEST(MorrowkitFrameTest, ReplyCodesMapToResults) {
  // Several codes can share a result, as 107 and 108 do with 16, and unknown ones such as 0 and
  // 200 give 26. The mapping turns 113 into 23, although the WAF calls answer that code with a
  // confirmation first.
  const std::pair<uint8_t, int> table[] = {{100, 0},  {104, 36}, {105, 15}, {106, 13}, {107, 16}, {108, 16},
                                           {109, 17}, {111, 19}, {112, 14}, {113, 23}, {114, 24}, {115, 25},
                                           {117, 31}, {118, 30}, {119, 32}, {121, 22}, {0, 26},   {200, 26}};
  for (auto [code, result] : table) EXPECT_EQ(morrowkit::MapReply(code), result) << int(code);
}

}  // namespace
