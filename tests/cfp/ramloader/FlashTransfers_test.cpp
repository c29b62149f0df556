// Image writes and dumps against a small NOR device kept in the test: it
// programs with NOR semantics (new = old AND data), erases only changed
// sectors under erase type 2 (OpenSSL's SHA-1), and answers DO_CRC_VERIFY
// with zlib's raw register.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "ScriptedTransport.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/BootImageInterface.h"
#include "cfp/ramloader/FlashImageView.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Frame;
using cfp_test::Packet;
using cfp_test::PayloadOf;
using cfp_test::ScriptedTransport;

// The map describes a chip up to 0x017FFFFF, but FakeNor backs only the first 1 MiB, so addresses
// used in these tests must stay below 0x01100000.
constexpr uint32_t kBase = 0x01000000u;

// 1 MiB of the 8 MB chip is enough for these tests.
class FakeNor {
 public:
  // Flash starts out erased, all 0xFF. The map is held by reference, so it may be loaded after
  // this constructor but has to outlive the device.
  explicit FakeNor(const MemoryMap& map) : map_(map), flash_(0x100000, 0xFF) {}

  // Carries out one request against flash_ and records it, so tests can check both the final bytes
  // and the route taken to them. The command byte is frame[2]; the payload fields are
  // little-endian words.
  std::vector<std::optional<Frame>> Answer(const Frame& frame) {
    const Frame p = PayloadOf(frame);
    switch (frame[2]) {
      case 238: {
        // The 20 digest bytes lie between the count and the type, at offsets 8 to 27, which puts
        // the type at 28.
        const uint32_t address = ReadLE32(p.data()), count = ReadLE32(p.data() + 4), type = ReadLE32(p.data() + 28);
        const uint32_t start = map_.AlignDownToSector(address), size = map_.GetSectorSize(address);
        bool doErase = true;
        if (type == 2) {
          uint8_t digest[20];
          // Hashes count bytes from the start of the sector, not the whole sector. For an image
          // that ends inside a sector, the bytes past its end do not affect the choice.
          SHA1(&flash_[start - kBase], count, digest);
          doErase = std::memcmp(digest, p.data() + 8, 20) != 0;
        }
        journal.push_back({address, doErase});
        // The erase covers the whole sector even when count is smaller.
        if (doErase) std::memset(&flash_[start - kBase], 0xFF, size);
        // The reply tells the host whether the sector was erased; a 0 lets it leave out the data
        // for that sector.
        return {Packet(222, {static_cast<uint8_t>(doErase)})};
      }
      case 253:
      case 254: {
        // A dropped packet is neither programmed nor recorded, as if it had never arrived.
        if (dropData > 0) {
          --dropData;
          return {std::nullopt};
        }
        const uint32_t address = ReadLE32(p.data()), trimmed = ReadLE32(p.data() + 4);
        // The first 8 payload bytes are address and trimmed count, so the rest is what was really
        // sent. Trimmed bytes are only noted, never written: they come out right only where flash
        // already holds 0xFF.
        dataPackets.push_back({address, static_cast<uint32_t>(p.size() - 8), trimmed});
        // Programming can clear bits but not set them, so writing over a sector that was not
        // erased leaves a mix of old and new.
        for (size_t i = 8; i < p.size(); ++i) flash_[address - kBase + i - 8] &= p[i];
        return {Packet(223, {})};
      }
      case 192:
        ++completes;
        return {Packet(6, {})};
      case 221: {
        const uint32_t address = ReadLE32(p.data()), count = ReadLE32(p.data() + 4);
        ++dumps;
        // Plain dump replies carry the bare bytes, with no length in front.
        return {Packet(205, Frame(flash_.begin() + (address - kBase), flash_.begin() + (address - kBase + count)))};
      }
      case 220: {
        const uint32_t start = ReadLE32(p.data()), length = ReadLE32(p.data() + 4), seed = ReadLE32(p.data() + 8);
        // zlib inverts the register on entry and on exit. Inverting the seed and the result
        // cancels both, so a seed of 0xFFFFFFFF goes in as crc32(0, ...) and the raw register
        // comes out.
        const uint32_t reg = ~static_cast<uint32_t>(crc32(~seed & 0xFFFFFFFFu, &flash_[start - kBase], length));
        return {Packet(204, {static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg >> 16),
                             static_cast<uint8_t>(reg >> 24)})};
      }
      default:
        return {Packet(21, {4})};
    }
  }

  // Direct access for setting up or checking contents without a request; nothing is recorded and
  // the address is not range checked.
  uint8_t* At(uint32_t address) { return &flash_[address - kBase]; }

  // The address is kept as the host sent it, and erased is false when the digest matched. The
  // defaulted comparison lets a test compare whole journals.
  struct Erase {
    uint32_t address;
    bool erased;
    bool operator==(const Erase&) const = default;
  };
  // sent + trimmed is the span of flash the packet stands for.
  struct Data {
    uint32_t address, sent, trimmed;
  };
  std::vector<Erase> journal;
  std::vector<Data> dataPackets;
  int completes = 0;
  int dumps = 0;
  // Number of coming data packets to ignore; each ignored one takes it down by one.
  int dropData = 0;

 private:
  const MemoryMap& map_;
  std::vector<uint8_t> flash_;
};

class FlashTransferTest : public testing::Test {
 protected:
  // device_ refers to map_, and endpoint_ points to map_, transport_ and notifier_, so the order
  // of the members below matters. The retry pause is zero to keep the tests with lost replies
  // quick.
  FlashTransferTest() : map_(nullptr), device_(map_) {
    FlashDescriptor descriptors[kMaxFlashDescriptors] = {};
    descriptors[0] = FlashDescriptor{kFlashNor, 0x88650089u, kBase, 0x017FFFFFu, 0};
    const cfp_test::Bytes table = cfp_test::Default8MBTable();
    EXPECT_EQ(map_.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, descriptors), kOk);
    endpoint_ = std::make_unique<BootImageInterface>(&map_, nullptr, &transport_, &notifier_);
    BootImageInterface::Waits waits;
    waits.retryPause = 0;
    endpoint_->SetWaits(waits);
    transport_.device = [this](const Frame& f) { return device_.Answer(f); };
  }

  // The standard fixes the output of mt19937, so a given seed yields the same bytes on every
  // platform and a failure can be repeated.
  static std::vector<uint8_t> Random(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
  }

  ScriptedTransport transport_;
  MemoryMap map_;
  FakeNor device_;
  cfp_test::RecordingNotifier notifier_;
  std::unique_ptr<BootImageInterface> endpoint_;
};

TEST_F(FlashTransferTest, SkipUnchangedWritesOnlyChangedSectors) {
  // Eight 8 KiB sectors and part of a 64 KiB one: the second already holds
  // its data, the last part is all erased bytes.
  std::vector<uint8_t> data = Random(0x6000 + 0x10000, 1);
  // Flash now matches the image from 0x2000 to 0x3FFF, so the digest for sector 1 agrees and the
  // device keeps that sector.
  std::memcpy(device_.At(kBase + 0x2000), data.data() + 0x2000, 0x2000);
  // The erased bytes run from 0xF000 to 0x15FFF: the last 4 KiB of the eighth small sector and all
  // of the image's part of the 64 KiB one. Flash there is still blank, so the large sector matches
  // as well.
  std::memset(data.data() + 0x6000 + 0x9000, 0xFF, 0x7000);  // trailing erased bytes
  FlashImageView image{data.data(), static_cast<uint32_t>(data.size()), {MemoryRegion(kBase, 0x16000)}, false};
  ASSERT_EQ(endpoint_->WriteImage(image, true, false), kOk);
  std::vector<FakeNor::Erase> expected;
  for (uint32_t sector = 0; sector < 8; ++sector) expected.push_back({kBase + 0x2000 * sector, sector != 1});
  // The 0x6000 image bytes in the large sector hash the same as blank flash, hence no erase.
  expected.push_back({kBase + 0x10000, false});
  EXPECT_EQ(device_.journal, expected);
  EXPECT_EQ(std::memcmp(device_.At(kBase), data.data(), data.size()), 0);
  for (const auto& packet : device_.dataPackets) {
    // Neither kept sector may get a data packet: not sector 1, and nothing from 0x10000 up.
    EXPECT_FALSE(packet.address >= kBase + 0x2000 && packet.address < kBase + 0x4000);
    EXPECT_LT(packet.address, kBase + 0x10000);
    EXPECT_LE(packet.sent + packet.trimmed, 16364u);
    // No packet crosses a sector.
    const uint32_t sector = map_.AlignDownToSector(packet.address);
    EXPECT_LE(packet.address + packet.sent + packet.trimmed, sector + map_.GetSectorSize(packet.address));
  }
  // One completion for the whole image, not one for each sector.
  EXPECT_EQ(device_.completes, 1);
  EXPECT_EQ(notifier_.progress.back().value, 100);
  EXPECT_EQ(notifier_.progress.front().stage, kStageEraseWrite);

  // The device's CRC register over the region equals the host's.
  uint32_t crc = 0;
  ASSERT_EQ(endpoint_->CrcVerify(MemoryRegion(kBase, 0x16000), 0xFFFFFFFFu, &crc), kOk);
  // crc32 returns the inverted register, so it is inverted back before it is compared with the
  // device's raw value.
  EXPECT_EQ(crc, ~static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
}

// Trailing 0xFF bytes are announced by count instead of being sent. Byte 5 is the last one that
// matters in the first sector, so 6 bytes are needed and 8 are sent; the other 8184 are trimmed.
// The second sector is all 0xFF and its packet carries no data.
TEST_F(FlashTransferTest, ErasedPacketsGoWithoutData) {
  std::vector<uint8_t> data(0x4000, 0xFF);
  data[5] = 0x12;
  FlashImageView image{data.data(), static_cast<uint32_t>(data.size()), {MemoryRegion(kBase, 0x4000)}, false};
  ASSERT_EQ(endpoint_->WriteImage(image, false, false), kOk);
  ASSERT_EQ(device_.dataPackets.size(), 2u);
  EXPECT_EQ(device_.dataPackets[0].sent, 8u);
  EXPECT_EQ(device_.dataPackets[0].trimmed, 0x2000u - 8);
  EXPECT_EQ(device_.dataPackets[1].sent, 0u);
  EXPECT_EQ(device_.dataPackets[1].trimmed, 0x2000u);
  // A region running past the data trims what is beyond it.
  device_.dataPackets.clear();
  std::vector<uint8_t> shortData(0x1000, 0x33);
  // The region is 0x2000 bytes long but the data only 0x1000, so the second half of the sector has
  // no source bytes and must stay erased.
  FlashImageView cut{shortData.data(), 0x1000, {MemoryRegion(kBase + 0x4000, 0x2000)}, false};
  ASSERT_EQ(endpoint_->WriteImage(cut, false, false), kOk);
  ASSERT_EQ(device_.dataPackets.size(), 1u);
  EXPECT_EQ(device_.dataPackets[0].sent, 0x1000u);
  EXPECT_EQ(device_.At(kBase + 0x4FFF)[0], 0x33);
  EXPECT_EQ(device_.At(kBase + 0x5000)[0], 0xFF);
}

// After a lost reply the endpoint goes back one sector, erases it again and writes on from there.
// With three sectors the erases run 0, 1, then 0, 1, 2.
TEST_F(FlashTransferTest, DroppedReplyRewritesThePreviousSector) {
  std::vector<uint8_t> data = Random(0x6000, 2);
  FlashImageView image{data.data(), static_cast<uint32_t>(data.size()), {MemoryRegion(kBase, 0x6000)}, false};
  // The first packet of the second sector goes unanswered once.
  int seen = 0;
  transport_.device = [&](const Frame& f) {
    // Reads the address from the raw frame, where the payload starts at offset 4. seen++ comes
    // last in the condition, so only packets for that address are counted and only the first is
    // lost.
    if (f[2] == 253 && ReadLE32(f.data() + 4) == kBase + 0x2000 && seen++ == 0) {
      return std::vector<std::optional<Frame>>{std::nullopt};
    }
    return device_.Answer(f);
  };
  ASSERT_EQ(endpoint_->WriteImage(image, false, false), kOk);
  EXPECT_EQ(std::memcmp(device_.At(kBase), data.data(), data.size()), 0);
  std::vector<uint32_t> erased;
  for (const auto& e : device_.journal) erased.push_back(e.address);
  EXPECT_EQ(erased, (std::vector<uint32_t>{kBase, kBase + 0x2000, kBase, kBase + 0x2000, kBase + 0x4000}));

  // Enough lost packets to outlast the retries, so the write ends in an error instead of starting
  // over without end.
  device_.dropData = 1000;
  EXPECT_EQ(endpoint_->WriteImage(image, false, false), kNoValidResponse);
  EXPECT_EQ(notifier_.Logged(kLogError).back(), "FLASH_DATA failed");
}

// With the last argument true no erase is requested, and the bytes land on what is there: 0x0F AND
// 0x3C gives 0x0C. The data goes out under command 254 instead of 253.
TEST_F(FlashTransferTest, PreErasedWriteAndsOverOldBytes) {
  std::memset(device_.At(kBase), 0x0F, 0x2000);
  std::vector<uint8_t> data(0x2000, 0x3C);
  FlashImageView image{data.data(), 0x2000, {MemoryRegion(kBase, 0x2000)}, false};
  ASSERT_EQ(endpoint_->WriteImage(image, false, true), kOk);
  EXPECT_TRUE(device_.journal.empty());
  EXPECT_EQ(device_.At(kBase)[100], 0x0C);
  EXPECT_EQ(notifier_.progress.front().stage, kStageErase);
  for (const Frame& f : transport_.sent)
    EXPECT_NE(f[2], 253);
  uint32_t crc = 0;
  // CrcVerify returns kOk although flash differs from the image. It only fetches the device's
  // register; comparing it is left to the caller.
  ASSERT_EQ(endpoint_->CrcVerify(MemoryRegion(kBase, 0x2000), 0xFFFFFFFFu, &crc), kOk);
  EXPECT_NE(crc, ~static_cast<uint32_t>(crc32(0, data.data(), 0x2000)));
}

TEST_F(FlashTransferTest, PlainAndSectorDumps) {
  std::vector<uint8_t> contents = Random(0x8000, 3);
  std::memcpy(device_.At(kBase), contents.data(), contents.size());
  std::vector<uint8_t> buffer(0x8000);
  FlashImageView image{buffer.data(), 0x8000, {MemoryRegion(kBase, 0x8000)}, false};
  ASSERT_EQ(endpoint_->DumpImage(image), kOk);
  EXPECT_EQ(buffer, contents);

  // Sector 0 and 2 carry the mark; 1 and 3 cost one chunk each.
  WriteLE32(device_.At(kBase), 0xDA7ABA5Eu);
  WriteLE32(device_.At(kBase + 0x4000), 0xDA7ABA5Eu);
  device_.dumps = 0;
  std::fill(buffer.begin(), buffer.end(), 0);
  FlashImageView fs{buffer.data(), 0x8000, {MemoryRegion(kBase, 0x8000)}, false};
  ASSERT_EQ(endpoint_->DumpSectors(fs), kOk);
  // The two marked sectors need no more requests than the others here, so this count alone does
  // not show the mark at work; the large-sector test does.
  EXPECT_EQ(device_.dumps, 4);  // 8 KiB sectors fit one chunk each
  EXPECT_EQ(fs.length, 0x8000u);

  // 0x3000 bytes hold the first 8 KiB sector but not a second one, so the dump has to fail instead
  // of writing past the buffer.
  FlashImageView tooSmall{buffer.data(), 0x3000, {MemoryRegion(kBase, 0x8000)}, false};
  EXPECT_EQ(endpoint_->DumpSectors(tooSmall), kFailed);
  FlashImageView empty{nullptr, 0, {MemoryRegion(kBase, 0x8000)}, false};
  EXPECT_EQ(endpoint_->DumpImage(empty), kBadArgument);
  // A default-constructed region is refused even though the buffer is usable.
  FlashImageView invalid{buffer.data(), 0x8000, {MemoryRegion()}, false};
  EXPECT_EQ(endpoint_->DumpImage(invalid), kBadArgument);
}

// The region spans two 64 KiB sectors and only the first is marked. The second is blank, so its
// first word is not the mark and reading stops after one chunk.
TEST_F(FlashTransferTest, SectorDumpOfLargeSectorReadsOnlyWhenMarked) {
  std::vector<uint8_t> buffer(0x20000);
  FlashImageView fs{buffer.data(), static_cast<uint32_t>(buffer.size()), {MemoryRegion(kBase + 0x10000, 0x20000)}, false};
  WriteLE32(device_.At(kBase + 0x10000), 0xDA7ABA5Eu);
  ASSERT_EQ(endpoint_->DumpSectors(fs), kOk);
  // A whole 64 KiB sector in 16364-byte chunks (5), then one chunk.
  EXPECT_EQ(device_.dumps, 6);
  // The length becomes the number of bytes read, 81900, instead of the 0x20000 passed in. The
  // single chunk of the unmarked sector is counted too.
  EXPECT_EQ(fs.length, 0x10000u + 16364u);
}

}  // namespace

namespace {

// A NAND map: 128 KiB blocks, 2048-byte pages, 64 blocks.
TEST(FlashTransferNand, BlockAddressedImagesAreNeverPreErased) {
  using namespace QOR_CFP;
  // The fixture is tied to the NOR map, so this test builds its own map, transport and endpoint,
  // with the device as a lambda that only records.
  MemoryMap map(nullptr);
  FlashDescriptor descriptors[kMaxFlashDescriptors] = {};
  // For NAND the third and fourth values are the block size and the last block number, 63, where
  // the NOR descriptors have start and end addresses.
  descriptors[0] = FlashDescriptor{kFlashNandExplicit, 0xDC, 0x20000, 63, 2048};
  ASSERT_TRUE(map.SetFlashInfo(descriptors));
  ScriptedTransport transport;
  cfp_test::RecordingNotifier notifier;
  BootImageInterface endpoint(&map, nullptr, &transport, &notifier);
  std::vector<uint32_t> erasedBlocks;
  std::vector<std::pair<uint32_t, uint32_t>> data;  // block, bytes sent
  // The return type is spelled out because it cannot be deduced from the braced lists returned
  // below.
  transport.device = [&](const Frame& f) -> std::vector<std::optional<Frame>> {
    const Frame p = PayloadOf(f);
    if (f[2] == 238) {
      erasedBlocks.push_back(ReadLE32(p.data()));
      return {Packet(222, {1})};
    }
    if (f[2] == 253 || f[2] == 254) {
      // Accepts 254 only to report it: a pre-erased write must not be used for a block-addressed
      // image.
      EXPECT_EQ(f[2], 253);
      data.push_back({ReadLE32(p.data()), static_cast<uint32_t>(p.size() - 8)});
      return {Packet(223, {})};
    }
    if (f[2] == 192) return {Packet(6, {})};
    return {Packet(21, {4})};
  };
  std::vector<uint8_t> bytes(0x30000, 0x5A);
  // The region counts in blocks, so this is blocks 4 and 5, 0x40000 bytes, while the data fills
  // only 0x30000.
  FlashImageView image{bytes.data(), static_cast<uint32_t>(bytes.size()), {MemoryRegion(4, 2, true)}, true};
  // Asks for a pre-erased write, the last argument, which the endpoint must set aside here: both
  // blocks are still erased one by one.
  ASSERT_EQ(endpoint.WriteImage(image, false, true), kOk);
  EXPECT_EQ(erasedBlocks, (std::vector<uint32_t>{4, 5}));
  uint64_t sent = 0;
  for (auto [block, count] : data) {
    // The address field of a data packet holds the block number, not a byte address.
    EXPECT_TRUE(block == 4 || block == 5);
    sent += count;
  }
  EXPECT_EQ(sent, 0x30000u);  // the image holds 1.5 blocks of the 2-block region
  // The NOR write with the same argument begins with kStageErase; this one begins with the stage
  // of an ordinary write.
  EXPECT_EQ(notifier.progress.front().stage, kStageEraseWrite);
}

}  // namespace
