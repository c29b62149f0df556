/*
 * Checks how raw data is turned into a NAND file of pages, each followed by its spare bytes. The
 * tests write an image through the fixture, read the file back and compare sizes, data bytes and
 * the two 16-bit markers, whose offsets come from the chip table. They cover a short last page,
 * blank blocks, spare bytes spread between sectors, the size warning, and chips whose pages are
 * written as two halves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cfp/images/FileImage.h"
#include "cfp/model/memory/FlashChipTables.h"
#include "cfp/model/hwversion/HWVersioning.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr NandTarget kRow0{0xA1EC, false, 0};

class NandImageTest : public ::testing::Test {
 protected:
  // The process id separates runs at the same time. Tests within a process share the name, and
  // TearDown removes the file.
  void SetUp() override { path_ = fs::temp_directory_path() / ("nand_" + std::to_string(::getpid()) + ".bin"); }
  void TearDown() override { fs::remove(path_); }
  Bytes Written() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  int Write(FileImage& image, const Bytes& data, const NandTarget& target, Notifier* notifier = nullptr) {
    return image.WriteNandImage(path_.c_str(), data.data(), static_cast<uint32_t>(data.size()), false, target,
                                notifier);
  }
  static uint16_t Marker(const Bytes& out, size_t page, uint32_t pageSize, uint32_t spare, uint32_t offset) {
    // A page takes pageSize + spare bytes in the file, and the marker lies offset bytes into the
    // spare part, low byte first. For page 1 of 2048 + 64 it starts at 2112 + 2048 + offset = 4160
    // + offset.
    const size_t at = page * (pageSize + spare) + pageSize + offset;
    return static_cast<uint16_t>(out[at] | out[at + 1] << 8);
  }
  fs::path path_;
};

TEST_F(NandImageTest, PagesMarkersAndTail) {
  const NandFlashChip* chip = FindNandFlashChip(0xA1EC);
  ASSERT_NE(chip, nullptr);
  const uint32_t a = chip->markerOffsetA, b = chip->markerOffsetB;
  FileImage image;
  // 2148 bytes need two pages. The second holds 100 data bytes, and the rest of it is padded with
  // 0xFF.
  Bytes data(2048 + 100, 0x12);
  ASSERT_EQ(Write(image, data, kRow0), kOk);
  Bytes out = Written();
  ASSERT_EQ(out.size(), 2u * (2048 + 64));
  EXPECT_EQ(Marker(out, 0, 2048, 64, a), 0x0047);
  EXPECT_EQ(Marker(out, 0, 2048, 64, b), 0x00FF);
  EXPECT_EQ(Marker(out, 1, 2048, 64, a), 0x0047);
  EXPECT_EQ(Marker(out, 1, 2048, 64, b), 0xFFFF);
  EXPECT_EQ(out[2048 + 64 + 99], 0x12);
  EXPECT_EQ(out[2048 + 64 + 100], 0xFF);
  EXPECT_EQ(out[2048 + 0], 0xFF);  // spare bytes besides the markers

  // With the tail all 0xFF the second page counts as blank, and its A marker stays 0xFFFF in place
  // of 0x0047.
  std::fill(data.begin() + 2048, data.end(), 0xFF);
  ASSERT_EQ(Write(image, data, kRow0), kOk);
  EXPECT_EQ(Marker(Written(), 1, 2048, 64, a), 0xFFFF);
}

TEST_F(NandImageTest, BlankBlocksAreMarkedAndNotCounted) {
  const NandFlashChip* chip = FindNandFlashChip(0xA1EC);
  const uint32_t a = chip->markerOffsetA, b = chip->markerOffsetB;
  // A block is 64 pages of 2048 bytes. Block 0 is left blank and block 1 is zeroed, so page 64 is
  // the first with content and the one that carries 0x00FF in marker B.
  const size_t block = 64 * 2048;
  Bytes data(2 * block, 0xFF);
  std::fill(data.begin() + block, data.end(), 0x00);
  FileImage image;
  ASSERT_EQ(Write(image, data, kRow0), kOk);
  const Bytes out = Written();
  ASSERT_EQ(out.size(), 128u * (2048 + 64));
  for (size_t page : {size_t{0}, size_t{63}}) {
    EXPECT_EQ(Marker(out, page, 2048, 64, a), 0xFFFF);
    EXPECT_EQ(Marker(out, page, 2048, 64, b), 0xFFFF);
  }
  EXPECT_EQ(Marker(out, 64, 2048, 64, b), 0x00FF);
  EXPECT_EQ(Marker(out, 65, 2048, 64, b), 0xFFFF);
  EXPECT_EQ(Marker(out, 65, 2048, 64, a), 0x0047);
}

TEST_F(NandImageTest, InterleavedSpare) {
  FileImage image;
  image.SetSpareInterleaved(true);
  Bytes data(2048, 0x33);
  ASSERT_EQ(Write(image, data, kRow0), kOk);
  const Bytes out = Written();
  ASSERT_EQ(out.size(), 2048u + 64);
  // Spare bytes now follow each 512 data bytes, 16 at a time: 4 * 528 = 2112, the same total as
  // before. For s = 1 the last data byte is at 1039 and the first spare byte at 1040.
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(out[s * 528 + 511], 0x33) << s;
    EXPECT_EQ(out[s * 528 + 512], 0xFF) << s;
  }
}

TEST_F(NandImageTest, LargeImageWarning) {
  // 128 MiB and one page, written to a device file.
  const size_t block = 64 * 2048;
  Bytes data(1024 * block + 2048, 0x00);
  // Every second block is blank, so about 64 MiB counts and no warning appears. Once the buffer is
  // zeroed, all 128 MiB and the extra page count, and the warning is logged.
  for (size_t i = 0; i < 1024; i += 2) std::memset(data.data() + i * block, 0xFF, block);
  FileImage image;
  cfp_test::RecordingNotifier notifier;
  ASSERT_EQ(image.WriteNandImage("/dev/null", data.data(), static_cast<uint32_t>(data.size()), false, kRow0,
                                 &notifier),
            kOk);
  EXPECT_TRUE(notifier.logs.empty());
  std::memset(data.data(), 0, data.size());
  ASSERT_EQ(image.WriteNandImage("/dev/null", data.data(), static_cast<uint32_t>(data.size()), false, kRow0,
                                 &notifier),
            kOk);
  ASSERT_EQ(notifier.logs.size(), 1u);
  EXPECT_EQ(notifier.logs[0].level, 2);
  EXPECT_NE(notifier.logs[0].text.find("exceeded max threshold for Velmora internal RAM"), std::string::npos);
}

TEST_F(NandImageTest, SplitPagesOf4096ByteChips) {
  const NandFlashChip* chip = FindNandFlashChip(0x50EC);
  ASSERT_NE(chip, nullptr);
  ASSERT_EQ(chip->pageSize, 4096u);
  const uint32_t spare = chip->sparePerPage;
  const size_t block = size_t{chip->pagesPerBlock} * 4096;
  Bytes data(2 * block, 0x44);
  // Splitting doubles the pages a block needs, so the second half of block 0 is blank to make
  // room. The file therefore keeps its size of two blocks.
  std::fill(data.begin() + block / 2, data.begin() + block, 0xFF);
  FileImage image;
  ASSERT_EQ(Write(image, data, NandTarget{0x50EC, true, 0x25}), kOk);
  Bytes out = Written();
  ASSERT_EQ(out.size(), 2 * size_t{chip->pagesPerBlock} * (4096 + spare));
  // The first page went out as two: its halves, each followed by 0xFF.
  EXPECT_EQ(out[2047], 0x44);
  EXPECT_EQ(out[2048], 0xFF);
  EXPECT_EQ(out[4096 + spare + 2047], 0x44);
  EXPECT_EQ(Marker(out, 0, 4096, spare, chip->markerOffsetB), 0x0000);
  EXPECT_EQ(Marker(out, 1, 4096, spare, chip->markerOffsetB), 0xFFFF);

  // With 0x30 in place of 0x25 as the last target value, pages are written whole, and byte 2048 is
  // data again.
  ASSERT_EQ(Write(image, data, NandTarget{0x50EC, true, 0x30}), kOk);
  EXPECT_EQ(Written().size(), 2 * size_t{chip->pagesPerBlock} * (4096 + spare));
  EXPECT_EQ(Written()[2048], 0x44);

  // This is the last byte of block 0. Its half would be dropped to make room for the split pages,
  // so content there has to fail and not be lost.
  data[block - 1] = 0;  // a page in the skipped half is not blank
  EXPECT_EQ(Write(image, data, NandTarget{0x50EC, true, 0x25}), kFormatError);
  EXPECT_EQ(Write(image, data, NandTarget{0x50EC, false, 0}), 85);
  EXPECT_EQ(Write(image, data, NandTarget{0x1234, true, 0x25}), kFlashInfoUnusable);
  EXPECT_EQ(image.SaveNandImage(path_.c_str(), data.data(), 4, false, nullptr, nullptr), kBadArgument);
  HWVersioning none;  // no description loaded: no boot flash id
  EXPECT_EQ(image.SaveNandImage(path_.c_str(), data.data(), 4, false, &none, nullptr), kFlashInfoUnusable);
  // The flag stays set on the image, so this check comes last. The same target is accepted in the
  // other tests without it.
  image.SetEncrypted(true);
  EXPECT_EQ(Write(image, data, kRow0), kBadArgument);
}

}  // namespace
