/*
 * Checks that file system images load, save, print, take device regions and convert to a larger
 * sector size. Small builders assemble a 40-byte header plus payload, and the tests hand the bytes
 * over as a temporary file or straight from memory, then compare result codes and getters. A
 * second fixture extends the first with a memory map parsed from a generated table. Its map must
 * load and report a fixed file system before a test body runs, because region placement and the
 * sector size upgrade take their limits from it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Record;

namespace {

constexpr uint32_t k64K = 0x10000;

// A dump file header of a version, then `data`.
Bytes Dump(uint32_t version, uint32_t sectors, uint32_t sectorSize, const Bytes& data) {
  // The record is the 40-byte header, and the word at offset 8 repeats that length. The values at
  // 20, 28, 29 and 36 are what a version 0x10005 load reports as code version, compat bytes 0 and
  // 1, and hardware ID.
  Record r(40);
  r.U32(0, FileSystemHeader::kMagic).U32(4, version).U32(8, 40).U32(12, sectors).U32(16, sectorSize);
  r.U32(20, 0x0A010203).U32(24, 0x01000000).U8(28, 10).U8(29, 9).U32(36, 0x94000903);
  r.Append(data);
  return r.bytes();
}

Bytes Filled(size_t size, uint8_t first) {
  Bytes b(size);
  // The cast wraps at 256. As 7 is odd, 256 different values come up before the pattern repeats,
  // so data shifted by a few bytes does not compare equal.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  return b;
}

// An encrypted dump container of `size` bytes in all.
Bytes Container(uint32_t size) {
  Record r(size);
  // The word at offset 4 counts the bytes after itself, hence size - 8. A size below 12 would
  // leave no room for the two tags.
  r.Text(0, "FORM", 4).U32(4, size - 8).Text(8, "REDF", 4);
  return r.bytes();
}

class FileSystemImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name is part of the directory, so different tests running at the same time do not
    // overwrite each other's dump.bin.
    dir_ = std::filesystem::temp_directory_path() /
           ("fsimage-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const Bytes& bytes) {
    // The name is the same on each call, so a second Write in a test replaces the file that an
    // earlier returned path refers to.
    const std::string path = (dir_ / "dump.bin").string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before the caller opens the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(FileSystemImageTest, LoadsDumpFilesOfEachVersion) {
  FileSystemImage image;
  // Version 0x10000 with a sector size field of 0 yields 64 KiB sectors. The code version is
  // 0x0200000E although the header bytes hold 0x0A010203, so for this version it does not come
  // from the file.
  ASSERT_EQ(image.LoadDumpFile(Write(Dump(0x10000, 2, 0, Filled(2 * k64K, 1))).c_str()), kOk);
  EXPECT_TRUE(image.IsValid());
  EXPECT_EQ(image.GetSectorSize(), k64K);
  EXPECT_EQ(image.GetFSCodeVersion(), 0x0200000Eu);
  EXPECT_EQ(image.GetCompatByte(0), 2);
  EXPECT_EQ(image.GetDataLength(), 2 * k64K);
  EXPECT_FALSE(image.IsEncrypted());

  // Version 0x10001 takes its sector size from the header, but still reports a fixed code version,
  // 0x03000000.
  ASSERT_EQ(image.LoadDumpFile(Write(Dump(0x10001, 1, 0x20000, Filled(0x20000, 1))).c_str()), kOk);
  EXPECT_EQ(image.GetFSCodeVersion(), 0x03000000u);
  EXPECT_EQ(image.GetSectorSize(), 0x20000u);

  // From a 0x10005 header the code version, compat bytes and hardware ID are all read back as
  // stored.
  ASSERT_EQ(image.LoadDumpFile(Write(Dump(0x10005, 1, k64K, Filled(k64K, 1))).c_str()), kOk);
  EXPECT_EQ(image.GetFSCodeVersion(), 0x0A010203u);
  EXPECT_EQ(image.GetCompatByte(0), 10);
  EXPECT_EQ(image.GetCompatByte(1), 9);
  EXPECT_EQ(image.GetHardwareID(), 0x94000903u);

  // The image is still valid from the load above, so the first case also shows that a failed load
  // discards the earlier state. 39 bytes is one short of a header, while the last case is a full
  // header with a wrong magic.
  struct Case {
    Bytes file;
    int result;
  } cases[] = {
      {Dump(0x10005, 2, k64K, Filled(2 * k64K + 100, 1)), kFormatError},  // not whole sectors
      {Dump(0x10005, 3, k64K, Filled(2 * k64K, 1)), kFormatError},        // fewer sectors than loaded
      {Dump(0x20000, 1, k64K, Filled(k64K, 1)), kUnsupportedLayout},
      {Bytes(39, 0), kTruncatedInput},
      {Record(40).U32(0, 0x12345678).bytes(), kFormatError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.LoadDumpFile(Write(c.file).c_str()), c.result);
    EXPECT_FALSE(image.IsValid());
  }
  EXPECT_EQ(image.LoadDumpFile(nullptr), kBadArgument);
  EXPECT_EQ(image.LoadDumpFile((dir_ / "missing").c_str()), kOpenFailed);
}

TEST_F(FileSystemImageTest, EncryptedDumpsAndSavingByteForByte) {
  FileSystemImage image;
  // 2.5 sectors of container: two sectors loaded.
  const Bytes file = Dump(0x10005, 2, k64K, Container(2 * k64K + k64K / 2));
  const std::string path = Write(file);
  ASSERT_EQ(image.LoadDumpFile(path.c_str()), kOk);
  EXPECT_TRUE(image.IsEncrypted());
  const std::string copy = (dir_ / "copy.bin").string();
  ASSERT_EQ(image.SaveDumpFile(copy.c_str()), kOk);
  // Equality with the whole input shows that the trailing half sector, which belongs to no loaded
  // sector, is kept and written back too.
  EXPECT_EQ(Read(copy), file);

  // Two sectors and 16 bytes cannot cover the 3 declared. The failed load also resets the
  // encrypted flag that the first load had set.
  EXPECT_EQ(image.LoadDumpFile(Write(Dump(0x10005, 3, k64K, Container(2 * k64K + 16))).c_str()), kFormatError);
  EXPECT_FALSE(image.IsEncrypted());

  // Plain sectors are saved with a version 0x10005 header.
  ASSERT_EQ(image.LoadDumpFromMemory(Dump(0x10005, 1, k64K, Filled(k64K, 3)).data(), 40 + k64K, false), kOk);
  ASSERT_EQ(image.SaveDumpFile(copy.c_str()), kOk);
  EXPECT_EQ(Read(copy), Dump(0x10005, 1, k64K, Filled(k64K, 3)));
  EXPECT_EQ(image.SaveDumpFile(nullptr), kBadArgument);
  // An image that was never loaded has nothing to write, which is reported differently from a null
  // path.
  FileSystemImage empty;
  EXPECT_EQ(empty.SaveDumpFile(copy.c_str()), kFailed);
}

TEST_F(FileSystemImageTest, LoadsFromMemory) {
  FileSystemImage image;
  const Bytes raw = Filled(3 * k64K, 5);
  // Passing true means raw sectors without a header. The count then follows from the length,
  // 0x30000 / 0x10000 = 3, and the version and compat bytes read as all ones for lack of a source.
  ASSERT_EQ(image.LoadDumpFromMemory(raw.data(), static_cast<uint32_t>(raw.size()), true), kOk);
  EXPECT_EQ(image.GetSectorsLoaded(), 3u);
  EXPECT_EQ(image.GetFSCodeVersion(), 0xFFFFFFFFu);
  EXPECT_EQ(image.GetCompatByte(0), 255);
  EXPECT_EQ(Bytes(image.GetData(), image.GetData() + image.GetDataLength()), raw);

  // A short header is a format error here, whereas the file loader calls it truncated. The fifth
  // case lacks a single byte of its two sectors. The last one declares 0xFFFFFFFF sectors of 256
  // MiB with 16 bytes present, a product that does not fit in 32 bits, so the size check must hold
  // without wrapping.
  struct Case {
    Bytes bytes;
    int result;
  } cases[] = {
      {Bytes(39, 0), kFormatError},
      {Dump(0x20000, 1, k64K, Filled(k64K, 1)), kUnsupportedLayout},
      {Dump(0x10005, 1, 0x1000, Filled(0x1000, 1)), kFormatError},  // not a multiple of 64 KiB
      {Dump(0x10005, 0, 0, {}), kFormatError},
      {Dump(0x10005, 2, k64K, Filled(2 * k64K - 1, 1)), kFormatError},
      {Dump(0x10005, 0xFFFFFFFF, 0x10000000, Filled(16, 1)), kFormatError},  // nothing large allocated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.LoadDumpFromMemory(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), false), c.result);
    EXPECT_FALSE(image.IsValid());
  }
  EXPECT_EQ(image.LoadDumpFromMemory(nullptr, 10, false), kFailed);
}

TEST_F(FileSystemImageTest, Prints) {
  FileSystemImage image;
  const Bytes raw = Filled(k64K, 5);
  ASSERT_EQ(image.LoadDumpFromMemory(raw.data(), k64K, true), kOk);
  cfp_test::RecordingNotifier notifier;
  // Level 1 prints nothing at all for this image, and level 2 gives the full text. The raw load's
  // version of 0xFFFFFFFF comes out as "unknown".
  image.Print(&notifier, 1);
  EXPECT_EQ(notifier.printed, "");
  image.Print(&notifier, 2);
  EXPECT_EQ(notifier.printed,
            "File System Image:\n    Sectors Loaded:    1\n       Sector Size:    65536\n"
            "   FS Code Version:    unknown\n         Encrypted:    no\n");

  // With a header the version prints one decimal per byte from the top, so 0x0A010203 becomes
  // 10.1.2.3. The compat bytes 10 and 9 each get their own line.
  const Bytes dump = Dump(0x10005, 1, k64K, raw);
  ASSERT_EQ(image.LoadDumpFromMemory(dump.data(), static_cast<uint32_t>(dump.size()), false), kOk);
  notifier.Clear();
  image.Print(&notifier, 2);
  EXPECT_EQ(notifier.printed,
            "File System Image:\n    Sectors Loaded:    1\n       Sector Size:    65536\n"
            "   FS Code Version:    10.1.2.3\n   App FS Code Ver:    1.0.0.0\n"
            "       Hardware ID:    0x94000903\n    FS Compat info:    10.x.x.x\n    FS Compat info:    9.x.x.x\n"
            "         Encrypted:    no\n");
}

// A NOR device whose fixed file system is two ranges.
class FileSystemMapTest : public FileSystemImageTest {
 protected:
  // The map receives the address of hardware_, so hardware_ has to stay declared before map_ to be
  // constructed first and destroyed last.
  FileSystemMapTest() : hardware_(0, 3, 0, 0), map_(&hardware_) {}
  void SetUp() override {
    // The base SetUp creates dir_, which TearDown removes, so this override has to call it.
    FileSystemImageTest::SetUp();
    cfp_test::MctBuilder table;
    // The two type 7 entries each span 0x80000 bytes, 0x01800000 to 0x0187FFFF and 0x01A00000 to
    // 0x01A7FFFF. Together they hold 0x100000 bytes, the limit that the placement test relies on.
    table.FlashChip(0, 0, 0x01000000, 0x01FFFFFF)
        .Entry(1, 0, 0, {0x01010000, 0x0101FFFF})
        .Entry(7, 0, 0, {0x01800000, 0x01800000, 0x0187FFFF, 0x20000})
        .Entry(7, 0, 0, {0x01A00000, 0x01A00000, 0x01A7FFFF, 0x20000});
    const Bytes mct = table.Build();
    FlashDescriptor chips[2] = {{kFlashNor, 0x89, 0x01000000, 0x01FFFFFF, 0}, {kFlashNone, 0, 0, 0, 0}};
    ASSERT_EQ(map_.LoadMCT(mct.data(), static_cast<uint32_t>(mct.size()), 0x505, chips), kOk);
    ASSERT_TRUE(map_.IsFSFixed());
    // The tests build their data from the map's own sector size and divide by it, so zero has to
    // stop them here. A fatal failure in SetUp keeps the test body from running.
    sector_ = map_.GetFSSectorSize();
    ASSERT_GT(sector_, 0u);
  }
  HardwareSpecifics hardware_;
  MemoryMap map_;
  uint32_t sector_ = 0;
};

TEST_F(FileSystemMapTest, PlacesSectorsInTheFixedRegions) {
  FileSystemImage image;
  // One and a half ranges of data: the second range is cut, nothing more.
  const Bytes data = Filled(0x80000 + 0x40000, 1);
  const Bytes dump = Dump(0x10005, static_cast<uint32_t>(data.size() / sector_), sector_, data);
  ASSERT_EQ(image.LoadDumpFromMemory(dump.data(), static_cast<uint32_t>(dump.size()), false), kOk);
  ASSERT_EQ(image.SetRegionsFromMap(map_), kOk);
  ASSERT_EQ(image.GetRegionCount(), 2u);
  MemoryRegion region;
  image.GetRegion(0, region);
  EXPECT_EQ(region.GetStart(), 0x01800000u);
  EXPECT_EQ(region.GetLength(), 0x80000u);
  image.GetRegion(1, region);
  EXPECT_EQ(region.GetStart(), 0x01A00000u);
  EXPECT_EQ(region.GetLength(), 0x40000u);

  FileSystemImage tooLarge;
  // One sector more than both ranges can hold together.
  const Bytes big = Filled(0x100000 + sector_, 1);
  const Bytes bigDump = Dump(0x10005, static_cast<uint32_t>(big.size() / sector_), sector_, big);
  ASSERT_EQ(tooLarge.LoadDumpFromMemory(bigDump.data(), static_cast<uint32_t>(bigDump.size()), false), kOk);
  EXPECT_EQ(tooLarge.SetRegionsFromMap(map_), kImageTooLarge);

  // The mismatch can be tested only if the device's sector size differs from the 64 KiB of this
  // dump.
  if (sector_ != k64K) {
    FileSystemImage other;
    const Bytes small = Dump(0x10005, 1, k64K, Filled(k64K, 1));
    ASSERT_EQ(other.LoadDumpFromMemory(small.data(), static_cast<uint32_t>(small.size()), false), kOk);
    EXPECT_EQ(other.SetRegionsFromMap(map_), kSectorSizeUpgrade);
  }

  // A header not yet valid takes the map's sector size.
  FileSystemImage fresh;
  EXPECT_EQ(fresh.SetRegionsFromMap(map_), kOk);
  EXPECT_EQ(fresh.GetSectorSize(), sector_);
  EXPECT_TRUE(fresh.HeaderValid());
}

TEST_F(FileSystemMapTest, UpgradesToTheDeviceSectorSize) {
  ASSERT_EQ(sector_ % 2, 0u);
  // Source sectors of half the device size make each target sector half data and half filler.
  const uint32_t half = sector_ / 2;
  FileSystemImage image;
  const Bytes data = Filled(2 * half, 1);
  // The length is set before the copy so that GetData has room for both sectors. Setters are used
  // in place of a dump because a dump header accepts multiples of 64 KiB, and the half may not be
  // one.
  ASSERT_EQ(image.SetDataLength(2 * half), kOk);
  std::copy(data.begin(), data.end(), image.GetData());
  image.SetSectorSize(half);
  image.SetSectorsLoaded(2);
  image.FileSystemHeader::SetValid(true);
  FileSystemImage target;
  ASSERT_EQ(image.UpgradeSectorSize(map_, target), kOk);
  ASSERT_EQ(target.GetDataLength(), 2 * sector_);
  EXPECT_EQ(target.GetSectorSize(), sector_);
  EXPECT_TRUE(target.IsValid());
  // Source sector s moves from s * half to s * sector_, so sectors keep their index but not their
  // byte offset. With a device size of 0x20000, source bytes 0x10000 to 0x1FFFF would land at
  // 0x20000, and the gap after each is filled with 0xFF.
  for (uint32_t s = 0; s < 2; ++s) {
    EXPECT_TRUE(std::equal(data.begin() + s * half, data.begin() + (s + 1) * half, target.GetData() + s * sector_));
    EXPECT_TRUE(std::all_of(target.GetData() + s * sector_ + half, target.GetData() + (s + 1) * sector_,
                            [](uint8_t b) { return b == 0xFF; }));
  }
  EXPECT_EQ(target.UpgradeSectorSize(map_, image), kUnsupportedCommand);  // same size
  FileSystemImage invalid;
  EXPECT_EQ(invalid.UpgradeSectorSize(map_, target), kNothingToDo);
}

// The table describes a dynamic file system in place of the fixed one. A fresh image is accepted
// by the fixture's map, so the refusals here come from the map and not from the empty image.
TEST_F(FileSystemMapTest, NeedsAFixedFileSystem) {
  HardwareSpecifics hardware(0, 3, 0, 0);
  MemoryMap map(&hardware);
  cfp_test::MctBuilder table;
  table.FlashChip(0, 0, 0x01000000, 0x01FFFFFF).Entry(1, 0, 0, {0x01010000, 0x0101FFFF}).FSDynamic(0x01800000, 0x0187FFFF, 0x01800000);
  const Bytes mct = table.Build();
  FlashDescriptor chips[2] = {{kFlashNor, 0x89, 0x01000000, 0x01FFFFFF, 0}, {kFlashNone, 0, 0, 0, 0}};
  ASSERT_EQ(map.LoadMCT(mct.data(), static_cast<uint32_t>(mct.size()), 0x505, chips), kOk);
  ASSERT_FALSE(map.IsFSFixed());
  FileSystemImage image;
  EXPECT_EQ(image.SetRegionsFromMap(map), kNoOSOrFixedFS);
  FileSystemImage target;
  EXPECT_EQ(image.UpgradeSectorSize(map, target), kNoOSOrFixedFS);
}

}  // namespace
