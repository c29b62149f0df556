// The RAM loader's flash store and its answers to host frames, with zlib's
// CRC-32 and OpenSSL's SHA-1 as oracles.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"

namespace {

using devsim::FlashGeometry;
using devsim::FlashJournalEntry;
using devsim::FlashStore;
using devsim::MakeRamLoaderFrame;
using devsim::RamLoaderDevice;
using Bytes = std::vector<uint8_t>;

// Base address of a default FlashGeometry. The NOR tests below write addresses as offsets from it,
// so it has to change together with that default.
constexpr uint32_t kBase = 0x01000000u;

// Gives each test a directory of its own and removes it with everything inside when the object
// goes. Whatever keeps files open there must be declared after it, so that it is destroyed first.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/ramloader-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A small NAND chip at address 0: 16 blocks of 0x20000 bytes make 2 MiB, with 64 pages of 2048
// bytes to a block. The kind decides what erased cells read as; the first test expects 0xFF for
// kind 1 and 0x00 for kind 2.
FlashGeometry Nand(int kind) {
  FlashGeometry g;
  g.nand = true;
  g.base = 0;
  g.blockCount = 16;
  g.blockSize = 0x20000;
  g.pageSize = 2048;
  g.spareBytes = 64;
  g.kind = kind;
  return g;
}

// Appends the value low byte first, so 0x01002000 becomes 00 20 00 01.
void PutWord(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Inverse of PutWord; p must have four readable bytes. Each byte is widened to unsigned before its
// shift, since a promoted int would overflow into the sign bit for a top byte of 0x80 or more.
uint32_t Word(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Takes the low byte of each generator draw. The fixed seed gives the same bytes on every run, so
// a failure can be repeated.
Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

TEST(FlashStoreTest, ErasedValuesProgrammingAndErase) {
  struct Case {
    FlashGeometry geometry;
    uint8_t erased;
  };
  // The same steps run on NOR and on both NAND kinds, each in a fresh folder so that no flash
  // contents carry over.
  for (const Case& c : {Case{FlashGeometry{}, 0xFF}, Case{Nand(1), 0xFF}, Case{Nand(2), 0x00}}) {
    TempFolder folder;
    auto store = FlashStore::Open(folder.Path(), c.geometry, nullptr);
    ASSERT_TRUE(store);
    const uint32_t base = c.geometry.base;
    Bytes bytes(16);
    ASSERT_TRUE(store->Read(base + 0x30000, 16, bytes.data()));
    EXPECT_EQ(bytes, Bytes(16, c.erased));
    // Programming can only clear bits, so the second write leaves the AND of both: F0&CC=C0,
    // 0F&CC=0C, AA&0F=0A, 55&FF=55. Starting at 0x30001 leaves a byte on either side to show that
    // neighbours stay untouched.
    const Bytes first{0xF0, 0x0F, 0xAA, 0x55}, second{0xCC, 0xCC, 0x0F, 0xFF};
    ASSERT_TRUE(store->Program(base + 0x30001, first.data(), 4));
    ASSERT_TRUE(store->Program(base + 0x30001, second.data(), 4));
    ASSERT_TRUE(store->Read(base + 0x30000, 6, bytes.data()));
    // Unprogrammed bytes of a programmed page read 0xFF on every kind.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0xFF, 0xC0, 0x0C, 0x0A, 0x55, 0xFF}));
    // The page after the programmed one was never written, so it still reads the kind's erased
    // value, which is 0x00 for kind 2 and not the 0xFF seen inside the programmed page.
    if (c.geometry.nand) {
      ASSERT_TRUE(store->Read(base + 0x30000 + 2048, 16, bytes.data()));
      EXPECT_EQ(bytes, Bytes(16, c.erased));
    }
    EXPECT_FALSE(store->IsErased(base, c.geometry.Size()));
    uint32_t start = 0, size = 0;
    ASSERT_TRUE(store->UnitOf(base + 0x30001, &start, &size));
    // An erase must name the exact start of a unit; an address inside it is refused and not
    // rounded down.
    EXPECT_FALSE(store->EraseUnit(start + 2));
    ASSERT_TRUE(store->EraseUnit(start));
    // Only one unit was ever programmed, so erasing it makes the whole flash count as erased
    // again.
    EXPECT_TRUE(store->IsErased(base, c.geometry.Size()));
    if (c.geometry.nand) {
      Bytes spare(64);
      ASSERT_TRUE(store->ReadSpare(base + 0x30000, spare.data()));
      EXPECT_EQ(spare, Bytes(64, c.erased));
    }
  }
}

// A write that begins and ends inside pages and covers whole ones between:
// every touched page's check bytes hold the CRC of what the page reads
// afterwards (old bytes ANDed in), untouched pages keep erased ones.
TEST(FlashStoreTest, ProgramWritesCheckBytesOfEveryTouchedPage) {
  TempFolder folder;
  auto store = FlashStore::Open(folder.Path(), Nand(1), nullptr);
  ASSERT_TRUE(store);
  constexpr uint32_t kPage = 2048;
  // The first write fills pages 1 to 3. The second runs from 3048 for 4196 bytes and ends before
  // 7244, so it covers the tail of page 1, all of page 2 and the first 1100 bytes of page 3.
  const Bytes earlier = Random(3 * kPage, 5), later = Random(2 * kPage + 100, 6);
  ASSERT_TRUE(store->Program(kPage, earlier.data(), static_cast<uint32_t>(earlier.size())));
  ASSERT_TRUE(store->Program(kPage + 1000, later.data(), static_cast<uint32_t>(later.size())));
  for (uint32_t page = 0; page < 6; ++page) {
    Bytes content(kPage), spare(64);
    ASSERT_TRUE(store->Read(page * kPage, kPage, content.data()));
    ASSERT_TRUE(store->ReadSpare(page * kPage, spare.data()));
    Bytes expected(64, 0xFF);
    // The check bytes sit at spare offsets 2 to 5, low byte first. The CRC is taken over what the
    // page reads after both writes, so one left from the first write, or computed from the
    // incoming data alone, would not match.
    if (page >= 1 && page <= 3) {
      const uint32_t crc = static_cast<uint32_t>(crc32(0, content.data(), kPage));
      for (int i = 0; i < 4; ++i) expected[2 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    EXPECT_EQ(spare, expected) << "page " << page;
  }
  Bytes both(later.size());
  ASSERT_TRUE(store->Read(kPage + 1000, static_cast<uint32_t>(both.size()), both.data()));
  for (size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i], earlier[1000 + i] & later[i]) << i;
}

TEST(FlashStoreTest, NorSectorMapAndBounds) {
  TempFolder folder;
  auto store = FlashStore::Open(folder.Path(), FlashGeometry{}, nullptr);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Geometry().Size(), 0x800000u);
  uint32_t start = 0, size = 0;
  // Sector sizes differ along the chip: offset 0x3FFF lies in a 0x2000 sector starting at 0x2000,
  // while 0x12345 lies in a 0x10000 sector starting at 0x10000.
  ASSERT_TRUE(store->UnitOf(kBase + 0x3FFF, &start, &size));
  EXPECT_EQ(start, kBase + 0x2000);
  EXPECT_EQ(size, 0x2000u);
  ASSERT_TRUE(store->UnitOf(kBase + 0x12345, &start, &size));
  EXPECT_EQ(start, kBase + 0x10000);
  EXPECT_EQ(size, 0x10000u);
  ASSERT_TRUE(store->UnitOf(kBase + 0x7FFFFF, &start, &size));
  EXPECT_EQ(start, kBase + 0x7F0000);
  EXPECT_FALSE(store->UnitOf(kBase + 0x800000, &start, &size));
  EXPECT_FALSE(store->UnitOf(kBase - 1, &start, &size));
  // The range starts on the last valid byte and is one byte too long, so checking only its start
  // would let it through.
  EXPECT_FALSE(store->Contains(kBase + 0x7FFFFF, 2));
  uint8_t byte = 0;
  EXPECT_FALSE(store->Read(kBase + 0x800000, 1, &byte));
  // Writing the last sector keeps the file sparse.
  const Bytes data = Random(0x100, 3);
  ASSERT_TRUE(store->Program(kBase + 0x7FFF00, data.data(), 0x100));
  struct stat st {};
  ASSERT_EQ(::stat((folder.Path() / "flash.bin").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes really allocated. The limit of 1 MiB is far below the 8
  // MiB the flash spans.
  EXPECT_LT(st.st_blocks * 512, 0x100000);
}

TEST(FlashStoreTest, GeometryTextRoundTripsAndBadLinesAreRefused) {
  for (const FlashGeometry& g : {FlashGeometry{}, Nand(2)}) {
    FlashGeometry back;
    std::string error;
    ASSERT_TRUE(devsim::ParseFlashGeometry(devsim::FormatFlashGeometry(g), &back, &error)) << error;
    EXPECT_EQ(devsim::FormatFlashGeometry(back), devsim::FormatFlashGeometry(g));
    EXPECT_EQ(back.Size(), g.Size());
  }
  FlashGeometry g;
  std::string error;
  // Among these, two sectors of 0x1000 at 0xFFFFF000 would end at 0x100001000, beyond 32 bits, and
  // a block of 0x20000 bytes is not a whole number of 3000-byte pages.
  for (const char* bad : {"", "nor 0x1000", "nor 0x1000 0x100", "nand 0 16 0x20000 2048 64 3",
                          "nor 0xFFFFF000 2x0x1000", "disk 0 1", "nand 0 16 0x20000 3000 64 1"}) {
    EXPECT_FALSE(devsim::ParseFlashGeometry(bad, &g, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

class RamLoaderDeviceTest : public testing::Test {
 protected:
  RamLoaderDeviceTest()
      : store_(FlashStore::Open(folder_.Path(), FlashGeometry{}, nullptr)), device_(*store_, Setup(folder_.Path())) {}

  // Static because it runs in the initializer list while device_ is still being built. The folder
  // is the store's own, which is also where the tests read the journal.
  static devsim::RamLoaderSetup Setup(const std::filesystem::path& folder) {
    devsim::RamLoaderSetup setup;
    setup.folder = folder;
    return setup;
  }

  // The reply's code and payload; code -1 for no reply.
  std::pair<int, Bytes> Ask(uint8_t command, const Bytes& payload, uint8_t sub = 0) {
    auto reply = device_.Answer(MakeRamLoaderFrame(command, sub, payload));
    if (!reply) return {-1, {}};
    const Bytes& r = *reply;
    EXPECT_GE(r.size(), 8u);
    // A reply is a 16-bit total length, low byte first, then the code, one more byte, the payload
    // and a CRC-32 over all that precedes it. That makes 8 bytes the smallest frame. These are
    // EXPECTs because ASSERT needs a function returning void.
    EXPECT_EQ(size_t{r[0]} | size_t{r[1]} << 8, r.size());
    EXPECT_EQ(Word(&r[r.size() - 4]), static_cast<uint32_t>(crc32(0, r.data(), static_cast<uInt>(r.size() - 4))));
    return {r[2], Bytes(r.begin() + 4, r.end() - 4)};
  }

  // Builds the 32-byte erase payload: address, count, 20 digest bytes and type. Only type 2
  // carries a SHA-1, taken over data; for other types the digest stays zero.
  std::pair<int, Bytes> Erase(uint32_t address, uint32_t count, uint32_t type, const Bytes& data = {}) {
    Bytes p;
    PutWord(p, address);
    PutWord(p, count);
    uint8_t digest[20] = {};
    if (type == 2) SHA1(data.data(), data.size(), digest);
    p.insert(p.end(), digest, digest + 20);
    PutWord(p, type);
    return Ask(238, p);
  }

  // The second word counts bytes cut from the end of data; they still belong to the range being
  // written.
  std::pair<int, Bytes> Write(uint32_t address, const Bytes& data, uint32_t trimmed = 0) {
    Bytes p;
    PutWord(p, address);
    PutWord(p, trimmed);
    p.insert(p.end(), data.begin(), data.end());
    return Ask(254, p);
  }

  // Sends the words as payload, padded with zeros up to size. A smaller size never shortens it.
  std::pair<int, Bytes> Words(uint8_t command, std::initializer_list<uint32_t> words, size_t size = 0) {
    Bytes p;
    for (uint32_t w : words) PutWord(p, w);
    p.resize(std::max(p.size(), size));
    return Ask(command, p);
  }

  // The order matters: the store opens inside the folder and the device refers to the store.
  // Destruction runs in reverse, so the folder is removed last.
  TempFolder folder_;
  std::unique_ptr<FlashStore> store_;
  RamLoaderDevice device_;
};

TEST_F(RamLoaderDeviceTest, HandshakeMetricsAndFlashDescription) {
  EXPECT_EQ(Ask(176, Bytes(8, 0)).first, 208);
  const auto metrics = Ask(216, {});
  EXPECT_EQ(metrics.first, 200);
  EXPECT_EQ(metrics.second, Bytes(128, 0));
  const auto id = Ask(177, {});
  EXPECT_EQ(id.first, 200);
  ASSERT_EQ(id.second.size(), 12u);
  EXPECT_EQ(Word(&id.second[0]), 0x88650089u);
  EXPECT_EQ(Word(&id.second[4]), kBase);
  // The end address is inclusive: the last byte of the flash, not the one after it.
  EXPECT_EQ(Word(&id.second[8]), kBase + 0x7FFFFF);
  const auto regions = Ask(180, {});
  EXPECT_EQ(regions.first, 210);
  ASSERT_EQ(regions.second.size(), 16u);  // one NOR record
  EXPECT_EQ(Word(&regions.second[0]), 0u);
  EXPECT_EQ(Word(&regions.second[4]), 0x88650089u);
  EXPECT_EQ(Word(&regions.second[12]), kBase + 0x7FFFFF);
}

TEST_F(RamLoaderDeviceTest, EraseTypeTwoErasesOnlyChangedSectors) {
  const Bytes data = Random(0x2000, 1);
  ASSERT_EQ(Erase(kBase + 0x2000, 0x2000, 0).first, 222);
  ASSERT_EQ(Write(kBase + 0x2000, data).first, 223);
  // Unchanged: kept, first byte 0.
  auto reply = Erase(kBase + 0x2000, 0x2000, 2, data);
  EXPECT_EQ(reply, (std::pair<int, Bytes>{222, {0}}));
  Bytes back(0x2000);
  store_->Read(kBase + 0x2000, 0x2000, back.data());
  EXPECT_EQ(back, data);
  // A digest over fewer bytes than were written differs: erased.
  reply = Erase(kBase + 0x2000, 0x1000, 2, Bytes(data.begin(), data.begin() + 0x1000 - 1));
  EXPECT_EQ(reply, (std::pair<int, Bytes>{222, {1}}));
  EXPECT_TRUE(store_->IsErased(kBase + 0x2000, 0x2000));
  // The last field is true for the erases that were carried out and false for the write and for
  // the erase skipped because the digest matched. The final entry records the requested 0x1000
  // bytes although the whole 0x2000 sector was erased.
  const std::vector<FlashJournalEntry> expected{
      {238, kBase + 0x2000, 0x2000, true}, {254, kBase + 0x2000, 0x2000, false},
      {238, kBase + 0x2000, 0x2000, false}, {238, kBase + 0x2000, 0x1000, true}};
  EXPECT_EQ(devsim::ReadFlashJournal(folder_.Path()), expected);
}

TEST_F(RamLoaderDeviceTest, WritesAndRangeErrors) {
  // Trimmed bytes stand for erased ones and are left alone.
  ASSERT_EQ(Write(kBase + 0x100, {0x12, 0x34}, 6).first, 223);
  ASSERT_EQ(Write(kBase + 0x100, {0xF0, 0xF0}).first, 223);  // AND-ed
  // The dump starts two bytes before the data, so the written pair shows at index 2: 12&F0=10 and
  // 34&F0=30. The six trimmed bytes after it still read 0xFF.
  const auto dump = Words(221, {kBase + 0xFE, 12});
  EXPECT_EQ(dump.first, 205);
  EXPECT_EQ(dump.second, (Bytes{0xFF, 0xFF, 0x10, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  struct Case {
    std::pair<int, Bytes> reply;
    int code;
  };
  const Case cases[] = {
      {Erase(kBase + 0x800000, 0x2000, 1), 206},         // outside
      {Erase(kBase + 0x2000, 0x2001, 1), 206},           // more than the sector
      {Erase(kBase + 0x2100, 0x100, 1), 207},            // not a sector start
      {Write(kBase + 0x7FFFFE, {1, 2}, 1), 206},         // trimmed bytes past the end
      {Write(kBase + 0x101, {1, 2}), 207},               // odd address
      {Words(221, {kBase + 0x7FFFF0, 0x11}), 206},       // dump past the end
      {Words(221, {kBase, 16373}), 17},                  // more than one reply
      {Words(220, {kBase + 2, 8, 0}, 32), 207},          // CRC of a misaligned start
      {Words(220, {kBase + 0x7FFFF0, 0x20, 0}, 32), 206},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].reply.first, cases[i].code) << i;
  // The largest dump that still fits: with the 8 framing bytes the reply is 16380 bytes long.
  EXPECT_EQ(Words(221, {kBase, 16372}).second.size(), 16372u);
}

TEST_F(RamLoaderDeviceTest, CrcVerifyGivesTheSeededRawRegister) {
  const Bytes data = Random(0x12000, 5);
  for (uint32_t at = 0; at < data.size(); at += 0x2000)
    ASSERT_EQ(Write(kBase + at, Bytes(data.begin() + at, data.begin() + at + 0x2000)).first, 223);
  const uint32_t seed = 0x12345678u;
  const auto reply = Words(220, {kBase, 0x12000, seed}, 32);
  ASSERT_EQ(reply.first, 204);
  // zlib inverts the register on the way in and again on the way out, while the device does
  // neither. Passing ~seed (0xEDCBA987) and inverting the result cancels both.
  const uint32_t expected = ~static_cast<uint32_t>(crc32(~seed, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(Word(reply.second.data()), expected);
  // Chaining: the register of the first half seeds the second.
  const uint32_t half = Word(Words(220, {kBase, 0x9000, 0xFFFFFFFFu}, 32).second.data());
  EXPECT_EQ(Word(Words(220, {kBase + 0x9000, 0x9000, half}, 32).second.data()),
            Word(Words(220, {kBase, 0x12000, 0xFFFFFFFFu}, 32).second.data()));
}

TEST_F(RamLoaderDeviceTest, RefusalsAndExit) {
  // A refused command is answered with code 21 and a reason in the first payload byte.
  for (uint8_t command : {uint8_t{0}, uint8_t{100}, uint8_t{250}}) {
    const auto reply = Ask(command, {});
    EXPECT_EQ(reply.first, 21);
    ASSERT_FALSE(reply.second.empty());
    EXPECT_NE(reply.second[0], 4);
  }
  // Payloads short of their fields, and a frame with a bad CRC.
  EXPECT_EQ(Ask(238, Bytes(31, 0)).first, 21);
  EXPECT_EQ(Ask(221, Bytes(7, 0)).first, 21);
  Bytes frame = MakeRamLoaderFrame(176, 0, Bytes(8, 0));
  frame.back() ^= 1;
  auto bad = device_.Answer(frame);
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)[2], 21);

  // The exit command gets no reply, hence -1. Between the two exits there is just one write, and
  // it turns the resulting mode from Bootrom to Os.
  EXPECT_EQ(Ask(239, {}, 128).first, -1);
  EXPECT_EQ(device_.ExitMode(), devsim::DeviceMode::Bootrom);
  ASSERT_EQ(Write(kBase + 0x10000, {0, 0}).first, 223);
  EXPECT_EQ(Ask(239, {}, 128).first, -1);
  EXPECT_EQ(device_.ExitMode(), devsim::DeviceMode::Os);
}

}  // namespace
