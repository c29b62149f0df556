/*
 * Builds radio images in memory and checks how VandrelFileImage parses them, reads them back,
 * writes them out and prints them. RadioFile lays chunks end to end; its Build appends the end
 * chunk and the block bytes and fills in the offsets that lead to them, while Configuration
 * supplies the words of a type 4 chunk. Load hands the bytes to an image, and the tests compare
 * getters, written files and printed text with values worked out separately. Several tests load
 * one image repeatedly, so a load has to discard what the previous one left.
 */
#include "cfp/vandrel/image/VandrelFileImage.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cfp/model/ResultCodes.h"
#include "cfp/vandrel/image/VandrelFileInput.h"
#include "cfp/vandrel/image/VandrelVersion.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using QOR_CFP::VandrelFileImage;
using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the host's byte order: 0x0A010203 goes out as 03 02 01 0A.
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds radio image files chunk by chunk; block bytes go behind the end
// chunk, where the block chunks point.
class RadioFile {
 public:
  // The type 0 chunk has to come first: an 8-byte header and one word, 12 bytes in all, which is
  // where Build starts its walk.
  explicit RadioFile(uint32_t magic = VandrelFileImage::kMagicA) { Chunk(0, {magic}); }

  // The length field counts its own 8-byte header, so three words give 20.
  RadioFile& Chunk(uint32_t type, const std::vector<uint32_t>& words) {
    Put32(head_, type);
    Put32(head_, static_cast<uint32_t>(8 + 4 * words.size()));
    for (uint32_t w : words) Put32(head_, w);
    return *this;
  }
  // Writes length as given, without checking it against body, so that a test can state a wrong
  // one. A well-formed chunk needs 8 plus the body size.
  RadioFile& Raw(uint32_t type, uint32_t length, const Bytes& body) {
    Put32(head_, type);
    Put32(head_, length);
    head_.insert(head_.end(), body.begin(), body.end());
    return *this;
  }
  // Keeps the bytes aside until Build, because their offset depends on chunks still to be added.
  // The entry in blocks_ and its chunk belong together, since Build pairs them by order.
  RadioFile& Block(uint32_t address, const Bytes& bytes) {
    blocks_.push_back({address, bytes});
    return Chunk(2, {address, static_cast<uint32_t>(bytes.size()), 0});  // offset fixed in Build
  }
  // Works on a copy of head_, so the builder stays unchanged and can be built again.
  Bytes Build() const {
    Bytes out = head_;
    Put32(out, 255);
    Put32(out, 8);
    // Patch each block chunk's offset, in order.
    size_t at = 12, next = 0;
    // The bound is head_, not out, which keeps the walk away from the end chunk and the block
    // bytes already appended.
    while (at + 8 <= head_.size()) {
      uint32_t type = Word(out, at), length = Word(out, at + 4);
      // A type 2 chunk written through Chunk keeps its own offset while blocks_ is empty. Mixed
      // with Block, it could take the bytes meant for another chunk.
      if (type == 2 && next < blocks_.size()) {
        // With a single block and no other chunks, 12 + 20 + 8 gives offset 40.
        uint32_t offset = static_cast<uint32_t>(out.size());
        for (int i = 0; i < 4; ++i) out[at + 16 + i] = static_cast<uint8_t>(offset >> (8 * i));
        out.insert(out.end(), blocks_[next].second.begin(), blocks_[next].second.end());
        ++next;
      }
      // A length of 0 would keep the walk on the same chunk for ever; the malformed-file test
      // builds a chunk of length 4.
      if (length < 8) break;
      at += length;
    }
    return out;
  }
  // Reads low byte first with no bounds check, so four bytes must remain from at.
  static uint32_t Word(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  }

 private:
  Bytes head_;
  std::vector<std::pair<uint32_t, Bytes>> blocks_;
};

// Chunk-4 body: total length, version, then records.
std::vector<uint32_t> Configuration(const std::vector<std::vector<uint32_t>>& records,
                                    uint32_t version = VandrelFileImage::kConfigurationVersion) {
  // The total length stays 0 until the records are in, since it counts them.
  std::vector<uint32_t> body{0, version};
  for (const auto& r : records) {
    // A record's length counts its own length word: {3, id} becomes 12, 3, id.
    body.push_back(static_cast<uint32_t>(4 * (r.size() + 1)));
    body.insert(body.end(), r.begin(), r.end());
  }
  // The total is in bytes and includes itself and the version, so a body without records gives 8.
  body[0] = static_cast<uint32_t>(4 * body.size());
  return body;
}

// Callers pass temporaries and read the image afterwards, so the image must not depend on these
// bytes once the call returns.
int Load(VandrelFileImage& image, const Bytes& bytes) {
  return image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Seed 1 gives 1, 8, 15, 22; different seeds tell the blocks of one image apart.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The process id keeps test processes that run at the same time from sharing a file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "vandrel_" + std::to_string(::getpid()) + "_" + name;
}

// A file that can't be opened yields an empty vector, so a caller sees a content mismatch, not an
// error.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The result code tells the kinds of fault apart: kTruncatedInput where data runs out,
// kFormatError for a bad magic, type 0 length or chunk length, and kFailed for a bad type 4 body.
TEST(VandrelFileImageTest, RefusesMalformedFiles) {
  std::vector<std::vector<uint32_t>> seventeenIds, seventeenRegions;
  // The regions adjoin without overlap and end at 0x110000, inside the default flash, which leaves
  // their number as the fault.
  for (uint32_t i = 0; i < 17; ++i) {
    seventeenIds.push_back({3, 0x505u + i});
    seventeenRegions.push_back({2, i * 0x10000u, 0x10000u, 1});
  }
  Bytes typeZeroLong;
  // The magic is right and the length field matches the extra word; the size of 16 alone is wrong.
  for (uint32_t w : {0u, 16u, VandrelFileImage::kMagicA, 0u, 255u, 8u}) Put32(typeZeroLong, w);
  // Offset plus size is 0x1FFFFFEF0, which doesn't fit in 32 bits, so a bounds check on a wrapped
  // sum would compare the wrong number.
  Bytes hugeBlock = RadioFile().Chunk(2, {0x10000, 0xFFFFFFF0u, 0xFFFFFF00u}).Build();
  Bytes shortChunk = RadioFile().Raw(7, 4, {}).Build();
  Bytes noEnd = RadioFile().Chunk(1, {0x0A010203}).Build();
  // Cuts off the end chunk, which is last because no block bytes follow it.
  noEnd.resize(noEnd.size() - 8);
  // Type 4 bodies are spelled out where Configuration would compute correct lengths. In {16,
  // 0x01010101, 12, 3} the total is right, yet the record claims 12 bytes where 8 remain.
  struct Case {
    const char* name;
    Bytes file;
    int expected;
  } cases[] = {
      {"empty", {}, QOR_CFP::kTruncatedInput},
      {"type 0 of length 16", typeZeroLong, QOR_CFP::kFormatError},
      {"wrong magic", RadioFile(0x12345678).Build(), QOR_CFP::kFormatError},
      {"chunk length below 8", shortChunk, QOR_CFP::kFormatError},
      {"block past the input", hugeBlock, QOR_CFP::kTruncatedInput},
      {"no end chunk", noEnd, QOR_CFP::kTruncatedInput},
      {"17th id", RadioFile().Chunk(4, Configuration(seventeenIds)).Build(), QOR_CFP::kFailed},
      {"17th region", RadioFile().Chunk(4, Configuration(seventeenRegions)).Build(), QOR_CFP::kFailed},
      {"zero-length record", RadioFile().Chunk(4, {16, 0x01010101, 0, 3}).Build(), QOR_CFP::kFailed},
      {"record past the body", RadioFile().Chunk(4, {16, 0x01010101, 12, 3}).Build(), QOR_CFP::kFailed},
      {"record missing its value", RadioFile().Chunk(4, Configuration({{3}})).Build(), QOR_CFP::kFailed},
      {"wrong total length", RadioFile().Chunk(4, {12, 0x01010101}).Build(), QOR_CFP::kFailed},
      {"wrong version", RadioFile().Chunk(4, Configuration({}, 0x01010102)).Build(), QOR_CFP::kFailed},
      {"body not in words", RadioFile().Raw(4, 14, {8, 0, 0, 0, 1, 1}).Build(), QOR_CFP::kFailed},
      {"script past the input", RadioFile().Raw(3, 0x1000, {1, 2}).Build(), QOR_CFP::kTruncatedInput},
  };
  for (const auto& c : cases) {
    VandrelFileImage image;
    EXPECT_EQ(Load(image, c.file), c.expected) << c.name;
  }
}

// Magic B loads too, and the type 9 chunk is passed over without an error.
TEST(VandrelFileImageTest, WithoutConfigurationTakesTheDefaults) {
  VandrelFileImage image;
  ASSERT_EQ(Load(image, RadioFile(VandrelFileImage::kMagicB).Chunk(1, {0x0A010203}).Chunk(9, {1, 2, 3}).Build()),
            0);
  EXPECT_EQ(image.GetCodeVersion(), 0x0A010203u);
  EXPECT_EQ(image.GetConfigurationVersion(), 0u);
  EXPECT_EQ(image.GetFlashChip(), 1u);
  EXPECT_EQ(image.GetFlashSize(), 0x400000u);
  ASSERT_EQ(image.GetRegionCount(), 5u);
  // Start, size and kind. The regions run up to 0x400000 but leave 0xE000 to 0xFFFF uncovered.
  const uint32_t expected[5][3] = {
      {0, 0x6000, 4}, {0x6000, 0x2000, 1}, {0x8000, 0x6000, 3}, {0x10000, 0x370000, 1}, {0x380000, 0x80000, 2}};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(image.GetRegions()[i].start, expected[i][0]);
    EXPECT_EQ(image.GetRegions()[i].size, expected[i][1]);
    EXPECT_EQ(image.GetRegions()[i].kind, expected[i][2]);
  }
  uint32_t ids[16] = {};
  // On entry count is the room in ids. Room for 1 gives 0 back, not a partial list; room for 16
  // gives 2.
  uint32_t count = 1;
  image.GetValueTable(&count, ids);
  EXPECT_EQ(count, 0u);
  count = 16;
  image.GetValueTable(&count, ids);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 0x505u);
  EXPECT_EQ(ids[1], 0x4000505u);
  EXPECT_EQ(image.GetKindlepinStart(), 0u);
  EXPECT_EQ(image.GetBlockCount(), 0u);
}

// Records of a type 4 chunk take the place of the built-in regions and ids: two regions remain,
// not seven. The record of type 9 is skipped.
TEST(VandrelFileImageTest, ConfigurationChunkReplacesTheDefaults) {
  VandrelFileImage image;
  Bytes file = RadioFile()
                   .Chunk(4, Configuration({{1, 2},
                                            {2, 0x0, 0x10000, 1},
                                            {2, 0x10000, 0x8000, 4},
                                            {9, 1, 2, 3},
                                            {3, 0x84000F05u},
                                            {3, 0x4000905u}}))
                   .Block(0x10000, Pattern(64, 1))
                   .Block(0x20000, Pattern(32, 2))
                   .Build();
  ASSERT_EQ(Load(image, file), 0);
  EXPECT_EQ(image.GetConfigurationVersion(), VandrelFileImage::kConfigurationVersion);
  EXPECT_EQ(image.GetFlashSize(), 0x800000u);
  EXPECT_EQ(image.GetRegionCount(), 2u);
  // Follows the start of the region of kind 4, which the defaults place at 0.
  EXPECT_EQ(image.GetKindlepinStart(), 0x10000u);
  uint32_t ids[2], count = 2;
  image.GetValueTable(&count, ids);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ids[0], 0x84000F05u);
  ASSERT_EQ(image.GetBlockCount(), 2u);
  EXPECT_EQ(image.GetBlockRegion(1).GetStart(), 0x20000u);
  EXPECT_EQ(image.GetBlockRegion(1).GetLength(), 32u);
  // Index 2 is one past the last block and gives an invalid region and a null pointer.
  EXPECT_FALSE(image.GetBlockRegion(2).IsValid());
  EXPECT_EQ(image.GetBlock(2), nullptr);
  EXPECT_EQ(Bytes(image.GetBlock(0)->data.get(), image.GetBlock(0)->data.get() + 64), Pattern(64, 1));
  // Address bits above the flash are dropped: 0x1020001 reads offset 1 of the block at 0x20000,
  // which holds 2 + 7 = 9.
  EXPECT_EQ(image.ReadByte(0x1000000u + 0x20001u), Pattern(32, 2)[1]);
  // Pattern(64, 1) begins 01 08 0F 16 and is read high byte first, unlike the words of the chunks.
  EXPECT_EQ(image.ReadBigEndian32(0x10000), 0x01080F16u);
  // An address that no block covers reads as 0.
  EXPECT_EQ(image.ReadByte(0x30000), 0);

  // A reload drops the first content.
  ASSERT_EQ(Load(image, RadioFile().Build()), 0);
  EXPECT_EQ(image.GetBlockCount(), 0u);
  EXPECT_EQ(image.GetRegionCount(), 5u);
}

Bytes ScriptChunkBody(uint8_t selector, const std::string& text) {
  // Scrambled as the tools that make radio files do: the same XOR walk.
  Bytes body{selector};
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0);
  const uint8_t* key = VandrelFileImage::ScriptKey();
  // The largest selector, 255, starts at 1020, still inside the 1024-byte key.
  uint32_t position = selector * 4u;
  // Skips the selector at index 0, which a reader needs in plain form to find the start, and the
  // closing zero.
  for (size_t i = 1; i + 1 < body.size(); ++i) {
    body[i] ^= key[position];
    position = (position + 1) % 1024;
  }
  return body;
}

TEST(VandrelFileImageTest, ScriptIsDescrambled) {
  // A two-byte body stays as it is.
  VandrelFileImage image;
  // The 10-byte chunk puts the next one at offset 22: chunks follow each other without padding.
  ASSERT_EQ(Load(image, RadioFile().Raw(3, 10, {'A', 'B'}).Raw(1, 12, {3, 2, 1, 10}).Build()), 0);
  const char* text = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(image.GetScript(&text, &length), 0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(std::string(text, 2), "AB");
  EXPECT_EQ(image.GetScript(nullptr, &length), QOR_CFP::kFailed);

  // Selector 255 starts at 1020 and wraps to 0 within the text.
  std::string script = "AT+WVMODE=4\nTAZMOT> \nread 0\n";
  Bytes body = ScriptChunkBody(255, script);
  // If scrambling left the text unchanged, the comparison below would pass with no descrambling at
  // all.
  ASSERT_NE(Bytes(body.begin() + 1, body.end() - 1), Bytes(script.begin(), script.end()));
  ASSERT_EQ(Load(image, RadioFile().Raw(3, static_cast<uint32_t>(8 + body.size()), body).Build()), 0);
  ASSERT_EQ(image.GetScript(&text, &length), 0);
  // The selector, 28 characters and the closing zero make 30 bytes.
  EXPECT_EQ(length, body.size());
  EXPECT_EQ(static_cast<uint8_t>(text[0]), 255);
  EXPECT_EQ(std::string(text + 1), script);
}

// The digest covers the block that starts exactly at the first region of kind 1. The block at 0
// lies in a region of kind 4 and stays out.
TEST(VandrelFileImageTest, DigestIsTheCodeBlocksSha1) {
  Bytes code = Pattern(0x1000, 9);
  // The first code region of the defaults starts at 0x6000.
  VandrelFileImage image;
  ASSERT_EQ(Load(image, RadioFile().Block(0, Pattern(0x100, 1)).Block(0x6000, code).Build()), 0);
  uint8_t digest[20], expected[20];
  ASSERT_EQ(image.GetCodeDigest(digest), 0);
  SHA1(code.data(), code.size(), expected);
  EXPECT_EQ(0, std::memcmp(digest, expected, 20));

  std::string path = TempPath("digest.txt");
  ASSERT_EQ(image.WriteDigestFile(path.c_str()), 0);
  char hex[41];
  // Writes two digits and a zero; the next pass overwrites that zero, and the last one lands in
  // hex[40].
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", expected[i]);
  Bytes written = ReadAll(path);
  EXPECT_EQ(std::string(written.begin(), written.end()), std::string(hex, 40));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::remove(path.c_str());
  EXPECT_EQ(image.WriteDigestFile(nullptr), QOR_CFP::kBadArgument);
  EXPECT_EQ(image.WriteDigestFile("/nonexistent-dir/d.txt"), QOR_CFP::kOpenFailed);

  // No block at the code region: zeros.
  ASSERT_EQ(Load(image, RadioFile().Block(0x6002, code).Build()), 0);
  // The block lies inside the code region but starts two bytes late, so it doesn't count.
  image.GetCodeDigest(digest);
  EXPECT_EQ(Bytes(digest, digest + 20), Bytes(20, 0));
}

// The file has the full flash size, with 0xFF where no block lies. Block b has address bits above
// the flash and ends exactly at the upper limit: 0x3FFFC0 + 0x40 = 0x400000.
TEST(VandrelFileImageTest, FlashFileHoldsTheBlocksInPlace) {
  Bytes a = Pattern(0x100, 1), b = Pattern(0x40, 5);
  VandrelFileImage image;
  ASSERT_EQ(Load(image, RadioFile().Block(0, a).Block(0x1000000u + 0x3FFFC0u, b).Build()), 0);
  std::string path = TempPath("flash.bin");
  for (bool swap : {false, true}) {
    ASSERT_EQ(image.WriteFlashFile(path.c_str(), swap), 0);
    Bytes flash = ReadAll(path);
    ASSERT_EQ(flash.size(), 0x400000u);
    Bytes expected(0x400000, 0xFF);
    std::copy(a.begin(), a.end(), expected.begin());
    std::copy(b.begin(), b.end(), expected.begin() + 0x3FFFC0);
    if (swap)
      for (size_t i = 0; i < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    EXPECT_EQ(flash, expected) << "swap " << swap;
  }
  std::remove(path.c_str());

  // An odd length is refused even without swapping. The block after it ends at 0x400002, two bytes
  // past the flash.
  ASSERT_EQ(Load(image, RadioFile().Block(0x100, Pattern(3, 1)).Build()), 0);
  EXPECT_EQ(image.WriteFlashFile(path.c_str(), false), QOR_CFP::kFailed);
  ASSERT_EQ(Load(image, RadioFile().Block(0x3FFFFE, Pattern(4, 1)).Build()), 0);
  EXPECT_EQ(image.WriteFlashFile(path.c_str(), false), QOR_CFP::kFailed);
  // The earlier file was removed above, so this shows that a refused write leaves none behind.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(VandrelFileImageTest, LoadsFromAFile) {
  Bytes file = RadioFile().Chunk(1, {0x0B000102}).Block(0x10000, Pattern(0x200, 4)).Build();
  std::string path = TempPath("radio.bin");
  {
    // The stream closes at the end of this scope, which flushes the bytes before LoadFile opens
    // the path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  VandrelFileImage image;
  ASSERT_EQ(image.LoadFile(path.c_str()), 0);
  EXPECT_EQ(image.GetCodeVersion(), 0x0B000102u);
  ASSERT_EQ(image.GetBlockCount(), 1u);
  EXPECT_EQ(Bytes(image.GetBlock(0)->data.get(), image.GetBlock(0)->data.get() + 0x200), Pattern(0x200, 4));
  std::remove(path.c_str());
  EXPECT_EQ(image.LoadFile(path.c_str()), QOR_CFP::kOpenFailed);
}

// A read that asks for more than is left copies the remaining bytes and moves to the end, yet
// returns 0. A seek past the end stops at the end and returns that position.
TEST(VandrelFileImageTest, MemInputReadAcrossTheEndGivesZero) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  QOR_CFP::MemInput input(bytes, sizeof bytes);
  uint8_t out[8] = {};
  EXPECT_EQ(input.Read(out, 3), 3u);
  EXPECT_EQ(input.Read(out, 3), 0u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(input.Tell(), 5u);
  EXPECT_EQ(input.Seek(100), 5u);
  EXPECT_EQ(input.Seek(1), 1u);
}

// The top byte picks the prefix and the other three print as hex pairs: 0x0A gives R, 0x0D gives
// B, 0x07 gives ERROR.
TEST(VandrelFileImageTest, VersionTexts) {
  struct Case {
    uint32_t version;
    const char* text;
  } cases[] = {{0x0A010203, "R01.02.03"}, {0x00010203, "old D01.02.03"}, {0x0E000000, "ERROR 00.00.00"},
               {0x03FFFFFF, "IFF.FF.FF"}, {0x0D000001, "B00.00.01"},     {0x07000000, "ERROR 00.00.00"}};
  for (const auto& c : cases) {
    char text[20];
    EXPECT_STREQ(QOR_CFP::FormatVandrelVersion(c.version, text, sizeof text), c.text);
  }

  // Without the pointer at 0xE0 the text is the code version's.
  VandrelFileImage image;
  Bytes boot(0x200, 0);
  ASSERT_EQ(Load(image, RadioFile().Chunk(1, {0x0C010203}).Block(0, boot).Build()), 0);
  char text[64];
  image.GetCodeVersionText(text, sizeof text);
  EXPECT_STREQ(text, "A01.02.03");

  // 0xE0 names 0x100, which names 0x140; the text lies at 0x140 + 56.
  boot[0xE2] = 0x01;
  // High byte first: these two bytes make 0x140, as the byte at 0xE2 made 0x100.
  boot[0x102] = 0x01;
  boot[0x103] = 0x40;
  std::memcpy(&boot[0x140 + 56], "R12.34.56 build 7", 18);
  ASSERT_EQ(Load(image, RadioFile().Chunk(1, {0x0C010203}).Block(0, boot).Build()), 0);
  image.GetCodeVersionText(text, sizeof text);
  EXPECT_STREQ(text, "R12.34.56 build 7");
  // Size 4 leaves room for three characters and the closing zero.
  image.GetCodeVersionText(text, 4);
  EXPECT_STREQ(text, "R12");
}

TEST(VandrelFileImageTest, KindlepinVersionFollowsTheMarker) {
  Bytes boot(0x80, 0xFF);
  // The added word shows that the marker need not be the whole string and that the rest of it is
  // skipped.
  std::string marker = std::string(VandrelFileImage::kKindlepinMarker) + " bootstrap";
  std::memcpy(&boot[0x10], marker.c_str(), marker.size() + 1);
  // The memcpy already placed one zero; with this second one the version starts after a run of
  // zeros.
  boot[0x10 + marker.size() + 1] = 0;
  std::memcpy(&boot[0x10 + marker.size() + 2], "KP 2.07", 8);
  VandrelFileImage image;
  ASSERT_EQ(Load(image, RadioFile().Block(0, boot).Build()), 0);
  char text[32];
  image.GetKindlepinVersion(text, sizeof text);
  EXPECT_STREQ(text, "KP 2.07");

  ASSERT_EQ(Load(image, RadioFile().Block(0, Bytes(0x80, 0)).Build()), 0);
  image.GetKindlepinVersion(text, sizeof text);
  EXPECT_STREQ(text, "");
}

// Below 0x10000 the sector is address / 0x2000, from there on address / 0x10000 + 7, so 0x3F0000
// gives 63 + 7 = 70.
TEST(VandrelFileImageTest, SectorsAreEightKilobytesThenSixtyFour) {
  EXPECT_EQ(VandrelFileImage::SectorOfAddress(0x1FFF), 0u);
  EXPECT_EQ(VandrelFileImage::SectorOfAddress(0x8000), 4u);
  EXPECT_EQ(VandrelFileImage::SectorOfAddress(0xFFFF), 7u);
  EXPECT_EQ(VandrelFileImage::SectorOfAddress(0x10000), 8u);
  EXPECT_EQ(VandrelFileImage::SectorOfAddress(0x3F0000), 70u);
  EXPECT_EQ(VandrelFileImage::SectorSizeAt(0xE000), 8192u);
  EXPECT_EQ(VandrelFileImage::SectorSizeAt(0x10000), 65536u);
}

// Level 1 stops after the code version; level 2 goes on to regions, blocks, digest and script. An
// image without blocks prints one line instead.
TEST(VandrelFileImageTest, DumpPrintsTheImage) {
  cfp_test::RecordingNotifier printer;
  VandrelFileImage image;
  image.Dump(printer, 2);
  EXPECT_EQ(printer.printed, "No blocks in file.\n");

  Bytes code = Pattern(0x10, 1);
  ASSERT_EQ(Load(image, RadioFile().Chunk(1, {0x0A010203}).Block(0x6000, code).Build()), 0);
  printer.printed.clear();
  image.Dump(printer, 1);
  EXPECT_EQ(printer.printed,
            "Vandrel File Image:\n    Vandrel Code Version Number:\n        R01.02.03 (0x0A010203)\n\n");

  printer.printed.clear();
  image.Dump(printer, 2);
  uint8_t digest[20];
  SHA1(code.data(), code.size(), digest);
  char hex[41];
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  // Searches for separate pieces, so text between them may change. Printed ranges are inclusive:
  // 0x6000 with size 0x10 ends at 0x600F.
  const std::string& out = printer.printed;
  EXPECT_NE(out.find("    Binary File Metrics Version:\n        00.00.00.00\n"), std::string::npos);
  EXPECT_NE(out.find("    Supported hardware platforms: 2\n        0) Arbeck A\n        1) Arbeck B\n"),
            std::string::npos);
  EXPECT_NE(out.find("    Vandrel Flash:\n        FLASH_4MB_8x8KB_63x64KB\n"), std::string::npos);
  EXPECT_NE(out.find("        3) Address: 0x010000 to 0x37FFFF, Size: 0x370000 (CODE)\n"), std::string::npos);
  EXPECT_NE(out.find("    Number of Populated Data Blocks: 1\n        0) Address: 0x006000 to 0x00600F, Size: 0x000010\n"),
            std::string::npos);
  EXPECT_NE(out.find(std::string("Digest: ") + hex + "\nScript: None!\n"), std::string::npos);
}

}  // namespace
