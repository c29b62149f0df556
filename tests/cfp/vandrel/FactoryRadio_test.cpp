// A factory image set that carries a radio image, read through the radio
// image class: the hardware-id checks, the container record, the radio's
// flash and digest files.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FakeRadio.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"
#include "cfp/vandrel/image/VandrelRadioImageReader.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
namespace fs = std::filesystem;

// SetDataLength has to come first, since the copy goes into the buffer GetData returns. Tests pass
// the pointer of a temporary, which is freed at the end of that statement.
std::unique_ptr<FileImage> Raw(const Bytes& bytes) {
  auto image = std::make_unique<FileImage>();
  image->SetDataLength(static_cast<uint32_t>(bytes.size()));
  std::memcpy(image->GetData(), bytes.data(), bytes.size());
  return image;
}

// A file that cannot be opened reads as empty, so a missing output shows up as a failed
// comparison.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Two uppercase digits per byte; the third char of the buffer is for the NUL that snprintf writes.
std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

// Gives each test the test keys and a directory of its own. The process id and test name in the
// path keep parallel runs apart, and TearDown removes both the directory and the key override so
// that later tests start without them.
class FactoryRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());
    dir_ = fs::temp_directory_path() / ("factory-radio-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ImageKeyProvider::ClearOverrides();
    fs::remove_all(dir_);
  }
  // The same ids always give the same bytes, so a test can build the file again to get the
  // expected content. The digest test repeats the code pattern, so the two must change together.
  static Bytes RadioFile(const std::vector<uint32_t>& ids) {
    Bytes code(0x800);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 3 + 1);
    cfp_test::RadioFileBuilder builder;
    builder.Version(0x0A090807).Regions({{0, 0x6000, 4}, {0x10000, 0x370000, 1}}).Ids(ids);
    builder.Block(0x10000, code).Block(0x20000, Bytes(0x100, 0x42));
    return builder.Build();
  }
  static void LoadOs(OSFileImage& image, uint32_t hardwareId) {
    cfp_test::OsImageSpec spec;
    spec.hardwareId = hardwareId;
    const Bytes bytes = cfp_test::MakeOsImage(spec);
    // ASSERT_EQ returns only from this helper: after a failed load the test is marked failed, but
    // the caller carries on.
    ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  }
  fs::path dir_;
};

// The match is tried in both orders: a radio offered to a set that has an OS image, and an OS
// image offered to a set that has a radio.
TEST_F(FactoryRadioTest, RadioImagesAreCheckedAgainstTheDevice) {
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  EXPECT_EQ(set.SetVandrelImage(Raw(Bytes(64, 0x11)).get()), kFormatError);
  OSFileImage os505, os605;
  LoadOs(os505, 0x4000505);
  LoadOs(os605, 0x605);
  // No radio has been accepted yet, so this OS image has nothing to disagree with.
  ASSERT_EQ(set.SetOSImage(&os605), kOk);
  EXPECT_EQ(set.SetVandrelImage(Raw(RadioFile({0x4000505})).get()), kNotForThisRadio);
  ASSERT_EQ(set.SetOSImage(&os505), kOk);
  // One matching id in the list is enough: 0x4000505 is the second entry here. The OS image with
  // 0x605 matches neither and is refused next.
  ASSERT_EQ(set.SetVandrelImage(Raw(RadioFile({0x505, 0x4000505})).get()), kOk);
  EXPECT_EQ(set.SetOSImage(&os605), kNotForThisRadio);

  // The container's radio record carries the image's own version.
  FileImage container;
  ASSERT_EQ(set.WriteContainer(container, false), kOk);
  // A second set with its own reader loads the container, so the checks below see only what was
  // written to it.
  PlantFileImage back(std::make_unique<VandrelRadioImageReader>());
  ASSERT_EQ(back.LoadFromMemory(container.GetData(), container.GetDataLength()), kOk);
  const FileImage& radio = back.GetRadioImage();
  const Bytes expected = RadioFile({0x505, 0x4000505});
  EXPECT_EQ(Bytes(radio.GetData(), radio.GetData() + radio.GetDataLength()), expected);
  ASSERT_EQ(back.GetRadioReader().Read(radio.GetData(), radio.GetDataLength()), kOk);
  EXPECT_EQ(back.GetRadioReader().GetVersion(), 0x0A090807u);
  EXPECT_EQ(back.GetRadioReader().GetValueTable(), (std::vector<uint32_t>{0x505, 0x4000505}));
}

TEST_F(FactoryRadioTest, FlashAndDigestFilesOfTheRadio) {
  PlantFileImage set(std::make_unique<VandrelRadioImageReader>());
  const Bytes file = RadioFile({0x505});
  ASSERT_EQ(set.SetVandrelImage(Raw(file).get()), kOk);
  const std::string base = (dir_ / "set").string();
  // With false the part is the radio file unchanged; with true it is the flash content. Both go to
  // the same name, so the first has to be read before the second save.
  ASSERT_EQ(set.SavePartFiles(base.c_str(), false), kOk);
  EXPECT_EQ(ReadAll(base + "-vandrel"), file);
  ASSERT_EQ(set.SavePartFiles(base.c_str(), true), kOk);
  const Bytes flash = ReadAll(base + "-vandrel");
  ASSERT_EQ(flash.size(), 0x800000u);
  // Code byte 1 is 1 * 3 + 1 = 4 and lands at 0x10000 + 1. The second block fills 0x20000 to
  // 0x200FF, so 0x20100 is the first byte after it and reads as 0xFF.
  EXPECT_EQ(flash[0x10001], 4);
  EXPECT_EQ(flash[0x20000], 0x42);
  EXPECT_EQ(flash[0x20100], 0xFF);
  EXPECT_EQ(fs::status(base + "-vandrel").permissions() & fs::perms::group_all, fs::perms::none);

  ASSERT_EQ(set.SaveDigestFiles(base.c_str()), kOk);
  // The expected digest is taken over the 0x800 code bytes alone; the 0x42 block at 0x20000 is not
  // part of it.
  Bytes code(0x800);
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 3 + 1);
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(code.data(), code.size(), digest);
  const Bytes text = ReadAll(base + "-vandrel.sha");
  // The match is exact: 40 uppercase digits with no line break or file name after them.
  EXPECT_EQ(std::string(text.begin(), text.end()), Hex(digest, sizeof digest));

  uint8_t fromReader[20] = {};
  VandrelRadioImageReader reader;
  // Nothing has been read yet, so the reader has no digest to give.
  EXPECT_EQ(reader.GetDigest(fromReader), kFailed);
  ASSERT_EQ(reader.Read(file.data(), static_cast<uint32_t>(file.size())), kOk);
  ASSERT_EQ(reader.GetDigest(fromReader), kOk);
  EXPECT_EQ(Bytes(fromReader, fromReader + 20), Bytes(digest, digest + 20));
  cfp_test::RecordingNotifier notifier;
  set.Dump(&notifier, 2);
  EXPECT_NE(notifier.printed.find("Vandrel File Image:"), std::string::npos);
  // A truncated file is no radio image, and the reader forgets the last.
  EXPECT_EQ(reader.Read(file.data(), 20), kTruncatedInput);
  EXPECT_EQ(reader.GetVersion(), 0u);
  EXPECT_TRUE(reader.GetValueTable().empty());
}

}  // namespace
