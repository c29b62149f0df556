/*
 * Checks how two kinds of signed flash image are loaded, written, dumped and placed into a memory
 * map. Helpers build a good image as plain bytes; the tests then damage single fields and compare
 * the result codes. The fixture installs a test key set before a test body runs and gives the test
 * a folder of its own for the files to load. One image object is reused over many loads, with
 * validity checked after failures, so a good image left over from an earlier load would be
 * noticed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cfp/images/osext/DSPOSFileImage.h"
#include "cfp/images/osext/OSExtFileImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Record;

namespace {

// Header, records of the given types (8 data bytes each), RSA trailer.
Bytes OSExtImage(uint32_t version, const std::vector<uint32_t>& types) {
  // The third header word is the total size of the records, 16 bytes per type: type, data length
  // and 8 data bytes. Types {0, 1} give 12 + 32 bytes and a 184-byte trailer, 228 together, a size
  // that later tests rely on.
  Record r(12);
  r.U32(0, OSExtFileImage::kMagic).U32(4, version).U32(8, static_cast<uint32_t>(types.size() * 16));
  for (uint32_t type : types) {
    Record rec(16);
    rec.U32(0, type).U32(4, 8).U32(8, 0xA5A5A5A5).U32(12, type);
    r.Append(rec.bytes());
  }
  return cfp_test::AddTrailer(r.bytes(), cfp_test::Trailer{});
}

using DspSpec = cfp_test::DspOsImageSpec;
constexpr uint32_t kDspSize = cfp_test::kDspOsSize;

Bytes DspImage(const DspSpec& spec) { return cfp_test::MakeDspOsImage(spec); }

class OSExtImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());
    // Seed and test name go into the folder name so that different tests do not overwrite one
    // another's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("osext-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const Bytes& bytes, const char* name = "image.bin") {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed before the path is returned and the
    // caller can load the file at once. Calls without a name overwrite the same image.bin.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(OSExtImagesTest, OSExtensionFiles) {
  OSExtFileImage image;
  EXPECT_FALSE(image.IsValid());
  EXPECT_EQ(image.GetVersion(), 0u);
  // The low half of the version does not affect acceptance: 0x0001FFFF loads, while 0x00020000 in
  // the cases below is refused.
  ASSERT_EQ(image.LoadFile(Write(OSExtImage(0x0001FFFF, {0, 1})).c_str()), kOk);
  EXPECT_TRUE(image.IsValid());
  EXPECT_EQ(image.GetVersion(), 0x0001FFFFu);
  EXPECT_TRUE(image.HasSignature(Rsa));

  struct Case {
    Bytes file;
    int result;
  } cases[] = {
      {OSExtImage(0x00020000, {0}), kUnsupportedLayout},
      {OSExtImage(0x10000, {0, 2}), kTruncatedInput},
      {Bytes(11, 0), kTruncatedInput},
      {Record(12).U32(0, 0x12345678).bytes(), kFormatError},
      {Record(12).U32(0, OSExtFileImage::kMagic).U32(8, 8).bytes(), kTruncatedInput},  // record past the file
      {Record(200).U32(0, OSExtFileImage::kMagic).bytes(), kFormatError},             // no trailer
  };
  // The image held a good file just before this loop, so the validity check shows that a failed
  // load drops it.
  for (const Case& c : cases) {
    EXPECT_EQ(image.LoadFile(Write(c.file).c_str()), c.result);
    EXPECT_FALSE(image.IsValid());
  }
  // Records that are well formed but run past the end of the file.
  Record past(12);
  // The record's 8-byte header and 2992 data bytes add up to the 3000 in the image header, so the
  // lengths agree with each other and just the file size contradicts them.
  past.U32(0, OSExtFileImage::kMagic).U32(8, 3000).U32(12, 0).U32(16, 2992);
  EXPECT_EQ(image.LoadFile(Write(cfp_test::AddTrailer(past.bytes(), cfp_test::Trailer{})).c_str()), kFormatError);
  EXPECT_EQ(image.LoadFile(nullptr), kBadArgument);
  EXPECT_EQ(image.LoadFile((dir_ / "missing").c_str()), kOpenFailed);
}

TEST_F(OSExtImagesTest, OSExtensionFromMemoryAndWritten) {
  const Bytes bytes = OSExtImage(0x10000, {0, 1});
  // Size of the two records. With the 12-byte header and the 184-byte trailer the image takes r +
  // 196 bytes, so r + 195 is one byte short.
  const uint32_t r = 32;
  OSExtFileImage image;
  EXPECT_EQ(image.LoadFromMemory(bytes.data(), r + 195), kFormatError);
  EXPECT_FALSE(image.IsValid());
  Bytes longer = bytes;
  // Bytes behind the trailer are tolerated and cut off: 328 bytes go in and the image keeps 228.
  longer.resize(bytes.size() + 100, 0x77);
  ASSERT_EQ(image.LoadFromMemory(longer.data(), static_cast<uint32_t>(longer.size())), kOk);
  EXPECT_EQ(image.GetDataLength(), r + 196);
  EXPECT_EQ(Bytes(image.GetData(), image.GetData() + image.GetDataLength()), bytes);
  // After a load from memory the version reads 0 although the bytes carry 0x10000; after LoadFile,
  // in the test above, it is the one in the file.
  EXPECT_EQ(image.GetVersion(), 0u);
  Bytes tooNew = bytes;
  // Byte 6 is the third byte of the little-endian version at offset 4, so 0x00010000 becomes
  // 0x00020000.
  tooNew[6] = 2;
  EXPECT_EQ(image.LoadFromMemory(tooNew.data(), static_cast<uint32_t>(tooNew.size())), kUnsupportedLayout);
  EXPECT_EQ(image.LoadFromMemory(nullptr, 10), kFailed);
  Bytes huge = bytes;
  // A record size of 0xFFFFFFFF tests for overflow: in 32 bits 12 + 0xFFFFFFFF + 184 wraps to 195,
  // which would seem to fit into the 228 bytes.
  huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
  EXPECT_EQ(image.LoadFromMemory(huge.data(), static_cast<uint32_t>(huge.size())), kFormatError);

  // The failed load above left nothing to write, so the image is loaded again before the write is
  // tried for real.
  EXPECT_EQ(image.WriteFile((dir_ / "x").c_str()), kFailed);
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  EXPECT_EQ(image.WriteFile(nullptr), kBadArgument);
  const std::string out = (dir_ / "written.bin").string();
  ASSERT_EQ(image.WriteFile(out.c_str()), kOk);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), bytes);

  cfp_test::RecordingNotifier notifier;
  image.Dump(&notifier, 2);
  EXPECT_EQ(notifier.printed, "OS Extended:\n    Data Length:       0xE4\n\n");
  OSExt record;
  notifier.Clear();
  record.Dump(&notifier, 2);
  EXPECT_EQ(notifier.printed, "");
  // Without this flag an empty record prints nothing; with it the record reports that it is not
  // present.
  record.SetMetrics(true);
  record.Dump(&notifier, 2);
  EXPECT_EQ(notifier.printed, "OSExt * Not present *\n\n");
}

TEST_F(OSExtImagesTest, DSPOSFiles) {
  DSPOSFileImage image;
  EXPECT_EQ(image.GetSize(), 0xFFFFFFFFu);
  const Bytes good = DspImage(DspSpec{});
  // LoadFile refuses a file of odd size, as the odd case below shows, so the good image has to be
  // even for the next load to work.
  ASSERT_EQ(good.size() % 2, 0u);
  ASSERT_EQ(image.LoadFile(Write(good).c_str()), kOk);
  EXPECT_TRUE(image.IsValid());
  EXPECT_EQ(image.GetSize(), kDspSize);
  EXPECT_EQ(image.GetMetrics().GetHardwareID(), 0x94000903u);
  EXPECT_EQ(image.GetMetrics().GetVersion(), 0x01028003u);

  DspSpec small;
  // Together with the 184-byte trailer this makes 1022 bytes; the odd body of 2001 makes 2185.
  small.bodySize = 1022 - 184;
  DspSpec odd;
  odd.bodySize = 2001;
  DspSpec overflowAtEnd;
  overflowAtEnd.overflowStart = 0x01880000;  // the metrics' end address
  overflowAtEnd.overflowEnd = 0x01890000;
  DspSpec kernelOutside;
  kernelOutside.kernelOffset = 0x100000;
  DspSpec badVersion;
  badVersion.metricsVersion = 0x0000FFFF;
  // There are two results per image because the file loader is stricter: small size, odd size and
  // the overflow range are refused from a file but accepted from memory. A bad kernel offset or
  // metrics version fails both ways.
  struct Case {
    Bytes file;
    int file_result;
    int memory_result;
  } cases[] = {
      {DspImage(small), kFormatError, kOk},
      {DspImage(odd), kFormatError, kOk},
      {DspImage(overflowAtEnd), kFormatError, kOk},
      {DspImage(kernelOutside), kFormatError, kFormatError},
      {DspImage(badVersion), kFormatError, kFormatError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.LoadFile(Write(c.file).c_str()), c.file_result);
    EXPECT_FALSE(image.IsValid());
    EXPECT_EQ(image.LoadFromMemory(c.file.data(), static_cast<uint32_t>(c.file.size())), c.memory_result);
    EXPECT_EQ(image.IsValid(), c.memory_result == kOk);
  }

  DspSpec noMetrics;
  noMetrics.metricsVersion = 0;
  noMetrics.kernelOffset = 0x100000;  // not needed without metrics
  ASSERT_EQ(image.LoadFile(Write(DspImage(noMetrics)).c_str()), kOk);
  EXPECT_TRUE(image.GetMetrics().HasMetrics());
  EXPECT_FALSE(image.GetMetrics().IsPresent());

  Bytes badMagic = good;
  badMagic[12] ^= 1;
  EXPECT_EQ(image.LoadFromMemory(badMagic.data(), static_cast<uint32_t>(badMagic.size())), kFormatError);
  Bytes sizePast = good;
  sizePast[22] = 0x10;  // end far past the bytes
  EXPECT_EQ(image.LoadFromMemory(sizePast.data(), static_cast<uint32_t>(sizePast.size())), kFormatError);
  EXPECT_EQ(image.LoadFromMemory(good.data(), 20), kFormatError);
  EXPECT_EQ(image.LoadFromMemory(nullptr, 20), kFailed);

  ASSERT_EQ(image.LoadFromMemory(good.data(), static_cast<uint32_t>(good.size())), kOk);
  cfp_test::RecordingNotifier notifier;
  image.Dump(&notifier, 2);
  // A search with rfind from position 0 can match at the start alone, so the report must begin
  // with this word.
  EXPECT_EQ(notifier.printed.rfind("DSPOS", 0), 0u);
  EXPECT_NE(notifier.printed.find("DSP OS RSA signature:"), std::string::npos);
}

TEST_F(OSExtImagesTest, PlaceThemselvesInTheirRegions) {
  HardwareSpecifics hardware(0, 3, 0, 0);
  MemoryMap map(&hardware);
  const Bytes ext = OSExtImage(0x10000, {0, 1});  // 228 bytes
  const Bytes dsp = DspImage(DspSpec{});
  cfp_test::MctBuilder table;
  // Region ends are inclusive. Entry 19 runs from 0x01020000 to 0x010200E2, which is 227 bytes for
  // an image of 228; entry 18 offers 64 KiB.
  table.FlashChip(0, 0, 0x01000000, 0x01FFFFFF)
      .Entry(1, 0, 0, {0x01010000, 0x0101FFFF})
      .Entry(19, 0, 0, {0x01020000, 0x01020000 + static_cast<uint32_t>(ext.size()) - 2})
      .Entry(18, 0, 0, {0x01030000, 0x0103FFFF});
  const Bytes mct = table.Build();
  FlashDescriptor chips[2] = {{kFlashNor, 0x89, 0x01000000, 0x01FFFFFF, 0}, {kFlashNone, 0, 0, 0, 0}};
  ASSERT_EQ(map.LoadMCT(mct.data(), static_cast<uint32_t>(mct.size()), 0x505, chips), kOk);

  OSExtFileImage image;
  ASSERT_EQ(image.LoadFromMemory(ext.data(), static_cast<uint32_t>(ext.size())), kOk);
  EXPECT_EQ(image.SetRegionsFromMap(map), kImageLargerThanRegion);  // one byte larger
  DSPOSFileImage dspImage;
  EXPECT_EQ(dspImage.SetRegionsFromMap(map), kNothingToDo);  // region but no image
  EXPECT_FALSE(dspImage.IsValid());
  ASSERT_EQ(dspImage.LoadFromMemory(dsp.data(), static_cast<uint32_t>(dsp.size())), kOk);
  ASSERT_EQ(dspImage.SetRegionsFromMap(map), kOk);
  MemoryRegion region;
  dspImage.GetRegion(0, region);
  EXPECT_EQ(region.GetStart(), 0x01030000u);
  // The region is cut to the length of the image instead of keeping the 0x10000 bytes the map
  // offers.
  EXPECT_EQ(region.GetLength(), dsp.size());

  // This map has neither entry 18 nor entry 19. Both images are still loaded, so the failures come
  // from the map.
  MemoryMap bare(&hardware);
  cfp_test::MctBuilder plain;
  plain.FlashChip(0, 0, 0x01000000, 0x01FFFFFF).Entry(1, 0, 0, {0x01010000, 0x0101FFFF});
  const Bytes plainMct = plain.Build();
  ASSERT_EQ(bare.LoadMCT(plainMct.data(), static_cast<uint32_t>(plainMct.size()), 0x505, chips), kOk);
  EXPECT_EQ(image.SetRegionsFromMap(bare), kFailed);
  EXPECT_EQ(dspImage.SetRegionsFromMap(bare), kFailed);
}

}  // namespace
