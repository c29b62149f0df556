// The factory image set built part by part: the compatibility checks of
// the setters, the part list and labels, merging two sets, the container
// checked by Python's zlib, and the part and digest files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/factory/RadioImageReader.h"
#include "cfp/images/signed/ImageKeyProvider.h"
#include "cfp/model/metrics/LittleEndian.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::Record;
namespace fs = std::filesystem;

namespace {

// A radio image is any bytes starting "RDIO"; the value table is fixed by
// the test. Digest and flash files carry a text that names the image.
class RadioDouble : public RadioImageReader {
 public:
  explicit RadioDouble(std::vector<uint32_t> ids = {0x105}) : ids_(std::move(ids)) {}
  int Read(const uint8_t* bytes, uint32_t length) override {
    // The length is tested first so that memcmp does not read past an input shorter than the
    // four-byte mark. A refused input leaves the text of the last accepted one in place.
    if (length < 4 || std::memcmp(bytes, "RDIO", 4) != 0) return kFormatError;
    last_.assign(reinterpret_cast<const char*>(bytes), length);
    return kOk;
  }
  uint32_t GetVersion() const override { return 0x01020304; }
  std::vector<uint32_t> GetValueTable() const override { return ids_; }
  // The text repeats the bytes last read, so a test can tell from the file alone which image
  // reached the reader and whether the digest or the flash writer made it.
  int SaveDigestFile(const char* fileName) override { return Write(fileName, "digest of " + last_); }
  int WriteFlashFile(const char* fileName) override { return Write(fileName, "flash of " + last_); }
  void Dump(Notifier* notifier, int) override { notifier->Print("Radio %s\n", last_.c_str()); }

 private:
  static int Write(const char* fileName, const std::string& text) {
    std::ofstream(fileName, std::ios::binary) << text;
    return kOk;
  }
  std::vector<uint32_t> ids_;
  std::string last_;
};

template <typename Image>
void LoadInto(Image& image, const Bytes& bytes) {
  // A fatal assertion needs a void function and leaves just this helper, so after a failed load
  // the calling test runs on with an image that was not loaded.
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
}

// The defaults describe an OS that passes the signature check and takes LDR data; tests override
// one argument to provoke one refusal. A companion version of 0 is what makes the set refuse LDR
// data.
Bytes OsBytes(uint32_t hardwareId, uint32_t radioCode = 0, cfp_test::Trailer trailer = cfp_test::Trailer::AllThree(),
              uint32_t companion = 0xFFFFFFFF) {
  cfp_test::OsImageSpec spec;
  spec.hardwareId = hardwareId;
  spec.radioCode = radioCode;
  spec.trailer = trailer;
  spec.companionVersion = companion;
  return cfp_test::MakeOsImage(spec);
}

// Bootrom metrics 0x40005 of a hardware id; word 124 = 0 is a secure bootrom.
Bytes BootromBytes(uint32_t hardwareId, bool secure) {
  Record metrics = cfp_test::BootromMetrics(0x40005, hardwareId);
  metrics.U32(124, secure ? 0 : 1);
  return cfp_test::MakeBootromImage(metrics);
}

Bytes DspBytes(uint32_t hardwareId) {
  cfp_test::DspOsImageSpec spec;
  spec.hardwareId = hardwareId;
  return cfp_test::MakeDspOsImage(spec);
}

Bytes OSExtBytes() {
  Record r(12);
  // The record area is 16 bytes: type 1, data length 8 and the two data words. This is the
  // smallest useful image, 12 + 16 bytes before the trailer.
  r.U32(0, OSExtFileImage::kMagic).U32(4, 0x00010000).U32(8, 16);
  r.U32(12, 1).U32(16, 8).U32(20, 0xA5A5A5A5).U32(24, 0x5A5A5A5A);
  return cfp_test::AddTrailer(r.bytes(), cfp_test::Trailer{});
}

Bytes QCNVBytes(uint32_t dataVersion) {
  Record r(16);
  // The data length of 64 in the third word must match the bytes appended below it. No trailer or
  // checksum follows, so the image ends at 80 bytes.
  r.U32(0, QCNVFileImage::kMagic).U32(4, QCNVFileImage::kFormatVersion).U32(8, 64).U32(12, dataVersion);
  r.Append(Bytes(64, 0x4E));
  return r.bytes();
}

// One last LDR block without data: address, count 0, flags 0x8001.
Bytes LDRBytes() { return Record(12).U32(0, 0xFF800000).U32(4, 0).U16(8, 0x8001).bytes(); }

// A UMP file: 52-byte header with the name, the (opaque) ELF bytes, CRC.
Bytes UMPBytes(const std::string& name, uint8_t fill = 0x11) {
  Record r(52);
  r.U32(0, UMPFileImage::kMagic).U32(4, 0x00010000).U32(8, 52).U32(12, 64).Text(16, name, 32);
  r.Append(Bytes(64, fill)).Append(Bytes(4, 0));
  Bytes bytes = r.bytes();
  // The checksum comes after the name and the fill are in place; a change to the bytes after this
  // point would need it computed again. The fill lets two files differ in content as well as in
  // name.
  cfp_test::FixCrc(bytes);
  return bytes;
}

// One raw 64 KiB file-system sector.
Bytes FSBytes() {
  Bytes sector(0x10000);
  // Since 13 is odd, 256 bytes in a row hold 256 different values before the pattern repeats, for
  // example i = 20 gives 260, stored as 4. A copy shifted by less than 256 bytes therefore does
  // not compare equal.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 13);
  return sector;
}

std::unique_ptr<FileImage> Raw(const std::string& text) {
  auto image = std::make_unique<FileImage>();
  // The length has to be set before the copy, because GetData is then used as a buffer of that
  // size. The text goes in without a terminating zero.
  image->SetDataLength(static_cast<uint32_t>(text.size()));
  std::memcpy(image->GetData(), text.data(), text.size());
  return image;
}

Bytes Contents(const FileImage& image) { return Bytes(image.GetData(), image.GetData() + image.GetDataLength()); }

Bytes ReadFile(const fs::path& path) {
  // A file that cannot be opened yields an empty vector instead of an error, so a missing file
  // shows up as a mismatch in the comparison that follows.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The first argument is taken by value and extended, so the caller's own bytes stay as they were
// and can be used again in later comparisons.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Everything but a bootrom: an OS of hardware id 0x105 with radio code 10
// takes the radio image (low byte 5, in the table) and QC NV items alike.
struct FullSet {
  Bytes os = OsBytes(0x105, 10), dsp = DspBytes(0x105), osext = OSExtBytes(), fs = FSBytes(),
        qcnv = QCNVBytes(0x77), app = cfp_test::MakeAppImage(0x01400000, 4096), ldr = LDRBytes(),
        ump1 = UMPBytes("beta"), ump2 = UMPBytes("alpha", 0x22);
  std::string radio = "RDIO radio bytes";

  // The OS goes in first, so the later DSP OS, QC NV, radio and LDR setters are checked against
  // it. The local images are gone when this returns while the tests go on using the set, so the
  // set must hold its own data.
  void Fill(PlantFileImage& set) {
    OSFileImage osImage;
    LoadInto(osImage, os);
    ASSERT_EQ(set.SetOSImage(&osImage), kOk);
    DSPOSFileImage dspImage;
    LoadInto(dspImage, dsp);
    ASSERT_EQ(set.SetDSPOSImage(&dspImage), kOk);
    OSExtFileImage osextImage;
    LoadInto(osextImage, osext);
    ASSERT_EQ(set.SetOSExtImage(&osextImage), kOk);
    FileSystemImage fsImage;
    // The last argument is true for bare sectors, as here, and false for a dump that starts with
    // the 40-byte file-system header.
    ASSERT_EQ(fsImage.LoadDumpFromMemory(fs.data(), static_cast<uint32_t>(fs.size()), true), kOk);
    ASSERT_EQ(set.SetFSImage(&fsImage), kOk);
    ASSERT_EQ(set.AddSwPartListEntry("part-one"), kOk);
    ASSERT_EQ(set.AddLabel("label one"), kOk);
    QCNVFileImage qcnvImage;
    LoadInto(qcnvImage, qcnv);
    ASSERT_EQ(set.SetQCNVImage(&qcnvImage), kOk);
    AppFileImage appImage;
    LoadInto(appImage, app);
    ASSERT_EQ(set.SetAppImage(&appImage), kOk);
    ASSERT_EQ(set.SetImportTable(Raw("ImportA 00000010").get()), kOk);
    ASSERT_EQ(set.SetExportTable(Raw("ExportA 00000020").get()), kOk);
    ASSERT_EQ(set.SetFailureTable(Raw("FailA 00000030").get()), kOk);
    ASSERT_EQ(set.SetVandrelImage(Raw(radio).get()), kOk);
    // Added as beta, then alpha, the reverse of name order, so that the tests of the joined UMP
    // file can tell sorting from insertion order.
    for (const Bytes* ump : {&ump1, &ump2}) {
      UMPFileImage image;
      LoadInto(image, *ump);
      ASSERT_EQ(set.AddUMPFile(&image, false), kOk);
    }
    LDRFileImage ldrImage;
    LoadInto(ldrImage, ldr);
    ASSERT_EQ(set.SetLDRImage(&ldrImage), kOk);
  }
};

Bytes Written(PlantFileImage& set, bool compress) {
  FileImage out;
  // This is a non-fatal check because the function returns a value. After a failed write the
  // caller gets whatever the image holds and its own comparison reports the difference.
  EXPECT_EQ(set.WriteContainer(out, compress), kOk);
  return Contents(out);
}

// The record types of a plain container, in order.
std::vector<uint32_t> RecordTypes(const Bytes& container) {
  std::vector<uint32_t> types;
  // Records start behind the 8-byte magic and version. The stored length is the data size plus 16
  // although the record takes up data plus 12, hence the step of length - 4: the checksum record
  // stores 20 and occupies 16 bytes.
  for (size_t at = 8; at + 12 <= container.size();) {
    types.push_back(ReadLE32(container.data() + at));
    const uint32_t length = ReadLE32(container.data() + at + 4);
    // A length below 16 cannot belong to a record. Stopping here also keeps the loop finite, as a
    // length of 4 would advance by nothing.
    if (length < 16) break;
    at += length - 4;
  }
  return types;
}

// Gives each test its own folder and test keys for both key names used by the images. The
// overrides are static state shared by the whole process, so they are cleared again after the
// test.
class PlantFileImageParts : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageKeyProvider::SetOverride("default", cfp_test::TestKeySet());
    ImageKeyProvider::SetOverride("ump", cfp_test::TestKeySet());
    dir_ = fs::temp_directory_path() / ("plant-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ImageKeyProvider::ClearOverrides();
    fs::remove_all(dir_);
  }
  // Runs a Python script with the given arguments; its standard output.
  std::string Python(const std::string& script, const std::vector<std::string>& args) {
    // The script is stored in the test folder, where Files would list it too, so a test that
    // compares the folder's contents has to do so before it calls this.
    const fs::path file = dir_ / "check.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the interpreter starts.
    std::ofstream(file) << script;
    std::string command = "python3 " + file.string();
    for (const std::string& arg : args) command += " '" + arg + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The pipe has been read to its end before this waits for the interpreter. A non-zero status
    // means that the script failed, and what it printed is attached to the report.
    EXPECT_EQ(pclose(pipe), 0) << out;
    return out;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order. Sorting is by byte value, which puts upper case
    // first: B-LDRAppend.bin comes before B-alpha.ump. Subfolders are listed by name, without
    // their contents.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(PlantFileImageParts, SetOSImageChecksTheOtherParts) {
  // A DSP OS of another hardware id: 21, and the old OS stays.
  PlantFileImage set;
  OSFileImage first, second;
  // Two hardware ids that do not match are enough for this part. The refusals must leave the first
  // OS in the set, which is read back afterwards.
  LoadInto(first, OsBytes(0x94000903));
  LoadInto(second, OsBytes(0x505));
  ASSERT_EQ(set.SetOSImage(&first), kOk);
  EXPECT_TRUE(set.IsValid());
  DSPOSFileImage dsp;
  LoadInto(dsp, DspBytes(0x94000903));
  ASSERT_EQ(set.SetDSPOSImage(&dsp), kOk);
  // The flag shows whether a setter changed anything: the refused OS leaves it set, while the
  // accepted one clears it, even though that is the same OS as before.
  set.SetOSSplitAllowed(true);
  EXPECT_EQ(set.SetOSImage(&second), kHardwareIdMismatch);
  EXPECT_EQ(set.GetOSImage().GetOS().GetHardwareID(), 0x94000903u);
  EXPECT_TRUE(set.IsOSSplitAllowed());
  EXPECT_EQ(set.SetOSImage(&first), kOk);
  EXPECT_FALSE(set.IsOSSplitAllowed());
  EXPECT_EQ(set.GetDSPOSHardwareID(), 0x94000903u);
  DSPOSFileImage otherDsp;
  LoadInto(otherDsp, DspBytes(0x505));
  EXPECT_EQ(set.SetDSPOSImage(&otherDsp), kHardwareIdMismatch);

  // A secure bootrom takes only a signed OS that verifies.
  PlantFileImage secure;
  BootromFileImage bootrom;
  LoadInto(bootrom, BootromBytes(0x505, true));
  ASSERT_EQ(secure.SetBootromImage(&bootrom), kOk);
  EXPECT_FALSE(secure.IsValid());  // a bootrom alone is nothing to flash
  OSFileImage unsignedOs, signedOs, forged;
  LoadInto(unsignedOs, OsBytes(0x505, 0, cfp_test::Trailer::Unsigned()));
  LoadInto(signedOs, OsBytes(0x505));
  // The bootrom was added first, so the OS is checked against it here. The part stays empty after
  // the refusal, and no unsigned OS remains behind.
  EXPECT_EQ(secure.SetOSImage(&unsignedOs), kNotSigned);
  EXPECT_FALSE(secure.GetOSImage().IsValid());
  Bytes tampered = OsBytes(0x505);
  // One bit of the body is flipped and the checksum repaired, so the image still loads and the
  // mismatch is found by the signature check of the setter.
  tampered[0x900] ^= 1;
  cfp_test::FixCrc(tampered);
  LoadInto(forged, tampered);
  EXPECT_EQ(secure.SetOSImage(&forged), kSignatureInvalid);
  EXPECT_EQ(secure.SetOSImage(&signedOs), kOk);
  EXPECT_TRUE(secure.IsValid());
  OSFileImage otherDevice;
  LoadInto(otherDevice, OsBytes(0x94000903));
  EXPECT_EQ(secure.SetOSImage(&otherDevice), kHardwareIdMismatch);  // the bootrom's own check
  // A secure bootrom added after an unsigned OS is refused too.
  PlantFileImage late;
  ASSERT_EQ(late.SetOSImage(&unsignedOs), kOk);
  EXPECT_EQ(late.SetBootromImage(&bootrom), kNotSigned);
  BootromFileImage open;
  LoadInto(open, BootromBytes(0x505, false));
  // The same unsigned OS goes together with a bootrom that is not secure, which shows that the
  // refusal before came from the secure mark and not from the hardware id.
  EXPECT_EQ(late.SetBootromImage(&open), kOk);

  // QC NV items need an OS of hardware-id low byte 4 or radio code 10.
  QCNVFileImage qcnv;
  LoadInto(qcnv, QCNVBytes(5));
  PlantFileImage nv;
  // Without an OS or a bootrom there is nothing to check against, so the items are accepted. They
  // do not make the set valid by themselves.
  ASSERT_EQ(nv.SetQCNVImage(&qcnv), kOk);
  EXPECT_FALSE(nv.IsValid());
  OSFileImage low3, radio10, low4;
  LoadInto(low3, OsBytes(0x103, 0));
  LoadInto(radio10, OsBytes(0x103, 10));
  LoadInto(low4, OsBytes(0x104, 0));
  // Hardware id 0x103 has low byte 3 and radio code 0, so neither condition holds. The next two
  // images meet one condition each: code 10 with the same id, then id 0x104 with code 0.
  EXPECT_EQ(nv.SetOSImage(&low3), PlantFileImage::kQCNVNotForDevice);
  EXPECT_EQ(nv.SetOSImage(&radio10), kOk);
  EXPECT_EQ(nv.SetOSImage(&low4), kOk);
  EXPECT_EQ(nv.GetQCNVImage().GetDataVersion(), 5u);
  PlantFileImage nvAfter;
  // The same pair in the other order gives the same refusal, so the rule does not depend on which
  // part arrives first.
  ASSERT_EQ(nvAfter.SetOSImage(&low3), kOk);
  EXPECT_EQ(nvAfter.SetQCNVImage(&qcnv), PlantFileImage::kQCNVNotForDevice);
  // With a bootrom its id decides: low byte 4 or 7.
  PlantFileImage nvBootrom;
  BootromFileImage b507, b505;
  LoadInto(b507, BootromBytes(0x507, false));
  LoadInto(b505, BootromBytes(0x505, false));
  // There is no OS in this set, so the bootrom alone answers: 0x507 ends in 7 and passes.
  // Replacing it with 0x505 is checked against the items already held and fails.
  ASSERT_EQ(nvBootrom.SetBootromImage(&b507), kOk);
  EXPECT_EQ(nvBootrom.SetQCNVImage(&qcnv), kOk);
  EXPECT_EQ(nvBootrom.SetBootromImage(&b505), PlantFileImage::kQCNVNotForDevice);

  // An OS whose companion version is 0 takes no LDR data.
  LDRFileImage ldr;
  LoadInto(ldr, LDRBytes());
  PlantFileImage noCompanion;
  OSFileImage companionless;
  LoadInto(companionless, OsBytes(0x505, 0, cfp_test::Trailer::AllThree(), 0));
  ASSERT_EQ(noCompanion.SetOSImage(&companionless), kOk);
  EXPECT_EQ(noCompanion.SetLDRImage(&ldr), PlantFileImage::kOSTakesNoLDR);
  EXPECT_FALSE(noCompanion.GetLDRImage().IsValid());
  // This set still holds the first OS, built with the default companion version 0xFFFFFFFF, so the
  // same LDR data is accepted.
  EXPECT_EQ(set.SetLDRImage(&ldr), kOk);
  EXPECT_TRUE(set.GetLDRImage().IsValid());
}

TEST_F(PlantFileImageParts, RadioImageMustFitTheDevice) {
  const auto notRadioImage = Raw("not a radio"), radioImage = Raw("RDIO bytes");
  const FileImage& notRadio = *notRadioImage;
  const FileImage& radio = *radioImage;
  OSFileImage os105, os505;
  LoadInto(os105, OsBytes(0x105));
  LoadInto(os505, OsBytes(0x505));

  // The image fits if the OS hardware id is in the reader's value table and its low byte is 5.
  // 0x105 meets both conditions; 0x505 has the right low byte but is not listed.
  PlantFileImage set(std::make_unique<RadioDouble>(std::vector<uint32_t>{0x105, 0x205}));
  EXPECT_EQ(set.SetVandrelImage(&notRadio), kFormatError);
  EXPECT_FALSE(set.IsValid());
  ASSERT_EQ(set.SetOSImage(&os505), kOk);
  EXPECT_EQ(set.SetVandrelImage(&radio), kNotForThisRadio);  // 0x505 is not in the table
  ASSERT_EQ(set.SetOSImage(&os105), kOk);
  ASSERT_EQ(set.SetVandrelImage(&radio), kOk);
  // The check works in both directions: with the radio image held, a new OS has to fit it, and the
  // refused one does not replace 0x105.
  EXPECT_EQ(set.SetOSImage(&os505), kNotForThisRadio);
  EXPECT_EQ(set.GetOSImage().GetOS().GetHardwareID(), 0x105u);

  // A listed id whose low byte is not 5 is still refused.
  PlantFileImage lowByte(std::make_unique<RadioDouble>(std::vector<uint32_t>{0x104}));
  OSFileImage os104;
  LoadInto(os104, OsBytes(0x104));
  ASSERT_EQ(lowByte.SetOSImage(&os104), kOk);
  EXPECT_EQ(lowByte.SetVandrelImage(&radio), kNotForThisRadio);

  // The built-in reader knows no radio image at all.
  PlantFileImage builtIn;
  EXPECT_EQ(builtIn.SetVandrelImage(&radio), kFailed);
  // Null removes the part and counts as success, so no compatibility check applies to it.
  EXPECT_EQ(set.SetVandrelImage(nullptr), kOk);
  EXPECT_FALSE(set.GetRadioImage().IsValid());
}

TEST_F(PlantFileImageParts, FileSystemAndQCNVCopiesKeepTheirHeaders) {
  Record dump(40);
  dump.U32(0, FileSystemHeader::kMagic).U32(4, 0x10005).U32(8, 40).U32(12, 1).U32(16, 0x10000);
  // Offsets 28 and 35 are the first and the last of eight compatibility bytes, read back below as
  // numbers 0 and 7, with the hardware id directly behind them at 36. A shift by one byte would
  // spoil one of these values.
  dump.U32(20, 0xFFFFFFFF).U32(24, 0x01000000).U8(28, 10).U8(35, 3).U32(36, 0x94000903).Append(FSBytes());
  FileSystemImage fsImage;
  ASSERT_EQ(fsImage.LoadDumpFromMemory(dump.data(), static_cast<uint32_t>(dump.size()), false), kOk);
  QCNVFileImage qcnv;
  LoadInto(qcnv, QCNVBytes(0x1234));
  PlantFileImage set;
  ASSERT_EQ(set.SetFSImage(&fsImage), kOk);
  ASSERT_EQ(set.SetQCNVImage(&qcnv), kOk);
  EXPECT_TRUE(set.IsValid());
  const FileSystemImage& held = set.GetFSImage();
  EXPECT_EQ(held.GetHardwareID(), 0x94000903u);
  EXPECT_EQ(held.GetSectorSize(), 0x10000u);
  EXPECT_EQ(held.GetAppFSCodeVersion(), 0x01000000u);
  EXPECT_EQ(held.GetCompatByte(0), 10);
  EXPECT_EQ(held.GetCompatByte(7), 3);
  // The 40 header bytes are kept as fields and are not part of the data, so the contents equal the
  // bare sector.
  EXPECT_EQ(Contents(held), FSBytes());

  // Images without bytes are refused and leave the parts held.
  FileSystemImage emptyFS;
  QCNVFileImage emptyNV;
  EXPECT_EQ(set.SetFSImage(&emptyFS), kFailed);
  EXPECT_EQ(set.SetQCNVImage(&emptyNV), kFailed);
  EXPECT_EQ(set.GetFSImage().GetHardwareID(), 0x94000903u);
  EXPECT_EQ(Contents(set.GetFSImage()), FSBytes());
  EXPECT_EQ(set.GetQCNVImage().GetDataVersion(), 0x1234u);
  EXPECT_TRUE(set.GetQCNVImage().IsValid());
}

TEST_F(PlantFileImageParts, PartListAndLabelLimits) {
  PlantFileImage set;
  // An empty list has its own result. Once there are entries, an index outside 0 to count - 1 is a
  // bad argument instead.
  EXPECT_EQ(set.RemoveSwPartListEntry(0), PlantFileImage::kNoPartList);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(set.AddSwPartListEntry(("part" + std::to_string(i)).c_str()), kOk) << i;
  EXPECT_EQ(set.AddSwPartListEntry("seventeenth"), PlantFileImage::kPartListFull);
  EXPECT_EQ(set.RemoveSwPartListEntry(16), kBadArgument);
  EXPECT_EQ(set.RemoveSwPartListEntry(-1), kBadArgument);
  // Removing an entry moves the later ones down, so part1 is now at index 0 and index 15 no longer
  // exists.
  ASSERT_EQ(set.RemoveSwPartListEntry(0), kOk);
  EXPECT_EQ(set.GetSwPartList().GetPartCount(), 15u);
  EXPECT_EQ(set.GetSwPartList().GetPart(0), "part1");
  EXPECT_EQ(set.GetSwPartList().GetPart(15), std::nullopt);
  // Fifteen entries are held, so there is room for one more and the refusal is due to the name of
  // 32 characters.
  EXPECT_EQ(set.AddSwPartListEntry("this name is longer than sixteen"), kBadArgument);
  // Index 0 works fifteen times because the list closes up after a removal. Taking the last entry
  // ends the list itself, which the next two checks confirm.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(set.RemoveSwPartListEntry(0), kOk);
  EXPECT_FALSE(set.GetSwPartList().IsValid());
  EXPECT_EQ(set.RemoveSwPartListEntry(0), PlantFileImage::kNoPartList);
  ASSERT_EQ(set.AddSwPartListEntry("again"), kOk);
  // Null drops the whole list instead of adding an entry; the labels below follow the same rule.
  ASSERT_EQ(set.AddSwPartListEntry(nullptr), kOk);
  EXPECT_FALSE(set.GetSwPartList().IsValid());

  // Unlike the part list, labels have no separate result for an empty list.
  EXPECT_EQ(set.RemoveLabel(0), kBadArgument);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(set.AddLabel(("label " + std::to_string(i)).c_str()), kOk);
  EXPECT_EQ(set.AddLabel("ninth"), PlantFileImage::kLabelsFull);
  EXPECT_EQ(set.RemoveLabel(8), kBadArgument);
  EXPECT_EQ(set.RemoveLabel(-1), kBadArgument);
  ASSERT_EQ(set.RemoveLabel(0), kOk);
  EXPECT_STREQ(set.GetLabelImage().GetLabel(0), "label 1");
  EXPECT_EQ(set.GetLabelImage().GetLabelCount(), 7u);
  ASSERT_EQ(set.AddLabel(nullptr), kOk);
  EXPECT_FALSE(set.GetLabelImage().IsValid());
  // Neither list makes the set worth flashing.
  EXPECT_FALSE(set.IsValid());
}

TEST_F(PlantFileImageParts, MergeTakesOnlyMissingParts) {
  OSFileImage os;
  LoadInto(os, OsBytes(0x505));
  PlantFileImage a, b;
  ASSERT_EQ(a.SetOSImage(&os), kOk);
  ASSERT_EQ(b.SetOSImage(&os), kOk);
  // Both sets hold an OS, and that is refused even though the two are identical. A set merged with
  // itself is caught earlier as a bad argument.
  EXPECT_EQ(a.Merge(b), PlantFileImage::kPartAlreadyInSet);
  EXPECT_EQ(a.Merge(a), kBadArgument);

  // Parts of the other set arrive through the checked setters.
  PlantFileImage withDsp;
  DSPOSFileImage dsp;
  LoadInto(dsp, DspBytes(0x94000903));
  ASSERT_EQ(withDsp.SetDSPOSImage(&dsp), kOk);
  // The OS in a has id 0x505 and the DSP OS has 0x94000903. The later merge into the same set
  // succeeds, so this failed one must leave a without the foreign part.
  EXPECT_EQ(a.Merge(withDsp), kHardwareIdMismatch);

  PlantFileImage tables;
  const auto exportTable = Raw("ExportA 00000020"), import = Raw("ImportA 00000010");
  ASSERT_EQ(tables.SetExportTable(exportTable.get()), kOk);
  ASSERT_EQ(tables.SetImportTable(import.get()), kOk);
  ASSERT_EQ(tables.AddSwPartListEntry("p0"), kOk);
  ASSERT_EQ(tables.AddSwPartListEntry("p1"), kOk);
  // Labels stay behind in a merge that otherwise succeeds, while the part list is carried over
  // with its order kept.
  ASSERT_EQ(tables.AddLabel("not merged"), kOk);
  UMPFileImage ump;
  LoadInto(ump, UMPBytes("shared"));
  ASSERT_EQ(tables.AddUMPFile(&ump, false), kOk);
  LDRFileImage ldr;
  LoadInto(ldr, LDRBytes());
  ASSERT_EQ(tables.SetLDRImage(&ldr), kOk);
  ASSERT_EQ(a.Merge(tables), kOk);
  EXPECT_EQ(Contents(a.GetExportTable()), Contents(*exportTable));
  EXPECT_EQ(Contents(a.GetImportTable()), Contents(*import));
  EXPECT_EQ(a.GetSwPartList().GetPartCount(), 2u);
  EXPECT_EQ(a.GetSwPartList().GetPart(1), "p1");
  EXPECT_FALSE(a.GetLabelImage().IsValid());
  EXPECT_EQ(a.GetUMPFileCount(), 1u);
  EXPECT_TRUE(a.GetLDRImage().IsValid());

  // The same UMP name in both sets: 110; a second LDR: 103.
  PlantFileImage again;
  ASSERT_EQ(again.AddUMPFile(&ump, false), kOk);
  // UMP files can be several, so a clash is judged by name and has its own code. Parts that exist
  // once, such as LDR data, report that the part is already there.
  EXPECT_EQ(a.Merge(again), kDuplicateUMPName);
  PlantFileImage ldrOnly;
  ASSERT_EQ(ldrOnly.SetLDRImage(&ldr), kOk);
  EXPECT_EQ(a.Merge(ldrOnly), PlantFileImage::kPartAlreadyInSet);
}

TEST_F(PlantFileImageParts, ContainerVersionFollowsTheParts) {
  OSFileImage os;
  // Id 0x104 ends in 4, which the QC NV case needs for its setter to accept the items.
  LoadInto(os, OsBytes(0x104));
  QCNVFileImage qcnv;
  LoadInto(qcnv, QCNVBytes(1));
  UMPFileImage ump;
  LoadInto(ump, UMPBytes("u"));
  FileSystemImage fsImage;
  const Bytes sector = FSBytes();
  ASSERT_EQ(fsImage.LoadDumpFromMemory(sector.data(), 0x10000, true), kOk);
  struct Case {
    const char* what;
    // Adds one part to a set that already has an OS, so the version can be traced to that part. A
    // fatal assertion in the lambda leaves the lambda alone; the case then goes on to the version
    // check.
    std::function<void(PlantFileImage&)> add;
    bool compress;
    uint32_t version;
  } cases[] = {
      {"OS alone", [](PlantFileImage&) {}, false, 0x10000},
      {"QC NV", [&](PlantFileImage& s) { ASSERT_EQ(s.SetQCNVImage(&qcnv), kOk); }, false, 0x10001},
      {"label", [](PlantFileImage& s) { ASSERT_EQ(s.AddLabel("l"), kOk); }, false, 0x10003},
      {"UMP", [&](PlantFileImage& s) { ASSERT_EQ(s.AddUMPFile(&ump, false), kOk); }, false, 0x10008},
      {"file system, compressed", [&](PlantFileImage& s) { ASSERT_EQ(s.SetFSImage(&fsImage), kOk); }, true,
       0x10007},
  };
  for (const Case& c : cases) {
    PlantFileImage set;
    ASSERT_EQ(set.SetOSImage(&os), kOk);
    c.add(set);
    const Bytes written = Written(set, c.compress);
    // The version is read straight from offset 4, so the size has to be checked with a fatal
    // assertion first.
    ASSERT_GE(written.size(), 28u) << c.what;
    EXPECT_EQ(ReadLE32(written.data() + 4), c.version) << c.what;
    PlantFileImage back;
    ASSERT_EQ(back.LoadFromMemory(written.data(), static_cast<uint32_t>(written.size())), kOk) << c.what;
    // Writing the set that was read back must give identical bytes, and with them the same version
    // number.
    EXPECT_EQ(Written(back, c.compress), written) << c.what;
  }
}

TEST_F(PlantFileImageParts, FullSetRoundTripCheckedByPythonZlib) {
  FullSet parts;
  PlantFileImage set(std::make_unique<RadioDouble>());
  parts.Fill(set);
  const Bytes plain = Written(set, false);
  // Fifteen part records, one per part or list entry that Fill adds, then the checksum record 6.
  // The types are not in numeric order, so the whole sequence is compared; 17 occurs twice for the
  // two UMP files.
  EXPECT_EQ(RecordTypes(plain), (std::vector<uint32_t>{2, 14, 15, 3, 5, 9, 7, 10, 12, 11, 13, 4, 17, 17, 18,
                                                        6}));
  EXPECT_EQ(ReadLE32(plain.data() + 4), 0x10008u);
  const Bytes packed = Written(set, true);
  // Seven little-endian words, 28 bytes, stand before the zlib stream. The last is the size of the
  // plain container including its 8-byte header, although the stream itself expands to 8 bytes
  // fewer.
  const uint32_t words[] = {PlantFileImage::kMagic, 0x10008, 16, 24, 1, 1, static_cast<uint32_t>(plain.size())};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(ReadLE32(packed.data() + 4 * i), words[i]) << i;

  // Python: the checksum word is the inverted zlib.crc32 of the bytes
  // before the checksum record, and zlib.decompress of the stream gives the
  // container from byte 8.
  WriteFile(dir_ / "plain.bin", plain);
  WriteFile(dir_ / "packed.bin", packed);
  // The checksum record is 16 bytes, three words and the value, so the sum covers plain[:-16].
  // Python integers have no fixed width and ~ gives a negative number; the mask turns it into the
  // unsigned 32-bit word, for example ~0 = -1 into 0xFFFFFFFF.
  const std::string out = Python(R"(import sys, zlib, struct
plain = open(sys.argv[1], 'rb').read()
packed = open(sys.argv[2], 'rb').read()
stored = struct.unpack('<I', plain[-4:])[0]
print('crc', stored == (~zlib.crc32(plain[:-16]) & 0xFFFFFFFF))
print('body', zlib.decompress(packed[28:]) == plain[8:])
)",
                                 {(dir_ / "plain.bin").string(), (dir_ / "packed.bin").string()});
  EXPECT_EQ(out, "crc True\nbody True\n");

  // Read back, compressed or not: the same members, written the same.
  for (const Bytes* form : {&plain, &packed}) {
    PlantFileImage back(std::make_unique<RadioDouble>());
    ASSERT_EQ(back.LoadFromMemory(form->data(), static_cast<uint32_t>(form->size())), kOk);
    // The form of the input does not stick to the set: one read from the compressed container
    // still writes the plain one when asked to.
    EXPECT_EQ(Written(back, false), plain);
    EXPECT_EQ(back.GetFSImage().GetDataLength(), 0x10000u);
    EXPECT_EQ(back.GetQCNVImage().GetDataVersion(), 0x77u);
    EXPECT_STREQ(back.GetLabelImage().GetLabel(0), "label one");
    EXPECT_EQ(back.GetUMPFileCount(), 2u);
    EXPECT_FALSE(back.IsApplicationSlotEmpty());
  }

  // SaveToFile writes the same bytes into an open file.
  FILE* file = std::fopen((dir_ / "open.bin").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(set.SaveToFile(file, true), kOk);
  // The set leaves the file open for its caller. Closing it here flushes the buffered bytes,
  // without which the comparison below could read an incomplete file.
  std::fclose(file);
  EXPECT_EQ(ReadFile(dir_ / "open.bin"), packed);
  EXPECT_EQ(set.SaveToFile(nullptr, true), kFailed);
}

TEST_F(PlantFileImageParts, PartFilesAreNamedFromTheBase) {
  FullSet parts;
  PlantFileImage set(std::make_unique<RadioDouble>());
  parts.Fill(set);
  const std::string base = (dir_ / "B").string();
  ASSERT_EQ(set.SavePartFiles(base.c_str(), false), kOk);
  // Thirteen files for the fifteen entries of the full set: the part list and the label have no
  // file of their own. The UMP files take their names from the images, the others have fixed
  // endings.
  EXPECT_EQ(Files(), (std::vector<std::string>{"B-LDRAppend.bin", "B-alpha.ump", "B-app.bin", "B-beta.ump",
                                               "B-dspos", "B-export.txt", "B-failure.txt", "B-fs.dmp",
                                               "B-import.txt", "B-os", "B-osext", "B-qcnv.bin", "B-vandrel"}));
  EXPECT_EQ(ReadFile(dir_ / "B-os"), parts.os);
  EXPECT_EQ(ReadFile(dir_ / "B-LDRAppend.bin"), parts.ldr);
  EXPECT_EQ(ReadFile(dir_ / "B-dspos"), parts.dsp);
  EXPECT_EQ(ReadFile(dir_ / "B-osext"), parts.osext);
  EXPECT_EQ(ReadFile(dir_ / "B-qcnv.bin"), parts.qcnv);
  EXPECT_EQ(ReadFile(dir_ / "B-app.bin"), parts.app);
  EXPECT_EQ(ReadFile(dir_ / "B-beta.ump"), parts.ump1);
  const Bytes dump = ReadFile(dir_ / "B-fs.dmp");
  // The sector was loaded bare, yet the dump is written with a 40-byte header in front, so the
  // comparison skips those bytes.
  ASSERT_EQ(dump.size(), 40u + 0x10000);
  EXPECT_EQ(Bytes(dump.begin() + 40, dump.end()), parts.fs);
  EXPECT_EQ(ReadFile(dir_ / "B-vandrel"), Bytes(parts.radio.begin(), parts.radio.end()));
  const std::string exportText = "ExportA 00000020";
  EXPECT_EQ(ReadFile(dir_ / "B-export.txt"), Bytes(exportText.begin(), exportText.end()));
  // Part files are private to the user.
  EXPECT_EQ(fs::status(dir_ / "B-os").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // "all": the OS with its LDR data, the UMP files in one, the radio flash
  // image, no LDR file of its own.
  fs::remove_all(dir_);
  // The folder starts empty again; files of the first run, such as B-alpha.ump, would otherwise
  // still be there and spoil the next listing.
  fs::create_directories(dir_);
  ASSERT_EQ(set.SavePartFiles(base.c_str(), true), kOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"B-app.bin", "B-dspos", "B-export.txt", "B-failure.txt", "B-fs.dmp",
                                               "B-import.txt", "B-os", "B-osext", "B-qcnv.bin", "B-ump",
                                               "B-vandrel"}));
  EXPECT_EQ(ReadFile(dir_ / "B-os"), Cat(parts.os, parts.ldr));
  // The partition keeps its files in name order.
  EXPECT_EQ(ReadFile(dir_ / "B-ump"), Cat(parts.ump2, parts.ump1));
  // In this mode the radio file comes from the reader's flash writer, whereas above it held the
  // image bytes unchanged.
  const std::string flash = "flash of " + parts.radio;
  EXPECT_EQ(ReadFile(dir_ / "B-vandrel"), Bytes(flash.begin(), flash.end()));

  // A bootrom goes to "-br.bin".
  PlantFileImage bootromOnly;
  BootromFileImage bootrom;
  const Bytes bootromBytes = BootromBytes(0x505, false);
  LoadInto(bootrom, bootromBytes);
  ASSERT_EQ(bootromOnly.SetBootromImage(&bootrom), kOk);
  ASSERT_EQ(bootromOnly.SavePartFiles((dir_ / "R").c_str(), false), kOk);
  EXPECT_EQ(ReadFile(dir_ / "R-br.bin"), bootromBytes);
}

TEST_F(PlantFileImageParts, NamesFromImagesStayInTheFolder) {
  PlantFileImage set;
  UMPFileImage ump;
  LoadInto(ump, UMPBytes("../x"));
  ASSERT_EQ(set.AddUMPFile(&ump, false), kOk);
  // The output goes one level below the test folder, so a name that climbs out of it would show up
  // in the listing of dir_.
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(set.SavePartFiles((dir_ / "out" / "B").c_str(), false), kOk);
  // The slash in the name becomes an underscore while the dots stay, so ../x can no longer be read
  // as a path.
  EXPECT_TRUE(fs::exists(dir_ / "out" / "B-.._x.ump"));
  EXPECT_EQ(Files(), std::vector<std::string>{"out"});

  // A base name of 1001 characters: 4, nothing written; 1000 still goes.
  const std::string prefix = (dir_ / "").string();
  // Pads the path to exactly 1001 characters. The prefix has to be shorter than that, since the
  // subtraction is unsigned.
  const std::string tooLong = prefix + std::string(1001 - prefix.size(), 'n');
  EXPECT_EQ(set.SavePartFiles(tooLong.c_str(), false), kBadArgument);
  EXPECT_EQ(set.SaveDigestFiles(tooLong.c_str()), kBadArgument);
  EXPECT_EQ(set.SavePartFiles(nullptr, false), kBadArgument);
  EXPECT_EQ(set.SaveDigestFiles(nullptr), kBadArgument);
  EXPECT_EQ(Files(), std::vector<std::string>{"out"});
  const std::string longest = tooLong.substr(0, 1000);
  // The folder cannot hold a name that long: the open fails, not the check.
  EXPECT_EQ(set.SavePartFiles(longest.c_str(), false), kOpenFailed);
}

TEST_F(PlantFileImageParts, DigestFilesHoldUpperCaseSha1) {
  FullSet parts;
  PlantFileImage set(std::make_unique<RadioDouble>());
  parts.Fill(set);
  const std::string base = (dir_ / "B").string();
  ASSERT_EQ(set.SaveDigestFiles(base.c_str()), kOk);
  // This listing comes before the helper files and the Python script are put into the same folder.
  // Five parts get a digest; the two UMP files share one.
  EXPECT_EQ(Files(), (std::vector<std::string>{"B-dspos.sha", "B-os.sha", "B-osext.sha", "B-ump.sha",
                                               "B-vandrel.sha"}));
  // The digests cover the joined forms: the OS followed by its LDR data, and the UMP files in name
  // order, alpha before beta. The expected values are computed from files put together the same
  // way.
  WriteFile(dir_ / "os-ldr.bin", Cat(parts.os, parts.ldr));
  WriteFile(dir_ / "ump.bin", Cat(parts.ump2, parts.ump1));
  const std::string expected = Python(R"(import sys, hashlib
for name in sys.argv[1:]:
    print(hashlib.sha1(open(name, 'rb').read()).hexdigest().upper())
)",
                                      {(dir_ / "os-ldr.bin").string(), (dir_ / "ump.bin").string()});
  auto text = [&](const char* name) {
    const Bytes b = ReadFile(dir_ / name);
    return std::string(b.begin(), b.end());
  };
  // Python ends each digest with a line break and the digest files have none, so it is added for
  // the comparison. Forty characters are the 20 bytes of a SHA-1 in hexadecimal.
  EXPECT_EQ(text("B-os.sha") + "\n" + text("B-ump.sha") + "\n", expected);
  EXPECT_EQ(text("B-os.sha").size(), 40u);
  // The radio digest is not computed by the set; the text shows that the file came from the
  // reader.
  EXPECT_EQ(text("B-vandrel.sha"), "digest of " + parts.radio);

  // A radio image the reader does not know stops the digests with its error.
  PlantFileImage noReader;
  // The built-in reader does not know the image, yet the container loads, so the error appears no
  // earlier than when the digests are asked for.
  ASSERT_EQ(noReader.LoadFromMemory(Written(set, false).data(), static_cast<uint32_t>(Written(set, false).size())),
            kOk);
  EXPECT_EQ(noReader.SaveDigestFiles(base.c_str()), kFailed);
}

// An 8 KiB OS region and, by choice, two fixed file-system ranges of
// 0x80000 bytes in 0x20000-byte sectors or a dynamic file system.
void LoadMap(MemoryMap& map, bool fixedFS) {
  cfp_test::MctBuilder table;
  table.FlashChip(0, 0, 0x01000000, 0x01FFFFFF).Entry(1, 0, 0, {0x01010000, 0x01011FFF});
  if (fixedFS) {
    // Each range has 0x80000 / 0x20000 = 4 sectors, so the two hold 8, which is why a dump of 9
    // sectors is too large further down. They lie apart, so the file system cannot be one region.
    table.Entry(7, 0, 0, {0x01800000, 0x01800000, 0x0187FFFF, 0x20000})
        .Entry(7, 0, 0, {0x01A00000, 0x01A00000, 0x01A7FFFF, 0x20000});
  } else {
    table.FSDynamic(0x01800000, 0x0187FFFF, 0x01800000);
  }
  const Bytes mct = table.Build();
  FlashDescriptor chips[2] = {{kFlashNor, 0x89, 0x01000000, 0x01FFFFFF, 0}, {kFlashNone, 0, 0, 0, 0}};
  ASSERT_EQ(map.LoadMCT(mct.data(), static_cast<uint32_t>(mct.size()), 0x505, chips), kOk);
}

TEST_F(PlantFileImageParts, RegionsFromTheMapStopAtTheFirstFailure) {
  HardwareSpecifics hardware(0, 3, 0, 0);
  MemoryMap fixed(&hardware), dynamic(&hardware);
  LoadMap(fixed, true);
  LoadMap(dynamic, false);
  // The results expected below depend on this difference between the maps, so the test stops here
  // if a map was built wrongly.
  ASSERT_TRUE(fixed.IsFSFixed());
  ASSERT_FALSE(dynamic.IsFSFixed());

  // A dump of `sectors` sectors of `sectorSize` bytes, with its header.
  auto dumpOf = [](uint32_t sectors, uint32_t sectorSize) {
    Record r(40);
    r.U32(0, FileSystemHeader::kMagic).U32(4, 0x10005).U32(8, 40).U32(12, sectors).U32(16, sectorSize);
    // The product is computed in size_t so that a larger sector count could not wrap in 32 bits.
    // Four sectors of 0x20000 bytes make 0x80000 data bytes behind the header.
    r.U32(20, 0xFFFFFFFF).Append(Bytes(size_t{sectors} * sectorSize, 0x3C));
    return r.bytes();
  };
  OSFileImage os, bigOs;
  LoadInto(os, OsBytes(0x505));
  cfp_test::OsImageSpec big;
  // Four bytes more than the 8192-byte OS region holds.
  big.size = 8196;
  LoadInto(bigOs, cfp_test::MakeOsImage(big));
  // The last case has two faults, an OS that is too large and a dump with the wrong sector size.
  // It expects the OS error, which shows that the OS is placed first.
  struct Case {
    const char* what;
    OSFileImage* os;
    Bytes dump;
    const MemoryMap* map;
    int result;
  } cases[] = {
      {"OS and a fitting dump", &os, dumpOf(4, 0x20000), &fixed, kOk},
      {"no file system", &os, {}, &dynamic, kOk},
      {"dynamic file system", &os, dumpOf(4, 0x20000), &dynamic, kNoOSOrFixedFS},
      {"64 KiB sectors", &os, dumpOf(4, 0x10000), &fixed, kSectorSizeUpgrade},
      {"more than the ranges hold", &os, dumpOf(9, 0x20000), &fixed, kImageTooLarge},
      {"OS too large comes first", &bigOs, dumpOf(4, 0x10000), &fixed, kImageLargerThanRegion},
  };
  for (const Case& c : cases) {
    PlantFileImage set;
    ASSERT_EQ(set.SetOSImage(c.os), kOk) << c.what;
    // An empty dump stands for a set without a file system. Such a set can be placed on a map with
    // a dynamic file system, which refuses a set that has one.
    if (!c.dump.empty()) {
      FileSystemImage dump;
      ASSERT_EQ(dump.LoadDumpFromMemory(c.dump.data(), static_cast<uint32_t>(c.dump.size()), false), kOk) << c.what;
      ASSERT_EQ(set.SetFSImage(&dump), kOk) << c.what;
    }
    EXPECT_EQ(set.SetRegionsFromMap(*c.map), c.result) << c.what;
    if (c.result != kOk) continue;
    MemoryRegion region;
    ASSERT_EQ(set.GetOSImage().GetRegion(0, region), kOk) << c.what;
    EXPECT_EQ(region.GetStart(), 0x01010000u) << c.what;
    if (!c.dump.empty()) {
      // The four sectors would fit into the first range alone, yet the file system gets a region
      // for both fixed ranges.
      EXPECT_EQ(set.GetFSImage().GetRegionCount(), 2u) << c.what;
    }
  }
}

TEST_F(PlantFileImageParts, DumpReportsThePresentParts) {
  cfp_test::RecordingNotifier empty;
  PlantFileImage nothing;
  // Even a high detail level prints nothing for an empty set.
  nothing.Dump(&empty, 3);
  EXPECT_EQ(empty.printed, "");

  FullSet parts;
  PlantFileImage set(std::make_unique<RadioDouble>());
  parts.Fill(set);
  cfp_test::RecordingNotifier brief, full;
  set.Dump(&brief, 1);
  set.Dump(&full, 2);
  // The tables need level 2; the brief report at level 1 leaves them out.
  EXPECT_EQ(brief.printed.find("API Table"), std::string::npos);
  for (const char* text : {"OS Extended:", "API Table: Import Table\n    Number of APIs:    1",
                           "API Table: Export Table", "API Table: Failure Table", "Radio RDIO radio bytes",
                           "SFI Labels:"})
    EXPECT_NE(full.printed.find(text), std::string::npos) << text;
  // Reports come in the set's order: the OS extension before the tables,
  // the tables before the radio.
  EXPECT_LT(full.printed.find("OS Extended:"), full.printed.find("Import Table"));
  // A text that is not found has the largest position and would pass as the right-hand side here,
  // so the loop above first makes sure that the texts are present.
  EXPECT_LT(full.printed.find("Failure Table"), full.printed.find("Radio RDIO"));
  // A table that does not parse is not reported.
  const auto broken = Raw(std::string("\x01\x02", 2));
  // The setter takes the bytes without parsing them, so a broken table shows itself in the dump,
  // where it is left out without an error.
  ASSERT_EQ(set.SetImportTable(broken.get()), kOk);
  // A fresh notifier is needed because the earlier one already holds the report of the good import
  // table.
  cfp_test::RecordingNotifier again;
  set.Dump(&again, 2);
  EXPECT_EQ(again.printed.find("Import Table"), std::string::npos);
}

}  // namespace
