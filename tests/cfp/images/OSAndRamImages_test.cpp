/*
 * Checks OS and RAM images built by a generator from small specs. A test makes a good image, loads
 * it and compares addresses, signatures and printed text, or damages one field and expects a
 * certain result code. Generated images verify because the fixture installs a test key set before
 * each test and clears it afterwards. Further tests place the OS in a memory map's region and load
 * both image kinds through the default RAM image loader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cfp/images/os/ImageRamImageLoader.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/os/RamImageFileImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::OsImageSpec;
using cfp_test::RamImageSpec;
namespace fs = std::filesystem;

class OSImageTest : public ::testing::Test {
 protected:
  // The override is static state shared by the whole process, so TearDown has to clear it or later
  // tests would see the test keys.
  void SetUp() override { ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet()); }
  void TearDown() override { ImageKeyProvider::ClearOverrides(); }
  static int Load(OSFileImage& image, const Bytes& bytes) {
    return image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  static std::string WriteTemp(const Bytes& bytes) {
    // Each call in a process writes the same path, so the latest bytes replace the earlier ones.
    // Removing the file is left to the test.
    const fs::path path = fs::temp_directory_path() / ("os_" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path.string();
  }
};

TEST_F(OSImageTest, FullImageLoadsFromMemoryAndFile) {
  const Bytes bytes = cfp_test::MakeOsImage(OsImageSpec{});
  OSFileImage image;
  ASSERT_EQ(Load(image, bytes), kOk);
  const OS& os = image.GetOS();
  EXPECT_EQ(os.GetStart(), 0x01010000u);
  // The end address is exclusive: the start plus the 8192 bytes of the image.
  EXPECT_EQ(os.GetEnd(), 0x01010000u + 8192);
  EXPECT_EQ(os.GetSVNumber(), 42);
  EXPECT_TRUE(os.GetApp().IsPresent());
  EXPECT_EQ(os.GetApp().GetStart(), 0x01010800u);
  EXPECT_EQ(image.GetCodeSignatureCount(), 3u);
  uint32_t value = 0;
  const uint8_t* target = nullptr;
  // Indexes run from 0 to 2 for three entries, and 3 returns false. The target points into the
  // image's own data, so it should not be used after the image is reloaded or destroyed.
  ASSERT_TRUE(image.GetCodeSignatureEntry(2, &value, &target));
  EXPECT_EQ(value, 0x102u);
  EXPECT_EQ(target, image.GetData() + 0x720);
  EXPECT_FALSE(image.GetCodeSignatureEntry(3, &value, &target));
  EXPECT_EQ(image.VerifySignature(All, false), kOk);
  // The address range is half open. The last byte, 8191, maps into the data, while the end itself
  // and the byte before the start give null.
  EXPECT_EQ(image.DeviceToData(0x01010000 + 8192), nullptr);
  EXPECT_EQ(image.DeviceToData(0x01010000 + 8191), image.GetData() + 8191);
  EXPECT_EQ(image.DeviceToData(0x0100FFFF), nullptr);

  cfp_test::RecordingNotifier notifier;
  image.Print(&notifier, 2);
  EXPECT_NE(notifier.printed.find("    Code signature table has 3 entries.\n"), std::string::npos);
  EXPECT_NE(notifier.printed.find("    OS RSA signature:             Valid!\n"), std::string::npos);

  const std::string path = WriteTemp(bytes);
  OSFileImage fromFile;
  EXPECT_EQ(fromFile.LoadFile(path.c_str()), kOk);
  EXPECT_EQ(fromFile.GetOS().GetSVNumber(), 42);
  MemoryRegion region;
  ASSERT_EQ(fromFile.GetRegion(0, region), kOk);
  EXPECT_EQ(region.GetStart(), 0x01010000u);
  EXPECT_EQ(region.GetLength(), 8192u);
  fs::remove(path);
}

TEST_F(OSImageTest, FormatErrors) {
  OSFileImage image;
  const Bytes good = cfp_test::MakeOsImage(OsImageSpec{});
  // Not a multiple of 4, and too short for the metrics parse of a file.
  Bytes odd = good;
  // One added byte makes the length 8193.
  odd.push_back(0);
  std::string path = WriteTemp(odd);
  EXPECT_EQ(image.LoadFile(path.c_str()), kFormatError);
  OsImageSpec small;
  small.size = 1020;
  // The default application begins at 0x800, beyond these 1020 bytes, so it is switched off along
  // with the other optional parts.
  small.appOffset = 0;
  small.codeSignatures = -1;
  small.kernel = small.svNumber = small.ldr = false;
  small.trailer = cfp_test::Trailer{};
  path = WriteTemp(cfp_test::MakeOsImage(small));
  EXPECT_EQ(image.LoadFile(path.c_str()), kFormatError);
  fs::remove(path);
  EXPECT_FALSE(image.IsValid());

  // From memory: at least 560 bytes and no more than given.
  small.size = 1020;
  Bytes under560 = cfp_test::MakeOsImage(small);
  // Rewrites the end address in the metrics so that the image claims 556 bytes, still a multiple
  // of 4 but under the minimum.
  WriteLE32(under560.data() + 0x100 + 12, 0x01010000 + 556);
  EXPECT_EQ(Load(image, under560), kFormatError);
  // The image describes 8192 bytes, so offering 8191 has to fail before the missing byte is read.
  EXPECT_EQ(image.LoadFromMemory(good.data(), 8191), kFormatError);
  EXPECT_EQ(image.LoadFromMemory(nullptr, 8192), kFailed);

  // The metrics acceptance: "Qor " before 0x30001, the magic word after.
  OsImageSpec old;
  old.version = 0x30000;
  old.ldr = false;
  old.codeSignatures = -1;
  Bytes bytes = cfp_test::MakeOsImage(old);
  ASSERT_EQ(Load(image, bytes), kOk);
  // Damages the first letter of the tag. The CRC is fixed afterwards, so the refusal comes from
  // the tag and not from a checksum mismatch.
  bytes[0x100 + 60] = 'X';
  cfp_test::FixCrc(bytes);
  EXPECT_EQ(Load(image, bytes), kFormatError);
  OsImageSpec v1;
  v1.version = 0x30001;
  v1.ldr = false;
  v1.codeSignatures = -1;
  bytes = cfp_test::MakeOsImage(v1);
  ASSERT_EQ(Load(image, bytes), kOk);
  WriteLE32(bytes.data() + 0x100 + 156, 0);
  EXPECT_EQ(Load(image, bytes), kFormatError);

  // A header tag or metrics address that is wrong.
  bytes = good;
  WriteLE32(bytes.data() + 32, 0);
  EXPECT_EQ(Load(image, bytes), kFormatError);
  bytes = good;
  // The metrics address points 9000 bytes in, past the end of the 8192-byte image, so following it
  // would read outside the data.
  WriteLE32(bytes.data() + 40, 0x01010000 + 9000);
  EXPECT_EQ(Load(image, bytes), kFormatError);
}

TEST_F(OSImageTest, LdrListAndCodeSignatureTable) {
  OsImageSpec spec;
  spec.ldrTotalDelta = 4;  // the last block ends 4 bytes before the total
  OSFileImage image;
  EXPECT_EQ(Load(image, cfp_test::MakeOsImage(spec)), kBadLdrBlocks);
  // 1 MiB of declared blocks against an 8 KiB image.
  spec.ldrTotalDelta = 1 << 20;  // beyond the image
  EXPECT_EQ(Load(image, cfp_test::MakeOsImage(spec)), kBadLdrBlocks);

  spec.ldrTotalDelta = 0;
  // A count of zero is a valid table: the image loads, and printing leaves the line out.
  spec.codeSignatures = 0;
  ASSERT_EQ(Load(image, cfp_test::MakeOsImage(spec)), kOk);
  EXPECT_EQ(image.GetCodeSignatureCount(), 0u);
  cfp_test::RecordingNotifier notifier;
  image.Print(&notifier, 2);
  EXPECT_EQ(notifier.printed.find("Code signature table"), std::string::npos);
}

TEST_F(OSImageTest, HardwareSpecificRules) {
  OsImageSpec spec;
  spec.hardwareId = 0x84000E07;
  // The size reaches 1024 bytes past 0x40000, so the word patched below lies inside the image. The
  // unpatched image loads first, which shows that the refusal depends on that word.
  spec.size = 0x40000 + 1024;
  Bytes bytes = cfp_test::MakeOsImage(spec);
  OSFileImage image;
  ASSERT_EQ(Load(image, bytes), kOk);
  WriteLE32(bytes.data() + 0x40000, 0x31F373FE);
  cfp_test::FixCrc(bytes);
  EXPECT_EQ(Load(image, bytes), kImageRefused);
  EXPECT_FALSE(image.IsValid());

  // This hardware links its application 0x38000000 above where it lies.
  spec = OsImageSpec{};
  spec.hardwareId = 0x04001203;
  spec.appOffset = 0x1000;
  // The image stores the application address as 0x01011000 + 0x38000000 = 0x39011000, and loading
  // takes the bias off again. For hardware 0x505 no bias is removed, so the same address falls
  // outside the image and the load fails.
  spec.appAddressBias = 0x38000000;
  ASSERT_EQ(Load(image, cfp_test::MakeOsImage(spec)), kOk);
  EXPECT_EQ(image.GetOS().GetApp().GetStart(), 0x01011000u);
  spec.hardwareId = 0x00000505;
  EXPECT_EQ(Load(image, cfp_test::MakeOsImage(spec)), kFormatError);
}

TEST_F(OSImageTest, PlacesItselfInTheOSRegion) {
  HardwareSpecifics hardware(0, 3, 0, 0);
  MemoryMap map(&hardware);
  cfp_test::MctBuilder table;
  // The OS region, 0x01010000 to 0x01011FFF inclusive, is 8192 bytes, exactly the size of the
  // default image.
  table.FlashChip(0, 0, 0x01000000, 0x01FFFFFF).Entry(1, 0, 0, {0x01010000, 0x01011FFF});
  const Bytes mct = table.Build();
  FlashDescriptor chips[2] = {{kFlashNor, 0x89, 0x01000000, 0x01FFFFFF, 0}, {kFlashNone, 0, 0, 0, 0}};
  ASSERT_EQ(map.LoadMCT(mct.data(), static_cast<uint32_t>(mct.size()), 0x505, chips), kOk);
  OSFileImage image;
  ASSERT_EQ(Load(image, cfp_test::MakeOsImage(OsImageSpec{})), kOk);
  EXPECT_EQ(image.SetRegionsFromMap(map), kOk);

  OsImageSpec elsewhere;
  elsewhere.start = 0x01020000;
  ASSERT_EQ(Load(image, cfp_test::MakeOsImage(elsewhere)), kOk);
  EXPECT_EQ(image.SetRegionsFromMap(map), kOSNotAtRegionStart);
  OsImageSpec larger;
  // Four bytes over the region. The length stays a multiple of 4, so the image still loads and the
  // failure comes from placement.
  larger.size = 8196;
  ASSERT_EQ(Load(image, cfp_test::MakeOsImage(larger)), kOk);
  EXPECT_EQ(image.SetRegionsFromMap(map), kImageLargerThanRegion);
}

TEST_F(OSImageTest, RamImages) {
  RamImageSpec spec;
  // One byte below the smallest size accepted.
  spec.size = 559;
  RamImageFileImage image;
  const Bytes tooSmall = cfp_test::MakeRamImage(spec);
  EXPECT_EQ(image.LoadFromMemory(tooSmall.data(), 559), kFormatError);
  spec.size = 2048;
  spec.format = 0x20000;
  const Bytes newer = cfp_test::MakeRamImage(spec);
  EXPECT_EQ(image.LoadFromMemory(newer.data(), 2048), kFormatError);

  // The upper half of the format word is the major version and the lower half the minor, so
  // 0x10008 prints as 1.8. The 0x20000 above is refused as a newer major version.
  spec.format = 0x10008;
  const Bytes bytes = cfp_test::MakeRamImage(spec);
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), 2048), kOk);
  EXPECT_EQ(image.GetLoadAddress(), 0x40000000u);
  cfp_test::RecordingNotifier notifier;
  image.Print(&notifier, 2);
  EXPECT_EQ(notifier.printed,
            "RamImage (Format Version 1.8)\n"
            "    BootImageProtocol  1.2\n"
            "    Image Type:        vandrel\n"
            "    Transport Type:    USB\n"
            "    RAM Size:          0x100000\n"
            "    AuthType:          0x0\n"
            "    CFP Version:       0x0\n"
            "    Vandrel tunnel:    1\n"
            "    BlockMap Version:  0x0\n"
            "\n"
            "    RamImage RSA signature:             Valid!\n"
            "    RamImage EC521-SHA-256 signature:   Not supported by build.\n"
            "    RamImage EC521-SHA-512 signature:   Not supported by build.\n"
            "\n\n");
  notifier.Clear();
  // Level 1 stops after the heading line, without fields or signatures.
  image.Print(&notifier, 1);
  EXPECT_EQ(notifier.printed, "RamImage (Format Version 1.8)\n\n");
}

TEST_F(OSImageTest, DefaultRamImageLoaderIsTheImageClasses) {
  ASSERT_NE(GetDefaultRamImageLoaderFactory(), nullptr);
  // The factory returns a loader that the caller owns, and the unique_ptr frees it at the end of
  // the test. The load address and metrics are read after LoadRamImage has succeeded, as they come
  // from the loaded image.
  std::unique_ptr<RamImageLoader> loader = GetDefaultRamImageLoaderFactory()();
  const Bytes ram = cfp_test::MakeRamImage(RamImageSpec{});
  ASSERT_EQ(loader->LoadRamImage(ram.data(), static_cast<uint32_t>(ram.size())), kOk);
  EXPECT_EQ(loader->GetLoadAddress(), 0x40000000u);
  EXPECT_EQ(loader->GetRamImageMetrics()->GetImageType(), 8u);
  const Bytes os = cfp_test::MakeOsImage(OsImageSpec{});
  uint32_t start = 0;
  // The OS start address comes back through the pointer and matches the address the generator
  // built the image for.
  ASSERT_EQ(loader->LoadOSImage(os.data(), static_cast<uint32_t>(os.size()), &start), kOk);
  EXPECT_EQ(start, 0x01010000u);
  EXPECT_EQ(loader->LoadRamImage(nullptr, 10), kFailed);
}

}  // namespace
