// The encrypted dump against a device kept in the test. The endpoint never
// looks into the dump bytes, so this device sends them in the clear.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScriptedTransport.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/EncryptedDumpSink.h"
#include "cfp/ramloader/FlashImageView.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Frame;
using cfp_test::Packet;
using cfp_test::PayloadOf;
using cfp_test::ScriptedTransport;

// Addresses in requests start here, and the device subtracts it to index flash_, so 0x01004000
// reads flash_[0x4000].
constexpr uint32_t kBase = 0x01000000u;

// Puts a little-endian 32-bit count before the bytes, the layout the start, data and key replies
// share. An empty input gives four zero bytes, and the copy is skipped because data() of an empty
// vector may be null.
Frame LengthPrefixed(const Frame& bytes) {
  Frame out(4 + bytes.size());
  WriteLE32(out.data(), static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

// Keeps the two streams apart so that a test can compare each with what the device sent. Both
// append methods return 0, so a failing sink is not tried here.
class Sink : public EncryptedDumpSink {
 public:
  // Drops both streams, since a rerun sends the dump from its first byte again; the count shows
  // how many passes were started.
  void Reset() override {
    dump.clear();
    key.clear();
    ++resets;
  }
  int AppendDump(const void* bytes, uint32_t count) override {
    dump.insert(dump.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    return 0;
  }
  int AppendKey(const void* bytes, uint32_t count) override {
    key.insert(key.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    return 0;
  }
  Frame dump, key;
  int resets = 0;
};

class EncryptedDumpTest : public testing::Test {
 protected:
  // endpoint_ gets pointers to map_, transport_ and notifier_, so those are declared before it and
  // outlive it.
  EncryptedDumpTest() : map_(nullptr), flash_(0x20000) {
    FlashDescriptor descriptors[kMaxFlashDescriptors] = {};
    descriptors[0] = FlashDescriptor{kFlashNor, 0x88650089u, kBase, 0x017FFFFFu, 0};
    const cfp_test::Bytes table = cfp_test::Default8MBTable();
    EXPECT_EQ(map_.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, descriptors), kOk);
    // i * 7 alone repeats every 256 bytes. Adding i >> 9 shifts each 512-byte block by its own
    // number, 0 to 255 over the 128 KiB, so a chunk put in the wrong place shows up in the
    // comparison.
    for (size_t i = 0; i < flash_.size(); ++i) flash_[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    endpoint_ = std::make_unique<BootImageInterface>(&map_, nullptr, &transport_, &notifier_);
    BootImageInterface::Waits waits;
    waits.retryPause = 0;
    endpoint_->SetWaits(waits);
    transport_.device = [this](const Frame& f) { return Answer(f); };
  }

  // Picks the reply by the command byte at frame[2]. The public fields below bend single replies,
  // so a test sets them before it calls Dump.
  std::vector<std::optional<Frame>> Answer(const Frame& frame) {
    const Frame p = PayloadOf(frame);
    switch (frame[2]) {
      case 228:
        plain_.clear();
        return {Packet(232, LengthPrefixed({'E', 'D', 'M', 'P'}))};
      case 229: {
        const uint32_t address = ReadLE32(p.data()), count = ReadLE32(p.data() + 4);
        // Recorded before the request can be refused, so chunks lists failed sizes too.
        chunks.push_back(count);
        if (count > overflowAbove) return {Packet(17, {})};
        if (failWith != 0) return {Packet(failWith, Frame{5, 0, 0, 0})};
        plain_.insert(plain_.end(), flash_.begin() + (address - kBase), flash_.begin() + (address - kBase + count));
        Frame reply = LengthPrefixed(Frame(flash_.begin() + (address - kBase), flash_.begin() + (address - kBase + count)));
        // Overwrites only the announced length; the data behind it keeps its real size.
        if (lengthField != 0) WriteLE32(reply.data(), lengthField);
        return {Packet(233, reply)};
      }
      case 230:
        return {Packet(234, Frame(4, 0))};
      case 235: {
        if (keyNever) return {};
        // The empty entries come ahead of the key, so the endpoint has to go on waiting after
        // reads that bring nothing.
        std::vector<std::optional<Frame>> replies(keyLate, std::nullopt);
        replies.push_back(Packet(236, LengthPrefixed(Frame(key_, key_ + 16))));
        return replies;
      }
      default:
        return {Packet(21, {4})};
    }
  }

  ScriptedTransport transport_;
  MemoryMap map_;
  Frame flash_;
  Frame plain_;
  const uint8_t key_[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  cfp_test::RecordingNotifier notifier_;
  std::unique_ptr<BootImageInterface> endpoint_;
  std::vector<uint32_t> chunks;
  // The comparison is strict and no 32-bit count exceeds this default, so overflow is off until a
  // test lowers it.
  uint32_t overflowAbove = 0xFFFFFFFFu;
  uint8_t failWith = 0;
  // Zero leaves the true length in place.
  uint32_t lengthField = 0;
  int keyLate = 0;
  bool keyNever = false;
};

TEST_F(EncryptedDumpTest, DumpStreamHoldsTheFlashBytes) {
  FlashImageView image{nullptr, 0x20000, {MemoryRegion(kBase, 0x20000)}, false};
  Sink sink;
  keyLate = 3;
  ASSERT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kOk);
  EXPECT_EQ(Frame(sink.dump.begin(), sink.dump.begin() + 4), (Frame{'E', 'D', 'M', 'P'}));
  // The four header bytes reach the sink without their length prefix, and the flash bytes follow
  // directly.
  EXPECT_EQ(Frame(sink.dump.begin() + 4, sink.dump.end()), flash_);
  EXPECT_EQ(sink.key, Frame(key_, key_ + 16));
  // 16364-byte payloads give 16288-byte chunks.
  EXPECT_EQ(chunks.front(), 16288u);
  // 131072 bytes make eight full chunks, 130304 bytes, and a last one of 768.
  EXPECT_EQ(chunks.back(), 0x20000u % 16288u);
}

// The first request, 16288 bytes, is above 8192 and is refused. The endpoint then starts over with
// 4096-byte chunks, eight of them for 0x8000 bytes, and resets the sink once for each pass.
TEST_F(EncryptedDumpTest, OverflowRerunsWithSmallChunks) {
  FlashImageView image{nullptr, 0x8000, {MemoryRegion(kBase, 0x8000)}, false};
  Sink sink;
  overflowAbove = 8192;
  ASSERT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kOk);
  EXPECT_EQ(sink.resets, 2);
  EXPECT_EQ(chunks, (std::vector<uint32_t>{16288, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}));
  EXPECT_EQ(Frame(sink.dump.begin() + 4, sink.dump.end()), Frame(flash_.begin(), flash_.begin() + 0x8000));
}

// One endpoint serves all the cases in turn, so a failed dump must not spoil the next one.
TEST_F(EncryptedDumpTest, Failures) {
  FlashImageView image{nullptr, 0x4000, {MemoryRegion(kBase, 0x4000)}, false};
  struct Case {
    uint8_t failWith;
    uint32_t lengthField;
    int result;
    std::string text;
  };
  // A 16364-byte payload less the 4-byte length leaves 16360 bytes, so 16361 is the smallest
  // length that cannot fit.
  const std::vector<Case> cases = {
      {231, 0, 14, "CRYPTED_FLASH_DUMP failed with CDUMP_ERROR_CODE 5."},
      {206, 0, 4, "The flash region specified is out of range.  Check Address and length"},
      {207, 0, 4, "Failure: Address or length specified is not a multiple of a DWORD"},
      {0, 16361, 14, "Length field of CRYPTED_FLASH_DUMP_RESPONSE is too big."},
      {0, 20000, 14, "Length field of CRYPTED_FLASH_DUMP_RESPONSE is too big."},
  };
  for (const Case& c : cases) {
    failWith = c.failWith;
    lengthField = c.lengthField;
    // The last two cases expect the same text, so without this the line logged by the fourth would
    // satisfy the fifth.
    notifier_.Clear();
    Sink sink;
    EXPECT_EQ(endpoint_->Dump(image, true, false, 0, &sink), c.result) << c.text;
    bool found = false;
    for (const auto& line : notifier_.logs) found |= line.text == c.text;
    EXPECT_TRUE(found) << c.text;
  }
  // The device still has the bad length of the last case set, yet the null sink decides the
  // result.
  EXPECT_EQ(endpoint_->Dump(image, true, false, 0, nullptr), kBadArgument);
}

// The data arrives in full but the key request gets no reply. Unlike an overflow this starts no
// second pass, hence the single reset, and the dump counts as failed although its bytes were
// delivered.
TEST_F(EncryptedDumpTest, NoKeyIsAFailure) {
  FlashImageView image{nullptr, 0x2000, {MemoryRegion(kBase, 0x2000)}, false};
  Sink sink;
  keyNever = true;
  EXPECT_EQ(endpoint_->Dump(image, true, false, 0, &sink), kTimeout);
  EXPECT_TRUE(sink.key.empty());
  EXPECT_EQ(sink.resets, 1);
  EXPECT_EQ(notifier_.Logged(kLogError).back(), "No CRYPTED_DUMP_GETKEY_RESPONSE received; the dump has no key.");
  size_t waits = 0;
  for (const auto& line : notifier_.Logged(kLogDetail)) waits += line == "Waiting for CRYPTED_DUMP_GETKEY_RESPONSE";
  // Pins how often the endpoint waits before it gives up; the three empty reads of the first test
  // stay well within that.
  EXPECT_EQ(waits, 76u);
}

}  // namespace
