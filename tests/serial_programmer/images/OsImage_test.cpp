/*
 * Builds small synthetic OS images, opens them and checks what is read from their trailer and
 * records, what is sent to a recording link and what the file description reports. Tests change
 * fields of one builder and build again, so a setting stays in force for the later images of the
 * same test. The last two tests go through real files, first by direct calls and then through the
 * library's function table, and need LOADER_HOME to be set.
 */
#include "serial_programmer/images/OsImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "serial_programmer/entry/FlintmarkLibrary.h"
#include "serial_programmer/images/ImageFileDescription.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/support/OsImageBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"
#include "serial_programmer/support/RecordingBootLink.h"

namespace flintmark {
namespace {

using flintmark_test::OsImageBuilder;
using flintmark_test::RecordingBootLink;

// The library's CRC-32 (no conditioning) from zlib's conditioned one.
uint32_t PlainCrc(uint32_t value, const uint8_t* data, size_t length) {
  // The crc32 of zlib inverts the value on entry and again on exit. Inverting it here both times
  // cancels that, so 0 really starts at 0 and a result can be passed in again to continue over the
  // next bytes.
  return ~static_cast<uint32_t>(crc32(~value, data, static_cast<uInt>(length)));
}

// Each call builds the image afresh, so changing the builder later does not affect an image that
// is already open.
std::shared_ptr<FileBytes> Bytes(const OsImageBuilder& b) { return std::make_shared<FileBytes>(b.Build()); }

// Opens the image and returns what it printed on standard output.
bool OpenCapturing(OsImage& os, const OsImageBuilder& b, std::string* printed) {
  // The capture must be ended before the next one starts, so the result is kept in a variable
  // until the text has been fetched.
  testing::internal::CaptureStdout();
  const bool ok = os.Open(Bytes(b));
  *printed = testing::internal::GetCapturedStdout();
  return ok;
}

TEST(OsImageTest, TheTrailerMustNameItsOwnAddress) {
  OsImageBuilder b;
  OsImage good;
  ASSERT_TRUE(good.Open(Bytes(b)));
  EXPECT_EQ(good.Name(), "OS.EXE");
  EXPECT_EQ(good.Base(), b.base);
  EXPECT_EQ(good.DeviceSize(), b.length);
  EXPECT_FALSE(good.IsScrambled());
  b.selfDelta = 4;
  OsImage bad;
  EXPECT_FALSE(bad.Open(Bytes(b)));
  // One byte less than the 72-byte trailer, so there is no room to look for one.
  const std::vector<uint8_t> tiny(71, 0);
  EXPECT_FALSE(bad.Open(std::make_shared<FileBytes>(tiny)));
}

TEST(OsImageTest, NamesMustEndInExeAndLieInsideTheImage) {
  // The first case shows that the ending is compared without regard to case, the last that the
  // bare letters EXE are not enough.
  struct Case {
    const char* name;
    bool pastImage;
    bool valid;
  } cases[] = {{"Os.ExE", false, true}, {"OS.DLL", false, false}, {"OS.EXE", true, false}, {"EXE", false, false}};
  for (const Case& c : cases) {
    OsImageBuilder b;
    b.name = c.name;
    b.namePastImage = c.pastImage;
    OsImage os;
    std::string printed;
    EXPECT_EQ(OpenCapturing(os, b, &printed), c.valid) << c.name;
    // A refused name also prints a text on standard output, and a good one must print nothing.
    EXPECT_EQ(printed, c.valid ? "" : kSectionOverlapText) << c.name;
  }
}

TEST(OsImageTest, VersionComesFromTheRecordOrTheImageCrc) {
  OsImageBuilder b;
  OsImage full;
  ASSERT_TRUE(full.Open(Bytes(b)));
  EXPECT_EQ(full.Version(), MakeVersion(b.versionHigh, b.versionLow));
  // A record of 20 bytes is too short to give the high half of the version, which then reads as 0.
  b.recordLength = 20;
  OsImage shortRecord;
  ASSERT_TRUE(shortRecord.Open(Bytes(b)));
  EXPECT_EQ(shortRecord.Version(), MakeVersion(0, b.versionLow));
  b.recordLength = 0;
  const std::vector<uint8_t> image = b.Build();
  OsImage none;
  ASSERT_TRUE(none.Open(std::make_shared<FileBytes>(image)));
  EXPECT_FALSE(none.HasRecord());
  // Without a record the high half is 0xFFFFFFFF and the low half is the CRC of the image up to
  // its 72-byte trailer.
  EXPECT_EQ(none.Version(), MakeVersion(0xFFFFFFFF, PlainCrc(0, image.data(), image.size() - 72)));
}

TEST(OsImageTest, ThunkBlocksMoveTheBaseOnlyWithALongRecord) {
  OsImageBuilder b;
  OsImage os;
  ASSERT_TRUE(os.Open(Bytes(b)));
  EXPECT_EQ(os.GetThunkBlocks(), 0u);
  EXPECT_TRUE(os.SetThunkBlocks(2));
  // A thunk block takes 65536 bytes below the image, so two lower the base by 131072 and add as
  // much to the size on the device.
  EXPECT_EQ(os.Base(), b.base - 131072);
  EXPECT_EQ(os.GetThunkBlocks(), 2u);
  EXPECT_EQ(os.DeviceSize(), b.length + 131072);
  EXPECT_FALSE(os.SetThunkBlocks(6));

  b.recordLength = 20;
  OsImage shortRecord;
  ASSERT_TRUE(shortRecord.Open(Bytes(b)));
  // 0xFFFFFFFF says that the record has no place for the number. Setting 0 is still accepted, as
  // it changes nothing.
  EXPECT_EQ(shortRecord.GetThunkBlocks(), 0xFFFFFFFFu);
  EXPECT_FALSE(shortRecord.SetThunkBlocks(1));
  EXPECT_TRUE(shortRecord.SetThunkBlocks(0));

  b.recordLength = 36;
  // An image whose field already holds 1 is refused when it is opened.
  b.thunkField = 1;
  OsImage preset;
  EXPECT_FALSE(preset.Open(Bytes(b)));
}

TEST(OsImageTest, HardwareRecordFromTheImageOrBuiltIn) {
  OsImageBuilder b;
  OsImage builtIn;
  ASSERT_TRUE(builtIn.Open(Bytes(b)));
  EXPECT_EQ(builtIn.HardwareId(), 0x01010100u);
  EXPECT_EQ(builtIn.FurtherHardwareId(0), 0x01010200u);
  EXPECT_EQ(builtIn.FurtherHardwareId(1), 0u);
  EXPECT_EQ(builtIn.HardwareName(), "QOR Corvanthessilaine for Mobitex (Intel)");

  b.withHardwareRecord = true;
  b.hardwareId = 0x02020200;
  b.furtherIds[0] = 0x02020300;
  OsImage own;
  ASSERT_TRUE(own.Open(Bytes(b)));
  EXPECT_EQ(own.HardwareId(), 0x02020200u);
  EXPECT_EQ(own.FurtherHardwareId(0), 0x02020300u);
  EXPECT_EQ(own.HardwareName(), "Test handheld");
}

TEST(OsImageTest, WritesTheImageAtItsBaseWithTheCrcInItsTrailer) {
  OsImageBuilder b;
  OsImage os;
  ASSERT_TRUE(os.Open(Bytes(b)));
  ASSERT_TRUE(os.Place({b.base, 0x1000, 0, 0x1234}));
  // The refused placement does not disturb the first one: the write below still goes to the
  // original base.
  EXPECT_FALSE(os.Place({b.base + 0x10000, 0x1000, 0, 0}));
  RecordingBootLink link;
  ASSERT_TRUE(os.Write(link, nullptr));
  ASSERT_EQ(link.Writes().size(), 1u);
  EXPECT_EQ(link.Writes()[0].address, b.base);
  std::vector<uint8_t> expected = b.Build();
  // The CRC stops 108 bytes before the end, at the 72-byte trailer and the 36 bytes in front of
  // it. It goes into the trailer at offset 20.
  const uint32_t crc = PlainCrc(0, expected.data(), b.length - 108);
  StoreWord(expected.data() + b.length - 72 + 20, crc);
  StoreWord(expected.data() + b.length - 72, 0xFFFFFFFF);  // alone in its group
  EXPECT_EQ(link.Writes()[0].bytes, expected);
  // Continues from the first CRC over the last 108 bytes as they were written, so both trailer
  // words must be patched before this. The result equals one pass over the whole written image.
  const uint32_t result = PlainCrc(crc, expected.data() + b.length - 108, 108);
  EXPECT_EQ(os.LoadResult().crc, result);
  EXPECT_EQ(os.LoadResult().base, b.base);
  EXPECT_EQ(os.LoadResult().size, b.length);
  EXPECT_TRUE(os.LoadResult().written);
}

TEST(OsImageTest, ScrambledRegionIsWrittenWithItsKeyInChunks) {
  OsImageBuilder b;
  b.scrambled = true;
  b.scrambleStart = 0x1000;
  // The region is 0x250 bytes long and is cut into chunks of 0x100, 0x100 and 0x50. What lies
  // before and after it goes out in one write each, with key 0.
  b.scrambleEnd = 0x1250;
  b.scrambleChunk = 0x100;
  b.scrambleKey = 0x1234;
  OsImage os;
  ASSERT_TRUE(os.Open(Bytes(b)));
  EXPECT_TRUE(os.IsScrambled());
  EXPECT_EQ(os.Version(), MakeVersion(b.versionHigh, b.versionLow));
  RecordingBootLink link;
  ASSERT_TRUE(os.Write(link, nullptr));
  std::vector<std::tuple<uint32_t, size_t, uint16_t>> writes;
  for (const auto& w : link.Writes()) writes.emplace_back(w.address, w.bytes.size(), w.key);
  const std::vector<std::tuple<uint32_t, size_t, uint16_t>> expected = {
      {b.base, 0x1000, 0},           {b.base + 0x1000, 0x100, 0x1234}, {b.base + 0x1100, 0x100, 0x1234},
      {b.base + 0x1200, 0x50, 0x1234}, {b.base + 0x1250, b.length - 0x1250, 0}};
  EXPECT_EQ(writes, expected);
  // The trailer keeps the CRC it came with.
  EXPECT_EQ(link.Word(b.base + b.length - 72 + 20), b.crc);

  // A zero chunk length, or a region outside the image, is no OS.
  for (auto tweak : {+[](OsImageBuilder& x) { x.scrambleChunk = 0; }, +[](OsImageBuilder& x) { x.scrambleEnd = x.length + 1; },
                     +[](OsImageBuilder& x) { x.scrambleStart = x.scrambleEnd + 1; }}) {
    // Starts from the good image each time, so a refusal can be put down to the one field that was
    // changed.
    OsImageBuilder bad = b;
    tweak(bad);
    OsImage refused;
    EXPECT_FALSE(refused.Open(Bytes(bad)));
  }
}

TEST(OsImageTest, ExportsEnterTheRegistryUnderTheOsName) {
  OsImageBuilder b;
  OsImage os;
  ASSERT_TRUE(os.Open(Bytes(b)));
  ExportRegistry exports;
  os.AddExports(exports);
  // The lookup by name succeeds although it asks for ANY.EXE and the image is called OS.EXE. The
  // lookup by ordinal below uses the real name.
  EXPECT_EQ(exports.LookupByName("ANY.EXE", "QorFree", "A.DLL"), 0x3F80104u);
  EXPECT_EQ(exports.LookupByOrdinal("OS.EXE", 1, "A.DLL"), 0x3F80100u);
}

TEST(ImageFileDescriptionTest, DescribesAnOsImageWithItsFurtherIds) {
  OsImageBuilder b;
  b.withHardwareRecord = true;
  b.furtherIds[0] = 0x01010200;
  // Slot 1 is left unset. The description closes the gap, so this id comes out at index 1 and a
  // zero ends the list.
  b.furtherIds[2] = 0x01010300;
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/os.bin";
  ASSERT_TRUE(flintmark_test::WriteFileBytes(path, b.Build()));
  ImageFileInfo* info = DescribeImageFile(path.c_str(), false);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "OS.EXE");
  EXPECT_EQ(info->versionLow, b.versionLow);
  EXPECT_EQ(info->versionHigh, b.versionHigh);
  EXPECT_EQ(info->size, b.length);
  EXPECT_EQ(info->hardwareId, 0x01010100u);
  ASSERT_NE(info->furtherHardwareIds, nullptr);
  EXPECT_EQ(info->furtherHardwareIds[0], 0x01010200u);
  EXPECT_EQ(info->furtherHardwareIds[1], 0x01010300u);
  EXPECT_EQ(info->furtherHardwareIds[2], 0u);
  // The caller owns the description and hands it back here; neither it nor its id list may be used
  // afterwards.
  ReleaseImageFileInfo(info);

  b.selfDelta = 8;
  ASSERT_TRUE(flintmark_test::WriteFileBytes(path, b.Build()));
  EXPECT_EQ(DescribeImageFile(path.c_str(), false), nullptr);
  EXPECT_EQ(DescribeImageFile((path + ".missing").c_str(), false), nullptr);
  EXPECT_EQ(DescribeImageFile(nullptr, false), nullptr);
  // A pipe named as an image is no image, and opening it does not wait.
  const std::string pipe = path + ".pipe";
  // Opening a pipe for reading normally blocks until a writer appears. There is none here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(DescribeImageFile(pipe.c_str(), false), nullptr);
}

TEST(ImageFileDescriptionTest, TheFunctionTableDescribesAndReleases) {
  FlintmarkHostCallbacks callbacks{};
  FlintmarkApi api{};
  // Fills the function table, whose pointers are null until then, so it must succeed before
  // anything is called through it.
  ASSERT_TRUE(StartLibrary(&callbacks, &api));
  OsImageBuilder b;
  b.withHardwareRecord = true;
  b.furtherIds[0] = 0x01010200;
  b.furtherIds[1] = 0x01010300;
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/table-os.bin";
  ASSERT_TRUE(flintmark_test::WriteFileBytes(path, b.Build()));
  ImageFileInfo* info = api.GetImageFileInfo(path.c_str(), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "OS.EXE");
  EXPECT_EQ(info->hardwareId, 0x01010100u);
  EXPECT_EQ(info->furtherHardwareIds[1], 0x01010300u);
  api.FreeImageFileInfo(info);
  // Releasing null is allowed, so callers need not check the result of a failed description first.
  api.FreeImageFileInfo(nullptr);
  EXPECT_EQ(api.GetImageFileInfo(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace flintmark
