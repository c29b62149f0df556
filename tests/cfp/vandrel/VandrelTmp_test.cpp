// The TMP message layer and the RAM-loader tunnel transport, against
// scripted transports.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "FakeRadio.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/ScriptedTransport.h"
#include "cfp/support/RecordingNotifier.h"
#include "cfp/vandrel/link/VandrelTMPInterface.h"
#include "cfp/vandrel/link/VandrelTransport.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Frame;
using cfp_test::RecordingNotifier;
using cfp_test::ScriptedTransport;
using cfp_test::StepClock;

// Builds a whole TMP message around a body. Byte 1 stays 0 from the vector's own zero fill, and
// the length in bytes 2 and 3, low byte first, includes the header: an empty body gives 4.
Frame Tmp(uint8_t type, const Bytes& body = {}) {
  Frame m(body.size() + 4);
  m[0] = type;
  m[2] = static_cast<uint8_t>(m.size());
  m[3] = static_cast<uint8_t>(m.size() >> 8);
  std::copy(body.begin(), body.end(), m.begin() + 4);
  return m;
}

Frame Data(const std::string& text) { return Tmp(kTmpData, Bytes(text.begin(), text.end())); }

// The TMP layer on a bare scripted link. Each test gets fresh objects, so queued frames, logs and
// recorded sleeps do not carry over, and a receive with nothing queued ends as a time-out.
struct TmpFixture : ::testing::Test {
  ScriptedTransport link;
  RecordingNotifier notifier;
  StepClock clock;
  VandrelTMPInterface tmp{&link, &notifier, &clock};
};

TEST_F(TmpFixture, SendPktDataCutsIntoDataMessagesOf2044Bytes) {
  // One byte more than a full message: 2044 bytes and the four of header make 2048, sent as 00 08,
  // and the byte left over travels in a second message of length 5.
  Bytes bytes(2045);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(tmp.SendPktData(bytes.data(), 2045, false), kOk);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(Frame(link.sent[0].begin(), link.sent[0].begin() + 4), (Frame{3, 0, 0x00, 0x08}));
  EXPECT_EQ(link.sent[0].size(), 2048u);
  EXPECT_EQ(Frame(link.sent[0].begin() + 4, link.sent[0].end()), Frame(bytes.begin(), bytes.begin() + 2044));
  EXPECT_EQ(link.sent[1], (Frame{3, 0, 5, 0, bytes[2044]}));

  Bytes big(65536);
  // An oversized block is refused as a whole before its first message goes out, so the link still
  // holds the two earlier ones.
  EXPECT_EQ(tmp.SendPktData(big.data(), 65536, false), kFailed);
  EXPECT_EQ(link.sent.size(), 2u);
}

TEST_F(TmpFixture, AcknowledgedSendsWaitForDataSentAfterEachMessage) {
  // 3000 bytes need two messages, of 2044 and 956, and each has to be answered before the send
  // counts as done.
  Bytes bytes(3000, 0x11);
  link.device = [](const Frame&) { return std::vector<std::optional<Frame>>{Tmp(kTmpDataSent)}; };
  EXPECT_EQ(tmp.SendPktData(bytes.data(), 3000, true), kOk);
  // With nobody answering, the message still goes out but the wait for its acknowledgement fails.
  link.device = nullptr;
  EXPECT_EQ(tmp.SendPktData(bytes.data(), 10, true), kTimeout);
}

TEST_F(TmpFixture, SendsRetryUsbWriteFailuresTwice) {
  // Hands out one prepared result per send, and success once the list is empty. A failing send
  // does not reach the base class, so its frame is not recorded as sent.
  struct Flaky : ScriptedTransport {
    std::vector<int> results;
    int SendFrame(const uint8_t* d, int n) override {
      const int rc = results.empty() ? 0 : results.front();
      if (!results.empty()) results.erase(results.begin());
      return rc != 0 ? rc : ScriptedTransport::SendFrame(d, n);
    }
  } flaky;
  VandrelTMPInterface over(&flaky, &notifier, &clock);
  const uint8_t byte = 7;
  // Code 38 (0x26) is the write failure worth a retry. Two failures use up both retries, each
  // after a pause of 100 ms, and the third try succeeds.
  flaky.results = {38, 38, 0};
  EXPECT_EQ(over.SendPktData(&byte, 1, false), kOk);
  EXPECT_EQ(notifier.Logged(3), (std::vector<std::string>{"Potential COM error, retrying send.",
                                                           "Potential COM error, retrying send.",
                                                           "SendFrame worked on retry."}));
  EXPECT_EQ(clock.sleeps, (std::vector<int>{100, 100}));
  notifier.Clear();
  // A third failure ends the attempts, and the caller gets the transport's own code back.
  flaky.results = {38, 38, 38};
  EXPECT_EQ(over.SendPktData(&byte, 1, false), 38);
  EXPECT_EQ(notifier.Logged(1), std::vector<std::string>{"USB SendFrame failed (code 0x26)"});
  notifier.Clear();
  // Any retry would succeed here, because the list is empty after its one entry. Getting 9 back
  // therefore proves that this code is not retried.
  flaky.results = {9};
  EXPECT_EQ(over.SendPktData(&byte, 1, false), 9);
  EXPECT_EQ(notifier.Logged(1), std::vector<std::string>{"USB SendFrame failed (code 0x9)"});
}

TEST_F(TmpFixture, MalformedMessagesAndRejectsAreRefused) {
  link.Queue(Frame{3, 0, 3});
  EXPECT_EQ(tmp.ReceiveMessage(), kNoValidResponse);
  EXPECT_EQ(notifier.Logged(1), std::vector<std::string>{"Bad tunnel packet received (less than 4 bytes)."});
  // The length field claims 9 bytes and the frame has 5. The two must agree exactly.
  link.Queue(Frame{3, 0, 9, 0, 1});
  EXPECT_EQ(tmp.ReceiveMessage(), kNoValidResponse);
  EXPECT_EQ(notifier.Logged(1).back(), "Bad tunnel packet length.");
  // An empty entry stands for a receive in which nothing arrived.
  link.Queue(std::nullopt);
  EXPECT_EQ(tmp.ReceiveMessage(), kTimeout);

  // A rejected hardware-id request is a radio without one.
  uint32_t id = 5;
  link.Queue(Tmp(kTmpCodeReject));
  EXPECT_EQ(tmp.ReadHardwareId(&id), kOk);
  EXPECT_EQ(id, 0u);
  uint32_t millivolts = 0;
  // The same reject that means "no id" for the hardware request is an error for the battery
  // request.
  link.Queue(Tmp(kTmpCodeReject));
  EXPECT_EQ(tmp.ReadBatteryVoltage(&millivolts), kRadioRejected);
  // The id has its low byte first: 05 09 00 04 reads as 0x04000905.
  link.Queue(Tmp(kTmpHardwareIdResponse, {0x05, 0x09, 0x00, 0x04}));
  EXPECT_EQ(tmp.ReadHardwareId(&id), kOk);
  EXPECT_EQ(id, 0x04000905u);
}

TEST_F(TmpFixture, TextWaitMatchesAtTheEndOfTheStream) {
  link.Queue(Tmp(kTmpDataSent));
  // The text "OK\r" is split over two data messages with another kind of message in between. The
  // match must therefore run on the collected stream, not on single messages, and step over what
  // is not data.
  link.Queue(Data("noise OK"));
  link.Queue(Tmp(kTmpControlSignalsIn, {0, 0x80, 0, 0}));
  link.Queue(Data("\rrest"));
  const char* texts[] = {"TAZMOT>", "OK\r"};
  int index = -1;
  EXPECT_EQ(tmp.WaitForStrings(texts, 2, &index, 1000), kOk);
  // The index tells which of the texts ended the wait; "OK\r" is the second one.
  EXPECT_EQ(index, 1);
  // The capture stops at the match, so the "rest" that came in the same message is not part of it.
  EXPECT_EQ(tmp.Capture(), "noise OK\r");
  // Four bytes hold three characters and the terminator, so the copy is cut to "noi".
  char small[4];
  tmp.GetCapture(small, sizeof small);
  EXPECT_STREQ(small, "noi");
  // The bytes after the match are still there to read.
  uint8_t byte = 0;
  EXPECT_EQ(tmp.ReadByte(&byte), kOk);
  EXPECT_EQ(byte, 'r');
  EXPECT_EQ(tmp.GetTimeout(), VandrelTMPInterface::kDefaultTimeoutMs);
}

TEST_F(TmpFixture, ByteReadsAndWaitsEndAfterOneTimeout) {
  uint8_t byte = 0;
  EXPECT_EQ(tmp.ReadByte(&byte), kTimeout);
  // A silent link costs exactly one receive with the full default time-out, with no second
  // attempt.
  EXPECT_EQ(link.receiveTimeouts, std::vector<int>{1000});
  EXPECT_EQ(tmp.WaitForString("OK\r", 500), kTimeout);
  // A stream of other messages ends the read once the time-out has passed.
  tmp.SetTimeout(500);
  // The time-out covers the whole read, not each receive. Messages without data keep arriving, yet
  // the read gives up before it comes to the "x" behind the 600 of them.
  for (int i = 0; i < 600; ++i) link.Queue(Tmp(kTmpDataSent));
  link.Queue(Data("x"));
  EXPECT_EQ(tmp.ReadByte(&byte), kTimeout);
  link.Queue(Tmp(kTmpDataSent));
  link.Queue(Data("y"));
  // The leftovers of the cut-off read, the "x" and the "y" must all go here; otherwise the next
  // byte read would not be "z".
  tmp.Flush();
  link.Queue(Tmp(kTmpDataSent));
  link.Queue(Data("z"));
  EXPECT_EQ(tmp.ReadByte(&byte), kOk);
  EXPECT_EQ(byte, 'z');
}

TEST_F(TmpFixture, FlushDropsEverythingAndGivesZeroOnAnEmptyLink) {
  EXPECT_EQ(tmp.Flush(), kOk);
  link.Queue(Data("abc"));
  link.Queue(Tmp(kTmpDataSent));
  EXPECT_EQ(tmp.Flush(), kOk);
  // Flush drains with a time-out of 0 so that it does not wait for new data, then puts the earlier
  // time-out back. Running dry is its normal end and gives kOk.
  EXPECT_EQ(link.receiveTimeouts.back(), 0);
  EXPECT_EQ(tmp.GetTimeout(), 1000);
  uint8_t byte = 0;
  EXPECT_EQ(tmp.ReadByte(&byte), kTimeout);
  // A reject from the radio is not thrown away silently with the rest but becomes the result.
  link.Queue(Tmp(kTmpCodeReject));
  EXPECT_EQ(tmp.Flush(), kRadioRejected);
}

TEST_F(TmpFixture, RequestsHaveTheirWireForm) {
  tmp.SendControlSignalsOut(1, 2, 115200);
  tmp.SendControlTimings(1024, 20);
  tmp.SendBootVandrel(kTmpBootDownload);
  tmp.SendSetLoadStatus(2);
  tmp.SendDigestRequest(kTmpDigestRead, nullptr);
  const uint8_t digest[20] = {1, 2, 3};
  tmp.SendDigestRequest(kTmpDigestUpdate, digest);
  tmp.SendHardwareIdRequest();
  tmp.SendBatteryVoltageRequest();
  ASSERT_EQ(link.sent.size(), 8u);
  // Three 32-bit values, low byte first, follow the header, which makes 16 bytes. 115200 is
  // 0x1C200 and goes out as 00 C2 01 00.
  EXPECT_EQ(link.sent[0], (Frame{6, 0, 16, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x00, 0xC2, 0x01, 0x00}));
  EXPECT_EQ(link.sent[1], (Frame{4, 0, 8, 0, 0x00, 0x04, 20, 0}));
  EXPECT_EQ(link.sent[2], (Frame{11, 0, 5, 0, 2}));
  EXPECT_EQ(link.sent[3], (Frame{9, 0, 5, 0, 2}));
  // The digest request has a fixed size of 25: header, one code byte and 20 digest bytes. A null
  // digest leaves those 20 as zeros instead of shortening the message.
  Frame zeroed{18, 0, 25, 0, 2};
  zeroed.resize(25, 0);
  EXPECT_EQ(link.sent[4], zeroed);
  // The digest starts at byte 5, right after the code byte, so its third value is found at byte 7.
  EXPECT_EQ(link.sent[5][5], 1);
  EXPECT_EQ(link.sent[5][7], 3);
  EXPECT_EQ(link.sent[6], (Frame{16, 0, 4, 0}));
  EXPECT_EQ(link.sent[7], (Frame{13, 0, 4, 0}));
}

TEST_F(TmpFixture, AnswersAreDecodedWithinTheirMessage) {
  uint8_t digest[20] = {};
  // The body starts with a code byte that must not end up in the digest. The last value is 0xA0 +
  // 19, or 0xB3.
  Bytes body{2};
  for (int i = 0; i < 20; ++i) body.push_back(static_cast<uint8_t>(0xA0 + i));
  link.Queue(Tmp(kTmpDataSent));
  link.Queue(Tmp(kTmpDigestResponse, body));
  EXPECT_EQ(tmp.ReadDigest(digest), kOk);
  EXPECT_EQ(digest[0], 0xA0);
  EXPECT_EQ(digest[19], 0xB3);
  // One digest byte instead of 20 is refused, so nothing is read past the end of the message.
  link.Queue(Tmp(kTmpDigestResponse, {2, 1}));
  EXPECT_EQ(tmp.ReadDigest(digest), kNoValidResponse);
  uint8_t state = 9;
  link.Queue(Tmp(kTmpLoadStatusReturn, {0}));
  EXPECT_EQ(tmp.ReadLoadStatus(&state), kOk);
  EXPECT_EQ(state, 0);
  uint8_t signals[32] = {};
  link.Queue(Tmp(kTmpControlSignalsIn, {0x00, 0x80, 0, 0}));
  EXPECT_EQ(tmp.ReadControlSignalsIn(signals, sizeof signals), kOk);
  // The whole message is copied, header included, so the second body byte sits at index 5.
  EXPECT_EQ(signals[0], kTmpControlSignalsIn);
  EXPECT_EQ(signals[5], 0x80);
  link.Queue(Tmp(kTmpDataSent));
  link.Queue(Tmp(kTmpBootVandrelComplete));
  EXPECT_EQ(tmp.WaitForBootComplete(5000), kOk);
  EXPECT_EQ(tmp.WaitForBootComplete(50), kTimeout);
}

// ------------------------------------------------------------- tunnel

Frame TunnelPacket(const Frame& message) { return cfp_test::Packet(184, message, 128); }

TEST(VandrelTransportTest, OpenSendsBootVandrelInATunnelPacketWithoutWaiting) {
  ScriptedTransport carrier(kTransportUsb);
  RecordingNotifier notifier;
  VandrelTransport tunnel(&carrier, &notifier);
  EXPECT_EQ(tunnel.Kind(), kTransportUsb);
  EXPECT_EQ(tunnel.Open(kChannelVandrel, -1), kOk);
  ASSERT_EQ(carrier.sent.size(), 1u);
  EXPECT_EQ(carrier.sent[0], TunnelPacket({0x0b, 0x00, 0x05, 0x00, 0x03}));
  // Opening sends the boot message and returns without a single receive; waiting for the boot to
  // finish is left to the caller.
  EXPECT_TRUE(carrier.receiveTimeouts.empty());
  EXPECT_EQ(tunnel.MaxFrameSize(), 16380 - 8);  // bounded by the packet buffer
}

TEST(VandrelTransportTest, DataMessagesFitTheCarriersPackets) {
  // With carrier packets limited to 508 bytes, data messages must shrink below their usual 2044
  // bytes. The 1200 bytes take three packets, the first filled to the limit.
  ScriptedTransport carrier(kTransportUsb, 508);
  RecordingNotifier notifier;
  VandrelTransport tunnel(&carrier, &notifier);
  VandrelTMPInterface tmp(&tunnel, &notifier);
  Bytes bytes(1200, 0x33);
  ASSERT_EQ(tmp.SendPktData(bytes.data(), 1200, false), kOk);
  ASSERT_EQ(carrier.sent.size(), 3u);
  for (const Frame& packet : carrier.sent) EXPECT_LE(packet.size(), 508u);
  EXPECT_EQ(carrier.sent[0].size(), 508u);
}

TEST(VandrelTransportTest, ReceivedFramesAreBoundedByLengthFieldPacketAndCapacity) {
  ScriptedTransport carrier(kTransportUsb);
  RecordingNotifier notifier;
  VandrelTransport tunnel(&carrier, &notifier);
  uint8_t buffer[64] = {};
  int length = 0;
  carrier.Queue(std::nullopt);
  // At this level silence is not an error: the call gives kOk and the length -1. The TMP layer
  // above turns silence into kTimeout.
  EXPECT_EQ(tunnel.ReceiveFrame(buffer, &length, sizeof buffer, 100), kOk);
  EXPECT_EQ(length, -1);

  carrier.Queue(TunnelPacket(Data("hello")));
  EXPECT_EQ(tunnel.ReceiveFrame(buffer, &length, sizeof buffer, 100), kOk);
  // Four header bytes and five of text; the tunnel's own wrapping is already removed.
  EXPECT_EQ(length, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 4), 5), "hello");

  // The TMP length field claims more than the packet carries.
  Frame lying = Data("hi");
  // The field now says 200 while the frame has 6 bytes, so the number really carried must win.
  lying[2] = 200;
  carrier.Queue(TunnelPacket(lying));
  EXPECT_EQ(tunnel.ReceiveFrame(buffer, &length, sizeof buffer, 100), kOk);
  EXPECT_EQ(length, 6);
  // More than the capacity.
  carrier.Queue(TunnelPacket(Data(std::string(100, 'x'))));
  // The frame has 104 bytes, and the capacity of 16 cuts it instead of letting the copy run over
  // the buffer.
  EXPECT_EQ(tunnel.ReceiveFrame(buffer, &length, 16, 100), kOk);
  EXPECT_EQ(length, 16);

  // Through the TMP layer a short copy is a length mismatch.
  VandrelTMPInterface tmp(&tunnel, &notifier);
  carrier.Queue(TunnelPacket(lying));
  EXPECT_EQ(tmp.ReceiveMessage(), kNoValidResponse);
}

TEST(VandrelTransportTest, FramesTravelAsCommand184Packets) {
  cfp_test::FakeRadio radio(2);
  cfp_test::TunnelCarrier carrier(radio);
  RecordingNotifier notifier;
  VandrelTransport tunnel(&carrier, &notifier);
  VandrelTMPInterface tmp(&tunnel, &notifier);
  ASSERT_EQ(tmp.SendHardwareIdRequest(), kOk);
  uint32_t id = 0;
  ASSERT_EQ(tmp.ReadHardwareId(&id), kOk);
  EXPECT_EQ(id, 0x84000F05u);
  // Reading the answer sends nothing: after the full exchange the carrier has seen the request's
  // packet and no other.
  ASSERT_EQ(carrier.packets.size(), 1u);
  EXPECT_EQ(carrier.packets[0], TunnelPacket({16, 0, 4, 0}));
}

}  // namespace
