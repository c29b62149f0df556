// ARM OS modules from device metrics, OS image files, factory image sets,
// stored values and the device identity.

#include "device_config/arm/ARMModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cfp/images/PlantContainerBuilder.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/ImageGenerator.h"
#include "device_config/LogCapture.h"
#include "device_config/arm/ARMOSSize.h"
#include "device_config/arm/ARMOSVersion.h"
#include "device_config/arm/OSNameRegistry.h"

namespace {

using cfp_test::Bytes;
using cfp_test::Record;

constexpr uint32_t kRejectedId = 0x80000103;
constexpr uint32_t kVersion1_4_53_0 = 0x01043500;
// Where the package text sits inside the metrics record. The word at offset 176 holds this offset,
// so the text and the pointer to it must be written together.
constexpr size_t kPackageTextAt = 400;
// OsMetrics' start 0x01010000 and end 0x01100000, one less.
constexpr int kMetricsOSSize = 0x01100000 - 0x01010000 - 1;

// OS metrics with a numeric version and, when given, a package version text.
Record Metrics(uint32_t hardwareId, uint32_t version, const char* packageText) {
  Record r = cfp_test::OsMetrics(0x30011, hardwareId);
  // The word at 128 is the packed numeric version. With no package text, the word at 176 stays as
  // OsMetrics left it.
  r.U32(128, version);
  if (packageText) r.U32(176, kPackageTextAt).Text(kPackageTextAt, packageText, 16);
  return r;
}

std::unique_ptr<QOR_CFP::OS> MakeOS(const Record& record) {
  auto os = std::make_unique<QOR_CFP::OS>(record.data(), static_cast<uint32_t>(record.size()), record.size());
  EXPECT_TRUE(os->HasMetrics());
  return os;
}

// A generated OS image whose metrics carry the version and package text.
Bytes OsImage(uint32_t hardwareId, uint32_t version, const char* packageText) {
  cfp_test::OsImageSpec spec;
  spec.hardwareId = hardwareId;
  Bytes image = cfp_test::MakeOsImage(spec);
  // The metrics record starts at 0x100 in the image, so every offset used with Metrics is shifted
  // by that amount when its bytes are copied across.
  const Record metrics = Metrics(hardwareId, version, packageText);
  // Only the words the generator leaves alone: version and package text.
  for (size_t i = 0; i < 4; ++i) image[0x100 + 128 + i] = metrics.data()[128 + i];
  if (packageText)
    for (size_t i = 176; i < 180; ++i) image[0x100 + i] = metrics.data()[i];
  if (packageText)
    for (size_t i = 0; i < 16; ++i) image[0x100 + kPackageTextAt + i] = metrics.data()[kPackageTextAt + i];
  // The bytes above changed after the generator finished the image, so its checksum has to be
  // computed again, as the last step before the image is used.
  cfp_test::FixCrc(image);
  return image;
}

std::string WriteFile(const std::string& name, const Bytes& bytes) {
  const std::string path = std::string(std::getenv("LOADER_HOME")) + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed back. Binary mode keeps image bytes from being translated.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Built from iterators, so zero bytes inside an image are kept. Building from a C string would
// stop at the first one.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Two LDR blocks: 6 data bytes padded to 16, then a last block without data
// (10 bytes padded to 12).
Bytes LdrStream() {
  Bytes b(28, 0);
  auto put = [&b](size_t at, uint32_t v) {
    // Stores the word with its low byte first, so 0xFF800000 becomes 00 00 80 FF.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 0xFF800000);
  // The second word of a block header is the data length. Eight header bytes and 6 data bytes make
  // 14, padded to 16, which is where the next block starts.
  put(4, 6);
  put(16, 0xFF800100);
  put(20, 0);
  // Two more bytes follow the last header: 8 + 2 = 10, padded to 12, so the stream ends at 16 + 12
  // = 28. The split size test below counts on that length.
  b[24] = 0x01;
  b[25] = 0x80;
  return b;
}

TEST(ARMModuleMetrics, RejectedPackageTextFallsBackToTheNumericVersion) {
  auto os = MakeOS(Metrics(kRejectedId, kVersion1_4_53_0, "3.6.0.50"));
  // The capture starts after the metrics are parsed, so the exact comparison below sees just what
  // the module logs.
  LogCapture log;
  ARMModule module(os.get());
  EXPECT_TRUE(module.IsValid());
  EXPECT_EQ(module.GetVersion().Text(), "1.4.53.0");
  // A version taken from the numeric word has four parts in its text but two significant ones. An
  // accepted package text has four.
  EXPECT_EQ(module.GetVersion().SignificantCount(), 2);
  EXPECT_EQ(module.GetHardwareID(), kRejectedId);
  EXPECT_EQ(module.GetStoredOSSize(), kMetricsOSSize);
  const std::vector<std::string> expected = {
      "ARM OS Version: PackageVersion string 3.6.0.50 found in reject table",
      "ARM OS Version: Using legacy version number",
      "ARM OS Version: 1.4.53.0 [2]. Size: " + std::to_string(kMetricsOSSize),
  };
  EXPECT_EQ(log.Texts(), expected);
  EXPECT_TRUE(log.FileHas("ARMProgrammer", "Using legacy version number"));
  EXPECT_STREQ(module.GetName(), "");
  EXPECT_EQ(module.GetType(), 3);
  EXPECT_TRUE(module.IsOS());
}

TEST(ARMModuleMetrics, AcceptedPackageTextIsTheVersionWithAllParts) {
  // Same id and numeric version as the rejected case. Changing the last part of the text from 50
  // to 52 is enough for it to be accepted.
  auto os = MakeOS(Metrics(kRejectedId, kVersion1_4_53_0, "3.6.0.52"));
  LogCapture log;
  ARMModule module(os.get());
  EXPECT_EQ(module.GetVersion().Text(), "3.6.0.52");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 4);
  EXPECT_EQ(log.Texts().front(), "ARM OS Version: Using PackageVersion string: 3.6.0.52");
}

TEST(ARMModuleMetrics, AttributesFollowTheMetrics) {
  auto banded = MakeOS(Metrics(kRejectedId, kVersion1_4_53_0, nullptr));
  ARMModule module(banded.get());
  EXPECT_EQ(module.GetVersion().Text(), "1.4.53.0");
  // Attributes are signed, and this id has its top bit set, so it is cast back to unsigned before
  // comparing.
  EXPECT_EQ(static_cast<uint32_t>(module.GetAttribute(1)), kRejectedId);
  EXPECT_EQ(module.GetAttribute(3), kMetricsOSSize);
  EXPECT_EQ(module.GetAttribute(4), kMetricsOSSize);  // no file: the OS size
  EXPECT_EQ(module.GetAttribute(5), 0xFFFF);
  EXPECT_EQ(module.GetAttribute(2), 0);

  // Attribute 5 depends on the hardware id: 0xFFFF for 0x80000103 above, 0 for 0x505 here.
  auto plain = MakeOS(Metrics(0x00000505, kVersion1_4_53_0, nullptr));
  ARMModule unbanded(plain.get());
  EXPECT_EQ(unbanded.GetAttribute(5), 0);
}

TEST(ARMModuleMetrics, NoMetricsMakeAnEmptyInvalidModule) {
  LogCapture log;
  // The cast picks the constructor, because a bare nullptr would fit both the metrics pointer and
  // the file path.
  ARMModule none(static_cast<const QOR_CFP::OS*>(nullptr));
  EXPECT_FALSE(none.IsValid());
  EXPECT_TRUE(none.GetVersion().Text().empty());
  for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(none.GetAttribute(kind), 0) << kind;
  EXPECT_TRUE(log.Texts().empty());

  // An OS object without metrics is not the same as a null pointer. Both give an invalid module,
  // but this one still logs a version line, with empty text and size 0.
  QOR_CFP::OS empty;
  ARMModule unset(&empty);
  EXPECT_FALSE(unset.IsValid());
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"ARM OS Version:  [0]. Size: 0"});
}

TEST(ARMModuleFile, PlainOSImageIsReadAndNamed) {
  const std::string path = WriteFile("os_1_4_53.bin", OsImage(0x80000503, kVersion1_4_53_0, "3.6.0.50"));
  ARMModule module(path.c_str());
  ASSERT_TRUE(module.IsValid());
  EXPECT_TRUE(module.IsImageLoaded());
  EXPECT_STREQ(module.GetName(), "os_1_4_53.bin");
  EXPECT_EQ(module.GetPath(), path);
  EXPECT_EQ(module.GetVersion().Text(), "1.4.53.0");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 2);
  // Reading the file also records its name under the hardware id. The registry outlives the module
  // and is shared between tests, so a new test should use an id of its own.
  EXPECT_EQ(findOSNameForHardwareId(0x80000503), std::optional<std::string>("os_1_4_53.bin"));
  // The OS size is the metrics' end minus start, one less than the 8192 bytes of the file.
  EXPECT_EQ(module.GetAttribute(3), 8192 - 1);
  EXPECT_EQ(module.GetAttribute(4), 8192);  // the file's own length
  EXPECT_FALSE(module.CarriesVandrelImage());
  // Read once: a second load changes nothing.
  EXPECT_TRUE(module.LoadImage("/nonexistent", true));
}

TEST(ARMModuleFile, FactorySetAddsItsLdrDataAndMayCarryARadioImage) {
  const Bytes os = OsImage(0x00000705, kVersion1_4_53_0, "4.1.0.9");
  const std::string path = WriteFile(
      "set.sfi", cfp_test::MakePlantContainer({{QOR_CFP::PlantFileImage::kOS, Text(os)},
                                               {QOR_CFP::PlantFileImage::kLDR, Text(LdrStream())}}));
  LogCapture log;
  ARMModule module(path.c_str());
  ASSERT_TRUE(module.IsValid());
  EXPECT_STREQ(module.GetName(), "set.sfi");
  EXPECT_EQ(module.GetVersion().Text(), "4.1.0.9");
  // A factory set adds the length of its LDR stream to the OS size: 8191 + 28 = 8219.
  EXPECT_EQ(module.GetStoredOSSize(), 8192 - 1 + 28);
  EXPECT_EQ(module.GetAttribute(3), 8192 - 1 + 28);
  EXPECT_TRUE(log.FileHas("ARMBootrom", "Split OS size computation: OS size is 8191, LDRFileImage data length is 28"));
  EXPECT_FALSE(module.CarriesVandrelImage());

  const std::string radio = WriteFile(
      "radio.sfi", cfp_test::MakePlantContainer({{QOR_CFP::PlantFileImage::kOS, Text(os)},
                                                 {QOR_CFP::PlantFileImage::kRadio, "radio bytes"}}));
  ARMModule withRadio(radio.c_str());
  ASSERT_TRUE(withRadio.IsValid());
  EXPECT_TRUE(withRadio.CarriesVandrelImage());
  // Both sets carry id 0x705, and the file read last supplies the registered name.
  EXPECT_EQ(findOSNameForHardwareId(0x00000705), std::optional<std::string>("radio.sfi"));

  // The radio programmer asks through its own interface.
  DeviceModule* asModule = &withRadio;
  // A cast sideways from the module base to the carrier interface. It gives null if the module
  // does not implement that interface, so the result is asserted before use.
  const auto* carrier = dynamic_cast<const RadioCarrier*>(asModule);
  ASSERT_NE(carrier, nullptr);
  EXPECT_TRUE(carrier->CarriesVandrelImage());
  ASSERT_NE(withRadio.GetOSMetrics(), nullptr);
  EXPECT_EQ(carrier->GetRadioCompanionVersion(), withRadio.GetOSMetrics()->GetCompanionVersion());
  // Built from stored values with no file read, so there are no metrics to take a companion
  // version from, and the answer is 0.
  ARMModule stored("os.bin", "os.bin", "1.0.0.0", 0x705, nullptr, nullptr, 0, 0, true);
  EXPECT_EQ(static_cast<const RadioCarrier&>(stored).GetRadioCompanionVersion(), 0u);
}

// The module's own lines; the image readers may report what they saw.
std::vector<std::string> ModuleLines(LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& text : log.Texts())
    if (text.rfind("ARM OS", 0) == 0) lines.push_back(text);
  return lines;
}

TEST(ARMModuleFile, NonOSFilesLeaveAnInvalidModuleSilently) {
  const std::string text = WriteFile("readme.txt", Bytes(4096, 'x'));
  const std::string noOs = WriteFile("bare.sfi", cfp_test::MakePlantContainer({{11, "import table"}}));
  // Three ways to fail: a file that is no image, a container with no OS entry, and a path that
  // does not exist.
  for (const std::string& path : {text, noOs, std::string("/nonexistent/os.bin")}) {
    LogCapture log;
    ARMModule module(path.c_str());
    EXPECT_FALSE(module.IsValid()) << path;
    EXPECT_STREQ(module.GetName(), "") << path;
    for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(module.GetAttribute(kind), 0) << path << " kind " << kind;
    EXPECT_TRUE(ModuleLines(log).empty()) << path;
    // Asked to, the load names the file.
    EXPECT_FALSE(module.LoadImage(path.c_str(), true));
    const std::vector<std::string> lines = ModuleLines(log);
    ASSERT_EQ(lines.size(), 1u) << path;
    // The code after rc= is left out of the comparison, so the loop can serve all three kinds of
    // failure.
    EXPECT_EQ(lines[0].rfind("ARM OS: Failed to load OS file, rc=", 0), 0u);
    EXPECT_NE(lines[0].find("\"" + path + "\""), std::string::npos);
  }
  LogCapture log;
  ARMModule unnamed(static_cast<const char*>(nullptr));
  EXPECT_FALSE(unnamed.LoadImage(nullptr, true));
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"ARM OS: Failed to load OS file, rc=2, \"null\""});
}

TEST(ARMModuleStored, DeferredValuesAnswerUntilTheFileIsRead) {
  // After the two texts come the OS size, the file size and the deferred flag. While deferred, the
  // module answers from these values and never opens the path.
  ARMModule module("/cache/os.sfi", "cached os.sfi", "5.0.1.10", 0x8C001003, "one", "two", 100, 0, true);
  EXPECT_TRUE(module.IsValid());
  EXPECT_FALSE(module.IsOnDevice());
  EXPECT_STREQ(module.GetName(), "cached os.sfi");
  EXPECT_STREQ(module.GetPath(), "/cache/os.sfi");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 4);
  EXPECT_EQ(static_cast<uint32_t>(module.GetAttribute(1)), 0x8C001003u);
  EXPECT_EQ(module.GetAttribute(3), 100);
  // The stored file size is 0, so the OS size stands in for it. The next module gives 4096 and
  // gets that back.
  EXPECT_EQ(module.GetAttribute(4), 100);
  EXPECT_EQ(module.GetAttribute(5), 0);
  EXPECT_EQ(findOSNameForHardwareId(0x8C001003), std::optional<std::string>("cached os.sfi"));

  ARMModule sized(nullptr, "x", "5.0.1.10", 0x1234, nullptr, nullptr, 100, 4096, true);
  EXPECT_EQ(sized.GetAttribute(4), 4096);
  // With the flag off, the stored sizes are ignored and the answer comes from metrics, which this
  // module does not have.
  ARMModule notDeferred(nullptr, "y", "5.0.1.10", 0x1234, nullptr, nullptr, 100, 4096, false);
  EXPECT_EQ(notDeferred.GetAttribute(3), 0);  // no metrics behind it
}

TEST(ARMModuleCompare, NewerVersionsAlsoCompareTheirSizes) {
  ARMModule a(nullptr, "a", "5.0.1.10", 1, nullptr, nullptr, 100, 0, true);
  ARMModule b(nullptr, "b", "5.0.1.10", 1, nullptr, nullptr, 120, 0, true);
  ARMModule c(nullptr, "c", "5.0.1.10", 1, nullptr, nullptr, 100, 0, true);
  ARMModule unsized(nullptr, "d", "5.0.1.10", 1, nullptr, nullptr, 0, 0, true);
  ARMModule other(nullptr, "e", "5.0.1.11", 1, nullptr, nullptr, 100, 0, true);
  EXPECT_FALSE(a.IsSameVersion(b));
  EXPECT_TRUE(a.IsSameVersion(c));
  // A size of 0 means unknown here and does not count as a difference, unlike 100 against 120
  // above.
  EXPECT_TRUE(a.IsSameVersion(unsized));
  EXPECT_FALSE(a.IsSameVersion(other));

  ARMModule old1(nullptr, "f", "3.6.0.50", 1, nullptr, nullptr, 100, 0, true);
  ARMModule old2(nullptr, "g", "3.6.0.50", 1, nullptr, nullptr, 120, 0, true);
  EXPECT_TRUE(old1.IsSameVersion(old2));
}

TEST(ARMModuleIdentity, FourSignificantPartsBecomeTwo) {
  LogCapture log;
  ARMModule module(static_cast<const QOR_CFP::OS*>(nullptr));
  // The low dword comes first. 0x00040002 gives 4.2 and 0x00010038 gives 1.56, since 0x38 is 56.
  // The count of 4 passed in is cut to 2, but the text keeps its four parts.
  module.SetFromDeviceIdentity(0x80000403, ModuleVersion::FromDwords(0x00010038, 0x00040002, 4), nullptr, 0);
  EXPECT_TRUE(module.IsValid());
  EXPECT_EQ(module.GetVersion().Text(), "4.2.1.56");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 2);
  EXPECT_EQ(module.GetHardwareID(), 0x80000403u);
  EXPECT_EQ(log.Texts().back(), "Min OS Version: 4.2.1.56 [2]. Size: 0");

  // Metrics that carry an accepted package text give the version and size.
  const Record metrics = Metrics(0x80000403, 0x04020138, "4.2.1.60");
  // The same module is filled again and again from here on, so these checks also show that a call
  // replaces what the one before it left.
  module.SetFromDeviceIdentity(0x80000403, ModuleVersion("4.2.1.56"), metrics.data(),
                               static_cast<uint32_t>(metrics.size()));
  EXPECT_EQ(module.GetVersion().Text(), "4.2.1.60");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 4);
  EXPECT_EQ(module.GetStoredOSSize(), kMetricsOSSize);

  // A rejected text keeps the reported version.
  const Record rejected = Metrics(0x80000403, kVersion1_4_53_0, "3.6.0.50");
  module.SetFromDeviceIdentity(0x80000403, ModuleVersion("1.4.53.0"), rejected.data(),
                               static_cast<uint32_t>(rejected.size()));
  EXPECT_EQ(module.GetVersion().Text(), "1.4.53.0");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 2);
  // The size from the accepted metrics must not linger. When the text is rejected, the size goes
  // back to 0 along with the version falling back.
  EXPECT_EQ(module.GetStoredOSSize(), 0);

  // Broken metrics bytes are ignored.
  const Bytes junk(12, 0xAB);
  module.SetFromDeviceIdentity(7, ModuleVersion("2.0", -1), junk.data(), 12);
  EXPECT_EQ(module.GetVersion().Text(), "2.0");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 2);
}

TEST(ARMModuleName, DeviceModulesTakeTheRegisteredName) {
  // The name must be registered before UpdateName, which looks it up by the module's hardware id.
  recordOSNameForHardwareId(0x00000905, "os_905.sfi");
  auto os = MakeOS(Metrics(0x00000905, kVersion1_4_53_0, nullptr));
  ARMModule module(os.get());
  module.UpdateName();
  EXPECT_STREQ(module.GetName(), "os_905.sfi");

  auto unknown = MakeOS(Metrics(0x00000A05, kVersion1_4_53_0, nullptr));
  ARMModule unnamed(unknown.get());
  // Building a module from metrics does not register its id by itself. UpdateName does, leaving an
  // empty name behind, so a later lookup finds an entry where there was none.
  EXPECT_FALSE(findOSNameForHardwareId(0x00000A05).has_value());
  unnamed.UpdateName();
  EXPECT_STREQ(unnamed.GetName(), "");
  EXPECT_EQ(findOSNameForHardwareId(0x00000A05), std::optional<std::string>(""));  // entry made
}

TEST(ARMOSVersionPolicy, RejectTableNeedsAllThreeToMatch) {
  const ModuleVersion os53 = ModuleVersion::FromPacked(kVersion1_4_53_0, 4);
  // Null and empty texts are refused before any table match matters, since there is no version in
  // them to use.
  EXPECT_FALSE(isPackageVersionAccepted(nullptr, kRejectedId, os53));
  EXPECT_FALSE(isPackageVersionAccepted("", kRejectedId, os53));
  EXPECT_FALSE(isPackageVersionAccepted("3.6.0.50", 0x80000403, os53));
  EXPECT_TRUE(isPackageVersionAccepted("3.6.0.50", 0x80000203, os53));
  EXPECT_TRUE(isPackageVersionAccepted("3.6.0.51", kRejectedId, os53));
  EXPECT_FALSE(isPackageVersionAccepted("3.6.0.51", kRejectedId, ModuleVersion::FromPacked(0x01043600, 4)));
  EXPECT_FALSE(isPackageVersionAccepted("3.6.0.54", 0x80000503, ModuleVersion::FromPacked(0x01043700, 4)));
}

TEST(ARMOSSize, SplitSizeAndFileSize) {
  EXPECT_EQ(getSplitOSSize(nullptr, nullptr), 0u);
  EXPECT_EQ(getOSFileSize(nullptr), 0u);
  Record backwards = Metrics(0x505, 1, nullptr);
  // Offsets 8 and 12 hold the start and end addresses. Swapped, they must give 0 and not the
  // wrapped result of an unsigned subtraction.
  backwards.U32(8, 0x01100000).U32(12, 0x01010000);
  auto os = MakeOS(backwards);
  EXPECT_EQ(getSplitOSSize(os.get(), nullptr), 0u);
  QOR_CFP::PlantFileImage empty;
  LogCapture log;
  EXPECT_EQ(getOSFileSize(&empty), 0u);
  EXPECT_TRUE(log.FileHas("ARMBootrom", "OS file size is 0 KB"));
}

}  // namespace
