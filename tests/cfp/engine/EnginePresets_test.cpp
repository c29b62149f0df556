// The engine end to end on the simulator's whole devices: a NOR device
// loaded with a factory set, verified and dumped, a NAND device verified.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "PresetDevice.h"
#include "cfp/crypto/Sha2Digest.h"
#include "cfp/images/FileImage.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/ump/UMPFileImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/images/osext/OSExtFileImage.h"
#include "cfp/images/os/RamImageFileImage.h"
#include "cfp/images/small/LDRFileImage.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/RamLoaderPacket.h"
#include "cfp/support/ImageGenerator.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/FlashStore.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace {

using namespace QOR_CFP;
using cfp_test::LogText;

// Builds an image with one region and fills it from a seeded mt19937. The same seed gives the same
// bytes on every run, so a failed comparison can be reproduced. The EXPECT checks report a failure
// but still return the image, because gtest's ASSERT macros can't be used in a function that
// returns a value.
std::unique_ptr<FileImage> RandomImage(uint32_t start, uint32_t length, uint32_t seed, bool blocks = false,
                                       uint32_t blockSize = 0) {
  auto image = std::make_unique<FileImage>();
  if (blocks) {
    EXPECT_EQ(image->SetBlockSize(blockSize), kOk);
  }
  EXPECT_EQ(image->SetRegionCount(1), kOk);
  EXPECT_EQ(image->SetRegion(0, MemoryRegion(start, blocks ? (length + blockSize - 1) / blockSize : length, blocks)),
            kOk);
  EXPECT_EQ(image->SetDataLength(length), kOk);
  std::mt19937 random(seed);
  // The data length has to be set before this loop, which writes through GetData(). The cast keeps
  // the low eight bits of each 32-bit draw.
  for (uint32_t i = 0; i < length; ++i) image->GetData()[i] = static_cast<uint8_t>(random());
  image->SetValid(true);
  return image;
}

class EnginePresets : public cfp_test::PresetFixture {};

// Writes 0x30000 random bytes, checks them with the engine's own verify and then again by dumping
// the same range and comparing it here, so a verify that passes wrongly would still be noticed.
TEST_F(EnginePresets, NorWritesDumpsAndKeepsTheDeviceLog) {
  MakeDevice("nor");
  Connect();
  auto image = RandomImage(0x01200000, 0x30000, 5);
  ASSERT_EQ(engine_->WriteRegions(image.get(), true, false), kOk);
  EXPECT_EQ(engine_->VerifyImage(image.get(), 0, nullptr), kOk);
  // The dump target is given the same start and length as the source image, which is what lets the
  // two buffers be compared byte by byte. It starts without the random data, so equality can come
  // only from the dump.
  auto back = std::make_unique<FileImage>();
  ASSERT_EQ(back->SetRegionCount(1), kOk);
  ASSERT_EQ(back->SetRegion(0, MemoryRegion(0x01200000u, 0x30000u)), kOk);
  ASSERT_EQ(back->SetDataLength(0x30000), kOk);
  back->SetValid(true);
  ASSERT_EQ(engine_->DumpFlash(back.get(), false, true), kOk);
  EXPECT_EQ(std::memcmp(back->GetData(), image->GetData(), 0x30000), 0);
  // The device's own log, read back with the device state.
  ASSERT_EQ(engine_->ReadDeviceState(true), kOk);
  // The log holds its entries one after another, each ended by a NUL, so this string comparison
  // covers the first entry. Tests that expect several entries use CopyEntries.
  EXPECT_STREQ(engine_->GetActionLog().Copy(), "5F3A1B2C:3.9.0.119:WF");
}

}  // namespace

namespace {

// The entries of the engine's copy of the device's log.
std::vector<std::string> CopyEntries(const CFP_Imp& engine) {
  std::vector<std::string> out;
  const char* p = engine.GetActionLog().Copy();
  const char* end = p + engine.GetActionLog().Length();
  while (p < end && *p != '\0') {
    out.emplace_back(p);
    p += out.back().size() + 1;
  }
  return out;
}

// Generates an OS image and passes it through the real loader, so the tests use an object parsed
// from bytes. The default of 0x30000 bytes fills three NOR sectors of 0x10000.
std::unique_ptr<OSFileImage> TestOS(uint32_t size = 0x30000) {
  cfp_test::OsImageSpec spec;
  spec.size = size;
  const cfp_test::Bytes bytes = cfp_test::MakeOsImage(spec);
  auto os = std::make_unique<OSFileImage>();
  EXPECT_EQ(os->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  return os;
}

// Loads a set holding just an OS, verifies it, and reads the device state again to see that the
// device reports that OS. The same set is then loaded a second time with the skip flag, and the
// flash journal shows what the device was asked to do.
TEST_F(EnginePresets, NorLoadsAFactorySetVerifiesItAndSkipsUnchangedSectorsOnReload) {
  MakeDevice("nor");
  Connect();
  auto os = TestOS();
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(os.get()), kOk);
  ASSERT_TRUE(set.IsValid());
  // The lambda after << runs only when the assertion fails, so the log text is not put together on
  // a passing run.
  ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << [&] {
    std::string text;
    for (const auto& line : notifier_.logs) text += std::to_string(line.level) + " " + line.text + "\n";
    return text;
  }();
  EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk);
  // The counterpart of the test with a damaged trailer: with a correct CRC the warning must not
  // appear.
  EXPECT_FALSE(notifier_.HasLine("The OS image's trailer CRC was wrong when the set was read; it is loaded as it is."));
  // The device now reports the OS it holds.
  ASSERT_EQ(engine_->ReadDeviceState(false), kOk);
  EXPECT_TRUE(engine_->GetOS()->IsPresent());
  // Its kernel metrics are those of the OS written.
  ASSERT_NE(engine_->GetOS()->HasKernelMetrics(), 0u);
  EXPECT_EQ(0, std::memcmp(engine_->GetOS()->GetKernelMetrics(), os->GetOS().GetKernelMetrics(), OS::kKernelSize));
  EXPECT_EQ(CopyEntries(*engine_), (std::vector<std::string>{"5F3A1B2C:3.9.0.119:LI"}));

  // Again with skip-unchanged: every sector erase is declined.
  const size_t before = Journal().size();
  ASSERT_EQ(engine_->LoadFlashImage(&set, true, false), kOk);
  const auto journal = Journal();
  size_t erases = 0;
  for (size_t i = before; i < journal.size(); ++i) {
    // The reload may ask for erases but must not send flash data by either of the two data
    // commands.
    EXPECT_NE(journal[i].command, RamLoader::kCmdFlashDataErase) << i;
    EXPECT_NE(journal[i].command, RamLoader::kCmdFlashDataWrite) << i;
    if (journal[i].command == RamLoader::kCmdEraseSector) {
      ++erases;
      // The erase command does reach the device and is journalled; `erased` being false shows that
      // the sector was left as it was.
      EXPECT_FALSE(journal[i].erased) << std::hex << journal[i].address;
    }
  }
  // 0x30000 bytes in sectors of 0x10000 make three requests. Without this count the loop would
  // also pass if the reload sent no erase at all.
  EXPECT_EQ(erases, 3u);
  EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk);
}

}  // namespace

namespace {

// Returns the erase addresses in journal order from index `from` on, so callers can compare order
// as well as content. Declined erases are included, because the entry's `erased` flag is not
// looked at.
std::vector<uint32_t> ErasesSince(const std::vector<devsim::FlashJournalEntry>& journal, size_t from) {
  std::vector<uint32_t> out;
  for (size_t i = from; i < journal.size(); ++i)
    if (journal[i].command == RamLoader::kCmdEraseSector) out.push_back(journal[i].address);
  return out;
}

// The new OS is smaller than the one on the device. The sectors that only the old OS covers must
// be erased first, then those of the new OS, and nothing beyond the old end.
TEST_F(EnginePresets, ASmallerOSErasesOnlyTheOldOSTail) {
  MakeDevice("nor");
  // The device holds an OS from 0x01010000 to 0x015FFFFF: its first sector
  // carries the header and metrics the device reports.
  auto old = TestOS(0x5F0000);
  {
    // The flash is programmed before Connect, because the test expects the engine to know the OS
    // as soon as it is connected. The handle goes out of scope before then too.
    auto flash = Flash();
    ASSERT_TRUE(flash);
    ASSERT_TRUE(flash->Program(0x01010000, old->GetData(), 0x10000));
  }
  Connect();
  ASSERT_TRUE(engine_->GetOS()->IsPresent());
  // 0x01010000 + 0x5F0000 = 0x01600000: this end is exclusive, one past the last byte of the old
  // OS.
  ASSERT_EQ(engine_->GetOS()->GetEnd(), 0x01600000u);

  auto os = TestOS(0x2F0000);  // ends at 0x012FFFFF
  const size_t before = Journal().size();
  ASSERT_EQ(engine_->LoadOSImage(os.get()), kOk);
  const auto erases = ErasesSince(Journal(), before);
  // The tail first, sector by sector, then the new OS's own sectors.
  std::vector<uint32_t> expected;
  // The tail runs from 0x01300000 to 0x01600000, which is 48 sectors. The new OS adds the 47 from
  // 0x01010000 to 0x01300000, so exactly 95 erases are expected, with no sector named twice.
  for (uint32_t a = 0x01300000; a < 0x01600000; a += 0x10000) expected.push_back(a);
  for (uint32_t a = 0x01010000; a < 0x01300000; a += 0x10000) expected.push_back(a);
  EXPECT_EQ(erases, expected);
  EXPECT_EQ(engine_->VerifyImage(os.get(), 0, nullptr), kOk);
}

// With no OS on the device, loading one starts with a wipe, which shows both in the erase
// addresses and as an entry of its own in the device log. The second half repeats this with an OS
// too large for the region the first one got.
TEST_F(EnginePresets, AnOSOnABlankDeviceWipesItFirst) {
  MakeDevice("nor");
  Connect();
  ASSERT_FALSE(engine_->GetOS()->IsPresent());
  auto os = TestOS(0x20000);
  const size_t before = Journal().size();
  ASSERT_EQ(engine_->LoadOSImage(os.get()), kOk);
  const auto erases = ErasesSince(Journal(), before);
  // The wipe covers the OS area and the file system up to 0x017CFFFF.
  ASSERT_FALSE(erases.empty());
  EXPECT_EQ(erases.front(), 0x01010000u);
  // Looks only for the last expected sector, 0x017C0000 to 0x017CFFFF. The sectors between it and
  // the first are not compared one by one.
  EXPECT_NE(std::find(erases.begin(), erases.end(), 0x017C0000u), erases.end());
  ASSERT_EQ(engine_->ReadDeviceState(true), kOk);
  EXPECT_EQ(CopyEntries(*engine_), (std::vector<std::string>{"5F3A1B2C:3.9.0.119:E", "5F3A1B2C:3.9.0.119:LOS"}));

  // An OS past the device OS's region wipes it again, file system included.
  const size_t second = Journal().size();
  // The temporary image lives until the end of the full expression, so the pointer from get() is
  // good for the whole load but not after this statement. The OS has grown from 0x20000 to 0x30000
  // bytes, one sector more than before.
  ASSERT_EQ(engine_->LoadOSImage(TestOS(0x30000).get()), kOk);
  const auto again = ErasesSince(Journal(), second);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), 0x01010000u);
  EXPECT_NE(std::find(again.begin(), again.end(), 0x017C0000u), again.end());
  ASSERT_EQ(engine_->ReadDeviceState(true), kOk);
  // The log keeps growing over both loads: wipe and OS from the first, wipe and OS from the
  // second. Index 2 is therefore the second wipe.
  EXPECT_EQ(CopyEntries(*engine_).size(), 4u);
  EXPECT_EQ(CopyEntries(*engine_)[2], "5F3A1B2C:3.9.0.119:E");
}

// A wrong trailer CRC does not make the image unreadable: loading it succeeds and the fact is kept
// in a flag. The engine reports that as a warning when it loads the set, and still writes and
// verifies the OS.
TEST_F(EnginePresets, AnOSWhoseTrailerCrcWasWrongIsLoadedWithAWarning) {
  MakeDevice("nor");
  Connect();
  cfp_test::OsImageSpec spec;
  spec.size = 0x20000;
  cfp_test::Bytes bytes = cfp_test::MakeOsImage(spec);
  // XOR with 0xFF flips all eight bits, so the last trailer byte is sure to differ whatever its
  // value was.
  bytes.back() ^= 0xFF;
  OSFileImage os;
  ASSERT_EQ(os.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  ASSERT_TRUE(os.TrailerCrcWasWrong());
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(&os), kOk);
  ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << LogText(notifier_);
  EXPECT_TRUE(notifier_.HasLine("The OS image's trailer CRC was wrong when the set was read; it is loaded as it is."))
      << LogText(notifier_);
  EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk);
}

// The device starts without an OS extension region, and loading a set that carries one must create
// it. The region is asked for before and after the load, so the test shows that the load made the
// difference.
TEST_F(EnginePresets, AnOSExtensionGetsItsPartitionAndIsWrittenThere) {
  MakeDevice("nor");
  Connect();
  MemoryRegion region;
  ASSERT_NE(engine_->GetMemoryMap()->GetOSExtRegion(region), kOk);
  cfp_test::Record extension(12);
  extension.U32(0, OSExtFileImage::kMagic).U32(4, 0x00010000).U32(8, 16);
  extension.U32(12, 1).U32(16, 8).U32(20, 0xA5A5A5A5).U32(24, 0x5A5A5A5A);
  const cfp_test::Bytes bytes = cfp_test::AddTrailer(extension.bytes(), cfp_test::Trailer{});
  OSExtFileImage osext;
  ASSERT_EQ(osext.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  auto os = TestOS(0x20000);
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(os.get()), kOk);
  ASSERT_EQ(set.SetOSExtImage(&osext), kOk);
  ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << LogText(notifier_);
  ASSERT_EQ(engine_->GetMemoryMap()->GetOSExtRegion(region), kOk);
  // Reads the flash directly at the new region's start instead of relying on VerifyFlash alone,
  // which shows that the bytes are in the partition the memory map names.
  std::vector<uint8_t> written(osext.GetDataLength());
  ASSERT_TRUE(Flash()->Read(region.GetStart(), static_cast<uint32_t>(written.size()), written.data()));
  EXPECT_EQ(std::memcmp(written.data(), osext.GetData(), written.size()), 0);
  EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk) << LogText(notifier_);
}

// Goes through the refusals in turn: an engine that is not connected, a set with nothing in it,
// null pointers and a file that can't be opened. Both the result code and, for most cases, the
// message to the user are checked.
TEST_F(EnginePresets, FactorySetErrors) {
  MakeDevice("nor");
  PlantFileImage empty;
  auto os = TestOS(0x20000);
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(os.get()), kOk);
  MakeEngine();
  // Not connected to a RAM loader: nothing is sent.
  EXPECT_EQ(engine_->LoadFlashImage(&set, false, false), kWrongState);
  EXPECT_TRUE(notifier_.HasLine("Not connected to a ramimage."));
  // Drops the unconnected engine; Connect provides a new one, as it does in the tests that call it
  // without MakeEngine.
  engine_.reset();
  Connect();
  EXPECT_EQ(engine_->LoadFlashImage(&empty, false, false), kBadArgument);
  EXPECT_TRUE(notifier_.HasLine("Flash image not valid."));
  EXPECT_EQ(engine_->LoadFlashImage(nullptr, false, false), kBadArgument);
  EXPECT_EQ(engine_->LoadFlashImageFile(nullptr, false, false, false), kBadArgument);
  EXPECT_TRUE(notifier_.HasLine("Filename is null."));
  EXPECT_NE(engine_->LoadFlashImageFile("/nonexistent/set.sfi", false, false, false), kOk);
  EXPECT_TRUE(notifier_.HasLine("Unable to load image data from disk."));
  // The journal covers the whole test, so this one check shows that none of the refused calls got
  // as far as the flash.
  EXPECT_TRUE(Journal().empty());
}

}  // namespace

namespace {

// A NAND device of each kind: block-addressed images verify with their
// unwritten tails as the chip reads them back.
class EngineNand : public cfp_test::PresetFixture, public testing::WithParamInterface<int> {};

// The region is one block longer than the data, so verification has to accept a third block that
// was not written. One byte is then changed behind the engine's back to show that the same
// verification does notice a difference.
TEST_P(EngineNand, VerifiesBlockImagesWithTheirUnwrittenTails) {
  MakeDevice("nand", GetParam());
  Connect();
  ASSERT_TRUE(engine_->GetMemoryMap()->IsNAND());
  constexpr uint32_t kBlock = 0x20000;
  // Two blocks of data in a three-block region near the end of the chip.
  auto image = std::make_unique<FileImage>();
  ASSERT_EQ(image->SetBlockSize(kBlock), kOk);
  ASSERT_EQ(image->SetRegionCount(1), kOk);
  ASSERT_EQ(image->SetRegion(0, MemoryRegion(1000u, 3u, true)), kOk);
  // In a block-addressed image the data length counts blocks too: 2 here gives the 2 * 0x20000
  // bytes that the loop below fills.
  ASSERT_EQ(image->SetDataLength(2), kOk);
  std::mt19937 random(GetParam());
  for (uint32_t i = 0; i < 2 * kBlock; ++i) image->GetData()[i] = static_cast<uint8_t>(random());
  image->SetValid(true);
  ASSERT_EQ(engine_->WriteRegions(image.get(), true, false), kOk);
  EXPECT_EQ(engine_->VerifyImage(image.get(), 0, nullptr), kOk);
  {
    // The inner scope gives the flash handle back before the engine verifies again.
    auto flash = Flash();
    ASSERT_TRUE(flash);
    const uint8_t zero = 0;
    // Region starts are in blocks but the simulator's flash takes byte addresses, so block 1000
    // becomes 1000 * 0x20000, and 77 is the offset within it. Programming can turn one bits into
    // zero bits without an erase, which is why the byte written is zero.
    ASSERT_TRUE(flash->Program(1000 * kBlock + 77, &zero, 1));
  }
  // If the random byte at offset 77 was already zero, programming it changed nothing and the image
  // still matches. The expected result therefore depends on the image's own byte.
  EXPECT_EQ(engine_->VerifyImage(image.get(), 0, nullptr), image->GetData()[77] == 0 ? kOk : kVerifyMismatch);
}

// The parameter is handed to MakeDevice as its second argument and also seeds the data, so the two
// kinds are tested with different contents.
INSTANTIATE_TEST_SUITE_P(Kinds, EngineNand, testing::Values(1, 2));

}  // namespace

namespace {

// A signed OS image whose metrics name NDK ABI version `abi`.
std::unique_ptr<OSFileImage> NdkOS(uint32_t size, uint32_t abi) {
  // Starts from a generated OS, cuts off its trailer, patches the metrics in the body and adds a
  // new trailer. The trailer has to come last so that it is made from the patched bytes.
  cfp_test::OsImageSpec spec;
  spec.size = size;
  spec.kernel = false;
  cfp_test::Bytes bytes = cfp_test::MakeOsImage(spec);
  cfp_test::Bytes body(bytes.begin(), bytes.end() - static_cast<long>(cfp_test::TrailerSize(spec.trailer)));
  // The version table at metrics offset 400: one entry of kind 11.
  constexpr size_t kMetrics = 0x100;
  // Stores a 32-bit value low byte first: 400 is 0x190 and becomes 90 01 00 00.
  auto put = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) body[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // The words at 228 and 232 give the table's offset and its size in bytes. The 16 bytes are the
  // four words written at 400, 404, 408 and 412; all these offsets count from the metrics, so the
  // table begins at 0x100 + 400 in the body.
  put(kMetrics + 228, 400);
  put(kMetrics + 232, 16);
  put(kMetrics + 400, abi);
  put(kMetrics + 404, 11);
  put(kMetrics + 408, 0);
  put(kMetrics + 412, 0);
  bytes = cfp_test::AddTrailer(body, spec.trailer);
  auto os = std::make_unique<OSFileImage>();
  EXPECT_EQ(os->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  return os;
}

// A UMP file of format 1.2 with `elf` bytes of content.
std::unique_ptr<UMPFileImage> TestUMP(const char* name, uint32_t elf) {
  // A 52-byte header, the content, then four bytes left at zero. For 0x30000 bytes of content the
  // file is 0x30038 bytes long and needs two NAND blocks of 0x20000.
  cfp_test::Bytes bytes(52 + elf + 4, 0);
  auto put = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, UMPFileImage::kMagic);
  put(4, 0x00010002);
  put(8, 52);
  put(12, elf);
  // The name is copied without its terminator; the zero-filled buffer supplies it. The name starts
  // at 16 and the content at 52, so anything longer than 36 bytes would run into the content.
  std::memcpy(&bytes[16], name, std::strlen(name));
  for (uint32_t i = 0; i < elf; ++i) bytes[52 + i] = static_cast<uint8_t>(i * 13);
  auto ump = std::make_unique<UMPFileImage>();
  EXPECT_EQ(ump->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  return ump;
}

// A file-system image of `sectors` sectors of the device's block size.
std::unique_ptr<FileSystemImage> TestFS(uint32_t sectors, uint32_t sectorSize) {
  auto fs = std::make_unique<FileSystemImage>();
  EXPECT_EQ(fs->SetDataLength(sectors * sectorSize), kOk);
  // Every 512 bytes share one value, which goes up by one per 512 and wraps after 0x20000 bytes.
  // Sectors of 0x10000 thus start with 0x00 and 0x80 in turn and sectors of 0x2000 with 0x00,
  // 0x10, 0x20, so data written to the wrong sector shows.
  for (uint32_t i = 0; i < sectors * sectorSize; ++i) fs->GetData()[i] = static_cast<uint8_t>(i >> 9);
  fs->SetSectorSize(sectorSize);
  fs->SetSectorsLoaded(sectors);
  // No code version: any OS takes it.
  fs->SetFSCodeVersion(0xFFFFFFFFu);
  // The header base class has a valid flag setter of its own, reached by the qualified name; the
  // plain call on the next line uses the image's. Both are set, as nothing was parsed from a file
  // here.
  fs->FileSystemHeader::SetValid(true);
  fs->SetValid(true);
  return fs;
}

class EngineUmp : public cfp_test::PresetFixture {};

// Begins with a partition table without a UMP layout and an OS alone on the device. A set with a
// UMP file and a file system then has to upgrade the table before it resizes the partitions, and a
// larger OS later shifts everything behind it.
TEST_F(EngineUmp, AUMPSetUpgradesTheTableAndResizesOSUMPAndFileSystemInOrder) {
  MakeDevice("nand");
  Connect();
  ASSERT_FALSE(engine_->GetMemoryMap()->HasUMPLayout());
  auto os = NdkOS(0x50000, 1);  // two and a half blocks
  ASSERT_EQ(engine_->LoadOSImage(os.get()), kOk) << LogText(notifier_);
  // Forgets the requests of the OS load, so the counts below belong to the set load only.
  recorder_->ClearRequests();

  auto ump = TestUMP("app", 0x30000);
  auto fs = TestFS(4, 0x20000);
  PlantFileImage set;
  ASSERT_EQ(set.AddUMPFile(ump.get(), false), kOk);
  ASSERT_EQ(set.SetFSImage(fs.get()), kOk);
  ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << LogText(notifier_);
  EXPECT_TRUE(engine_->GetMemoryMap()->HasUMPLayout());
  MemoryRegion osRegion, umpRegion, fsRegion;
  ASSERT_EQ(engine_->GetMemoryMap()->GetOSRegion(osRegion), kOk);
  ASSERT_EQ(engine_->GetMemoryMap()->GetUMPRegion(umpRegion), kOk);
  ASSERT_EQ(engine_->GetMemoryMap()->GetFSRegion(0, fsRegion), kOk);
  // OS blocks 8-10, the UMP file's two blocks, the file system to the end.
  EXPECT_EQ(osRegion.GetStart(), 8u);
  EXPECT_EQ(umpRegion.GetStart(), 11u);
  EXPECT_EQ(umpRegion.GetEnd(), 12u);
  EXPECT_EQ(fsRegion.GetEnd(), 1023u);
  EXPECT_EQ(engine_->VerifyFSImage(fs.get(), 0, nullptr), kOk);
  // The upgrade, then the OS at the device OS's size, the UMP and the file system.
  EXPECT_EQ(recorder_->CountRequests(RamLoader::kCmdUpgradeMctToResizable), 1);
  EXPECT_EQ(recorder_->Resizes(), (std::vector<uint32_t>{0, 1, 2}));
  const auto requests = recorder_->Requests();
  const auto upgrade = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.first == RamLoader::kCmdUpgradeMctToResizable; });
  const auto resize = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.first == RamLoader::kCmdResizeMctPartition; });
  // find_if returns end() when nothing is found, so this comparison of positions has a meaning
  // only together with the two checks above, which show that both requests were sent.
  EXPECT_LT(upgrade - requests.begin(), resize - requests.begin());

  // A larger OS alone pushes the UMP and the file system up: both are wiped
  // and the user is told.
  notifier_.Clear();
  auto larger = NdkOS(0x80000, 1);
  PlantFileImage osOnly;
  ASSERT_EQ(osOnly.SetOSImage(larger.get()), kOk);
  ASSERT_EQ(engine_->LoadFlashImage(&osOnly, false, false), kOk) << LogText(notifier_);
  EXPECT_NE(notifier_.printed.find("\n\n*** The UMP region has been moved and therefore is corrupted. The UMP region "
                                   "will be wiped. ***\n*** You will need to reload the UMP on your device. ***\n\n"),
            std::string::npos);
  EXPECT_NE(notifier_.printed.find("*** The FS region has been moved and therefore is corrupted."), std::string::npos);
  ASSERT_EQ(engine_->GetMemoryMap()->GetUMPRegion(umpRegion), kOk);
  // 0x80000 bytes fill four blocks, 8 to 11, so the UMP region now starts at 12 instead of 11.
  EXPECT_EQ(umpRegion.GetStart(), 12u);
  auto flash = Flash();
  // IsErased takes a byte address and a byte length, so blocks 12 and 13 are converted here. They
  // are the UMP region's two blocks at its new place.
  EXPECT_TRUE(flash->IsErased(12 * 0x20000, 2 * 0x20000));
}

}  // namespace

namespace {

// Some data are programmed first, since on a blank chip the final check would pass without any
// erase. The engine is made but not connected, and it must be back in the idle state when the call
// returns.
TEST_F(EnginePresets, AnIdleEngineNukesTheDeviceOverUsb) {
  MakeDevice("nor");
  {
    auto flash = Flash();
    ASSERT_TRUE(flash);
    const std::vector<uint8_t> data(0x100, 0x12);
    ASSERT_TRUE(flash->Program(0x01200000, data.data(), static_cast<uint32_t>(data.size())));
  }
  MakeEngine();
  EXPECT_EQ(engine_->NukeDevice(), kOk) << LogText(notifier_);
  EXPECT_EQ(engine_->GetState(), kStateIdle);
  auto flash = Flash();
  EXPECT_TRUE(flash->IsErased(0x01200000, 0x100));
}

TEST_F(EnginePresets, TheRamImageCheckPassesWithZero) {
  MakeDevice("nor");
  MakeEngine();
  std::vector<uint8_t> bytes;
  // The library keeps its images compressed, so the entry has to be inflated before it can be
  // parsed as a RAM image.
  ASSERT_TRUE(InflateRamImage(RamImageLibraryTable()[0].image, RamImageLibraryTable()[0].imageLength, bytes));
  RamImageFileImage image;
  ASSERT_EQ(image.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  EXPECT_EQ(engine_->CheckRamImage(&image, 5000, 100), kOk) << LogText(notifier_);
  // A successful check leaves the engine with the bootrom selected, not idle as NukeDevice does.
  // The two null calls after it must return kBadArgument.
  EXPECT_EQ(engine_->GetState(), kStateBootromSelected);
  EXPECT_EQ(engine_->CheckRamImage(nullptr, 5000, 100), kBadArgument);
  EXPECT_EQ(engine_->LoadRamImageFile(nullptr, 5000, 100), kBadArgument);
  EXPECT_TRUE(notifier_.HasLine("Ramimage filename is null."));
}

}  // namespace

namespace {

// The place of the file system depends on the OS, so the same image is refused before an OS is
// loaded and accepted after. Verifying without a place gives kNothingToDo, a different code from
// the load's.
TEST_F(EnginePresets, AFileSystemLoadsOnceTheDeviceHasAnOS) {
  MakeDevice("nor");
  Connect();
  auto fs = TestFS(2, 0x10000);
  // No OS on the device: the file system has no place yet.
  EXPECT_EQ(engine_->LoadFSImage(fs.get(), false), kNoOSOrFixedFS);
  EXPECT_EQ(engine_->VerifyFSImage(fs.get(), 0, nullptr), kNothingToDo);
  EXPECT_EQ(engine_->LoadFSImage(nullptr, false), kBadArgument);
  FileSystemImage none;
  EXPECT_EQ(engine_->DumpFileSystem(&none, false), kNoOSOrFixedFS);
  // With an OS its place is known.
  auto os = TestOS(0x20000);
  ASSERT_EQ(engine_->LoadOSImage(os.get()), kOk);
  ASSERT_EQ(engine_->LoadFSImage(fs.get(), false), kOk) << LogText(notifier_);
  EXPECT_EQ(engine_->VerifyFSImage(fs.get(), 0, nullptr), kOk);
  FileSystemImage dump;
  ASSERT_EQ(engine_->DumpFileSystem(&dump, false), kOk) << LogText(notifier_);
  // The dump covers the device's whole file system, which may be larger than the two-sector image.
  // Only the image's length is compared.
  ASSERT_GE(dump.GetDataLength(), fs->GetDataLength());
  EXPECT_EQ(std::memcmp(dump.GetData(), fs->GetData(), fs->GetDataLength()), 0);
  fs->SetEncrypted(true);
  EXPECT_EQ(engine_->LoadFSImage(fs.get(), false), kEncryptedFSImage);
}

// The sectors of the device file system past a two-sector image are cleared:
// newer file-system code takes a zeroed first word per sector (written
// without erase), older code the erase of those sectors.
TEST_F(EnginePresets, TheFileSystemPastTheImageIsZeroedOrErasedByCodeVersion) {
  struct Case {
    uint32_t codeVersion;
    bool zeroed;
  };
  int instance = 0;
  // The two versions are neighbouring numbers, so the test fixes the exact limit at which the
  // engine changes from erasing to zeroing.
  for (const Case& c : {Case{0x0A000000u, true}, Case{0x09FFFFFFu, false}}) {
    SCOPED_TRACE(c.codeVersion);
    // Each pass gets its own instance number, 0 and then 1, and so its own simulated device.
    MakeDevice("nor", 1, instance++);
    Connect();
    auto os = TestOS(0x20000);
    ASSERT_EQ(engine_->LoadOSImage(os.get()), kOk);
    auto fs = TestFS(2, 0x10000);
    fs->SetFSCodeVersion(c.codeVersion);
    fs->SetCompatByte(0, 0xFF);  // the test OS's file-system code
    // Taken after the OS load, whose wipe also erases file-system sectors and would otherwise be
    // counted below.
    const size_t before = Journal().size();
    ASSERT_EQ(engine_->LoadFSImage(fs.get(), false), kOk) << LogText(notifier_);
    // The delta: the device's sectors past the image's two, at the end.
    const MemoryMap& map = *engine_->GetMemoryMap();
    ASSERT_EQ(map.GetFSSectorSize(), 0x10000u);
    MemoryRegion first, last;
    ASSERT_EQ(map.GetFSRegion(0, first), kOk);
    ASSERT_EQ(map.GetFSRegion(map.GetFSRegionCount() - 1, last), kOk);
    std::set<uint32_t> delta;
    for (uint32_t at = first.GetStart() + 2 * 0x10000; at < last.GetEnd(); at += 0x10000) delta.insert(at);
    // The loop above steps straight from the first region to the last, which is right only if
    // there is no gap between them. Matching the map's own sector count, less the image's two,
    // confirms that.
    ASSERT_EQ(delta.size(), map.GetFSSectorCount() - 2);
    std::set<uint32_t> zeroed, erased;
    const auto journal = Journal();
    for (size_t i = before; i < journal.size(); ++i) {
      const auto& entry = journal[i];
      // A write of exactly four bytes is taken as the zeroed first word. Erases of the image's own
      // two sectors happen for either version, so the address limit below keeps them out of
      // `erased`.
      if (entry.command == RamLoader::kCmdFlashDataWrite && entry.count == 4) zeroed.insert(entry.address);
      if (entry.command == RamLoader::kCmdEraseSector && entry.address >= first.GetStart() + 2 * 0x10000)
        erased.insert(entry.address);
    }
    EXPECT_EQ(zeroed, c.zeroed ? delta : std::set<uint32_t>{});
    EXPECT_EQ(erased, c.zeroed ? std::set<uint32_t>{} : delta);
    EXPECT_EQ(engine_->VerifyFSImage(fs.get(), 0, nullptr), kOk);
    auto flash = Flash();
    for (uint32_t at : delta) {
      uint8_t word[4];
      ASSERT_TRUE(flash->Read(at, 4, word));
      const uint8_t expected = c.zeroed ? 0x00 : 0xFF;
      // The two checks together pin every byte. For 0x00 the OR decides, since any set bit would
      // show; for 0xFF the AND decides, since any cleared bit would show.
      EXPECT_EQ(word[0] | word[1] | word[2] | word[3], expected) << std::hex << at;
      EXPECT_EQ(word[0] & word[1] & word[2] & word[3], expected) << std::hex << at;
    }
    // The engine is released while its device is still the current one; the next pass makes both
    // anew.
    engine_.reset();
  }
}

// The image has sectors of 0x2000 bytes and the device sectors of 0x10000. Each image sector goes
// to the start of a device sector of its own, and the test then uses that layout to compare a
// whole dump with one limited to used sectors.
TEST_F(EnginePresets, SmallerFileSystemSectorsAreSpreadOnNorAndTheSectorDumpReadsOnlyUsedSectors) {
  MakeDevice("nor");
  Connect();
  ASSERT_EQ(engine_->LoadOSImage(TestOS(0x20000).get()), kOk);
  auto fs = TestFS(3, 0x2000);
  // The first sector is in use, the others are not.
  const uint8_t used[] = {0x5E, 0xBA, 0x7A, 0xDA};
  // These four bytes at the start of a sector are what makes the dump below treat it as used. The
  // other two sectors keep the TestFS pattern.
  std::memcpy(fs->GetData(), used, sizeof used);
  ASSERT_EQ(engine_->LoadFSImage(fs.get(), false), kOk) << LogText(notifier_);
  MemoryRegion first;
  ASSERT_EQ(engine_->GetMemoryMap()->GetFSRegion(0, first), kOk);
  auto flash = Flash();
  for (uint32_t sector = 0; sector < 3; ++sector) {
    std::vector<uint8_t> bytes(0x10000);
    ASSERT_TRUE(flash->Read(first.GetStart() + sector * 0x10000, 0x10000, bytes.data()));
    EXPECT_EQ(std::memcmp(bytes.data(), fs->GetData() + sector * 0x2000, 0x2000), 0) << sector;
    // 0x10000 - 0x2000 = 0xE000 bytes of each device sector must still read as erased.
    EXPECT_EQ(std::count(bytes.begin() + 0x2000, bytes.end(), 0xFF), 0xE000) << sector;
  }

  recorder_->ClearRequests();
  FileSystemImage whole;
  ASSERT_EQ(engine_->DumpFileSystem(&whole, false), kOk) << LogText(notifier_);
  const int wholeReads = recorder_->CountRequests(RamLoader::kCmdFlashDump);
  recorder_->ClearRequests();
  FileSystemImage inUse;
  ASSERT_EQ(engine_->DumpFileSystem(&inUse, true), kOk) << LogText(notifier_);
  const int sectorReads = recorder_->CountRequests(RamLoader::kCmdFlashDump);
  // The used sector is read whole (five chunks of at most 16364 bytes),
  // every other one costs one chunk.
  const int sectors = static_cast<int>(engine_->GetMemoryMap()->GetFSSectorCount());
  // Four chunks of 16364 bytes make 65456, 80 short of a 0x10000 sector, so a sector read by
  // itself takes five. A whole dump may run across sector ends, hence only a lower limit of four
  // per sector. With ten sectors it would be at least 40 reads against 5 + 9 = 14.
  EXPECT_GE(wholeReads, 4 * sectors);
  EXPECT_EQ(sectorReads, 5 + sectors - 1);
  ASSERT_GE(inUse.GetDataLength(), 0x10000u);
  EXPECT_EQ(std::memcmp(inUse.GetData(), whole.GetData(), 0x10000), 0);
}

// Sectors of 0x10000 are half a NAND block here. Where NOR would spread them, NAND refuses the
// image with its own result code, and the unchanged journal length shows that this happens before
// any flash operation.
TEST_F(EnginePresets, SmallerFileSystemSectorsAreRefusedOnNand) {
  MakeDevice("nand");
  Connect();
  ASSERT_EQ(engine_->LoadOSImage(NdkOS(0x50000, 1).get()), kOk) << LogText(notifier_);
  const size_t before = Journal().size();
  EXPECT_EQ(engine_->LoadFSImage(TestFS(2, 0x10000).get(), false), kSectorSizeUpgrade) << LogText(notifier_);
  EXPECT_EQ(Journal().size(), before);
}

}  // namespace

namespace {

TEST_F(EnginePresets, AnOverriddenHardwareIdMustMatchTheOS) {
  auto os = TestOS(0x20000);
  // The low byte of the protocol version is the OS type, and the mask has one bit per type: type 3
  // would give 1 << 3 = 0x8. The change to the identity must be set before MakeDevice, which
  // creates the device from it.
  const uint32_t osType = os->GetOS().GetSTPProtocolVersion() & 0xFF;
  // The device overrides its hardware id for the test OS's type.
  identityChange_ = [osType](devsim::DeviceIdentity& id) {
    id.hwidOverrideMask = 1u << osType;
    id.hwidOverride = 0x00000606u;
  };
  MakeDevice("nor");
  Connect();
  // Confirms that the override took effect, so the mismatch below is not caused by a setup that
  // failed.
  ASSERT_EQ(engine_->GetBootrom()->GetHWIDOverride(), 0x00000606u);
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(os.get()), kOk);
  EXPECT_EQ(engine_->LoadFlashImage(&set, false, false), kHardwareIdMismatch);
  EXPECT_TRUE(Journal().empty());
}

// The installer's metrics are put into the device's folder, whose name is known only after
// MakeDevice, and have to be there before Connect for the engine to see them. The OS load is then
// refused with the flash untouched.
TEST_F(EnginePresets, AnInstallerOnTheDeviceStopsAnOSLoad) {
  MakeDevice("nor");
  cfp_test::Record installer = cfp_test::OsMetrics(0x30002);
  ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(device_->Name()) / "installer-metrics.bin",
                                       std::string(installer.bytes().begin(), installer.bytes().end())));
  Connect();
  ASSERT_TRUE(engine_->GetInstaller()->IsPresent());
  auto os = TestOS(0x20000);
  EXPECT_EQ(engine_->LoadOSImage(os.get()), kInstallerPresent);
  EXPECT_TRUE(Journal().empty());
}

}  // namespace

namespace {

// The region (0 OS, 1 UMP, 2 file system, -1 none) of each erased block
// since `from`, in order, one entry per run of the same region.
std::vector<int> ErasedRegions(const std::vector<devsim::FlashJournalEntry>& journal, size_t from,
                               const MemoryMap& map) {
  // Regions are looked up in the map as it stands when this is called, so callers pass the map
  // after the wipe they want to judge.
  MemoryRegion os, ump, fs;
  EXPECT_EQ(map.GetOSRegion(os), kOk);
  EXPECT_EQ(map.GetUMPRegion(ump), kOk);
  EXPECT_EQ(map.GetFSRegion(0, fs), kOk);
  std::vector<int> out;
  for (size_t i = from; i < journal.size(); ++i) {
    if (journal[i].command != RamLoader::kCmdEraseSector) continue;
    const uint32_t block = journal[i].address;  // NAND erases name blocks
    // An erase outside the three regions stays -1 and appears in the result, so a stray erase
    // makes the caller's comparison fail.
    int which = -1;
    for (const auto& [index, region] : {std::pair{0, os}, std::pair{1, ump}, std::pair{2, fs}})
      if (block >= region.GetStart() && block <= region.GetEnd()) which = index;
    if (out.empty() || out.back() != which) out.push_back(which);
  }
  return out;
}

// Both wipes run on the same device, each with its own journal mark. With false, only file-system
// blocks may be erased; with true, all three regions, in the order OS, UMP, file system.
TEST_F(EngineUmp, AWipeKeepingTheOSErasesOnlyTheFixedFileSystem) {
  MakeDevice("nand-ump");
  Connect();
  ASSERT_TRUE(engine_->GetMemoryMap()->IsFSFixed());
  ASSERT_EQ(engine_->LoadOSImage(NdkOS(0x50000, 1).get()), kOk) << LogText(notifier_);
  size_t before = Journal().size();
  ASSERT_EQ(engine_->WipeDevice(false), kOk) << LogText(notifier_);
  EXPECT_EQ(ErasedRegions(Journal(), before, *engine_->GetMemoryMap()), (std::vector<int>{2}));
  before = Journal().size();
  ASSERT_EQ(engine_->WipeDevice(true), kOk) << LogText(notifier_);
  EXPECT_EQ(ErasedRegions(Journal(), before, *engine_->GetMemoryMap()), (std::vector<int>{0, 1, 2}));
}

}  // namespace

namespace {

// A companion device's OS names the DSP's LDR data it needs by length and
// SHA-512; the set must carry that file.
class EngineLdr : public cfp_test::PresetFixture {
 protected:
  // Its hardware has no built-in table: the bootrom carries the device's,
  // or one that differs from it in its version word.
  void Start(bool sameTable = true) {
    // Both changes are stored first and take effect when the device is made further down.
    identityChange_ = [](devsim::DeviceIdentity& id) { id.hardwareId = kCompanion; };
    metricsChange_ = [sameTable](std::vector<uint8_t>& metrics) {
      devsim::DeviceMct own = devsim::FindDevicePreset("nor")->table;
      // One step in the version word is the only difference, yet it is enough for the bootrom's
      // table not to match.
      if (!sameTable) own.version += 1;
      const std::vector<uint8_t> table = own.Encode();
      auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) metrics[at + i] = static_cast<uint8_t>(value >> (8 * i));
      };
      // The table is appended to the metrics, so its offset is the old size. The total size at
      // offset 4 has to be written after the insert, and the word at 152 counts 32-bit words,
      // hence the division by four.
      const size_t at = metrics.size();
      metrics.insert(metrics.end(), table.begin(), table.end());
      put(4, static_cast<uint32_t>(metrics.size()));
      metrics[132] |= 1;  // external table enabled
      put(148, static_cast<uint32_t>(at));
      put(152, static_cast<uint32_t>(table.size() / 4));
    };
    MakeDevice("nor");
    // The desktop loader serves the companion hardware too.
    MakeEngine([](std::vector<HardwareStruct>& rows) {
      // Loops over a copy, because push_back on the vector being walked could move its storage and
      // invalidate the loop's iterators and `row`.
      for (const auto& row : std::vector<HardwareStruct>(rows))
        if (row.hardwareId == 0x505 && row.imageType == 10) {
          rows.push_back(row);
          rows.back().hardwareId = kCompanion;
        }
    });
    ASSERT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kOk) << LogText(notifier_);
  }

  // Two DSP boot blocks: six bytes of `fill`, then the last, empty one.
  static std::vector<uint8_t> Ldr(uint8_t fill) {
    // Each block has a ten-byte header, so the first one's six data bytes lie at 10 to 15 and the
    // second header at 16 to 25. Two zero bytes bring the total to 28.
    std::vector<uint8_t> ldr(28, 0);
    auto put = [&](size_t at, uint32_t value) {
      for (int i = 0; i < 4; ++i) ldr[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, 0xFF800000);
    put(4, 6);
    std::fill(ldr.begin() + 10, ldr.begin() + 16, fill);
    put(16, 0xFF800100);
    ldr[24] = 0x01;
    ldr[25] = 0x80;
    return ldr;
  }

  // An OS whose split word at 0x8000 names `ldr`.
  std::unique_ptr<OSFileImage> CompanionOS(const std::vector<uint8_t>& ldr) {
    cfp_test::OsImageSpec spec;
    spec.size = 0x20000;
    spec.hardwareId = kCompanion;
    spec.companionVersion = 0x8000;
    cfp_test::Bytes bytes = cfp_test::MakeOsImage(spec);
    // As in NdkOS, the trailer is removed before the body is patched and made again afterwards.
    cfp_test::Bytes body(bytes.begin(), bytes.end() - static_cast<long>(cfp_test::TrailerSize(spec.trailer)));
    const uint32_t length = static_cast<uint32_t>(ldr.size());
    // The length goes in low byte first, 28 as 1C 00 00 00, and the 64-byte digest follows
    // directly at 0x8004. The offset is the same 0x8000 given to the spec above.
    for (int i = 0; i < 4; ++i) body[0x8000 + i] = static_cast<uint8_t>(length >> (8 * i));
    Sha512Digest(ldr.size(), ldr.data(), &body[0x8004]);
    bytes = cfp_test::AddTrailer(body, spec.trailer);
    auto os = std::make_unique<OSFileImage>();
    EXPECT_EQ(os->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
    return os;
  }

  // Shared by the device identity, the added loader row and the OS image, which must all name the
  // same hardware.
  static constexpr uint32_t kCompanion = 0x05000F04u;
};

TEST_F(EngineLdr, TheSetMustCarryTheLdrDataItsOSNames) {
  Start();
  const std::vector<uint8_t> named = Ldr(0x5A);
  auto os = CompanionOS(named);
  ASSERT_TRUE(os->GetOS().IsCompanionDevice());
  struct Case {
    const char* name;
    std::vector<uint8_t> ldr;  // empty: none in the set
    int result;
  };
  // The refused cases come first, so the journal shows that they write nothing. "other" has the
  // same 28 bytes in length as the named data, so only the digest can tell them apart.
  for (const Case& c : {Case{"missing", {}, kLdrFileMissing}, Case{"other", Ldr(0xA5), kLdrHashMismatch},
                        Case{"named", named, kOk}}) {
    SCOPED_TRACE(c.name);
    PlantFileImage set;
    ASSERT_EQ(set.SetOSImage(os.get()), kOk);
    LDRFileImage ldr;
    if (!c.ldr.empty()) {
      ASSERT_EQ(ldr.LoadFromMemory(c.ldr.data(), static_cast<uint32_t>(c.ldr.size())), kOk);
      ASSERT_EQ(set.SetLDRImage(&ldr), kOk);
    }
    const size_t before = Journal().size();
    EXPECT_EQ(engine_->LoadFlashImage(&set, false, false), c.result) << LogText(notifier_);
    if (c.result != kOk) {
      EXPECT_EQ(Journal().size(), before);
      continue;
    }
    EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk) << LogText(notifier_);
    // The LDR data follow the OS in flash.
    MemoryRegion osRegion;
    ASSERT_EQ(engine_->GetMemoryMap()->GetOSRegion(osRegion), kOk);
    std::vector<uint8_t> after(named.size());
    // The OS region's start plus the OS image's length is the first byte after the OS, where the
    // LDR data must begin.
    ASSERT_TRUE(Flash()->Read(osRegion.GetStart() + os->GetDataLength(), static_cast<uint32_t>(after.size()),
                              after.data()));
    EXPECT_EQ(after, named);
  }
}


// The device report labels the table the map uses by how it stands to the
// bootrom's own: none when they agree, "simulated" without a bootrom table,
// "actual" when they differ.
TEST_F(EngineLdr, TheDeviceReportLabelsTheTableByTheBootromsOwn) {
  Start();
  ASSERT_EQ(engine_->DumpDeviceInfo(2), kOk);
  EXPECT_EQ(notifier_.printed.find("(simulated)"), std::string::npos) << notifier_.printed;
  EXPECT_EQ(notifier_.printed.find("(actual)"), std::string::npos);
}

TEST_F(EngineLdr, AnotherBootromTableIsTheActualOne) {
  Start(false);
  ASSERT_EQ(engine_->DumpDeviceInfo(2), kOk);
  EXPECT_NE(notifier_.printed.find(" (actual):"), std::string::npos) << notifier_.printed;
}

// The image is 0x600000 bytes, 96 sectors, so that the write is still running when the other
// thread calls Abort. The result code shows that the write was cut short, and the time between the
// abort and the return shows how fast.
TEST_F(EnginePresets, AnAbortFromAnotherThreadEndsAWriteAtOnce) {
  MakeDevice("nor");
  Connect();
  auto image = RandomImage(0x01100000, 0x600000, 7);
  std::chrono::steady_clock::time_point aborted;
  std::thread aborter([&] {
    // Once the first packet is written.
    for (int i = 0; i < 5000 && !notifier_.HasLine("Received DONE_FLASH_DATA"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    aborted = std::chrono::steady_clock::now();
    engine_->Abort();
  });
  const int rc = engine_->WriteRegions(image.get(), true, false);
  // Taken before join, so waiting for the thread is not counted. `aborted` is read only after
  // join, which makes the other thread's write to it visible here.
  const auto ended = std::chrono::steady_clock::now();
  aborter.join();
  EXPECT_EQ(rc, kNoPassword) << LogText(notifier_);  // 1: aborted
  EXPECT_LT(ended - aborted, std::chrono::milliseconds(1000));
  EXPECT_TRUE(notifier_.HasLine("CFP_Imp::Abort() called"));
  // Not all of it was written.
  EXPECT_NE(engine_->VerifyImage(image.get(), 0, nullptr), kOk);
}

// The plain preset's bootrom carries no table of its own, in contrast to the EngineLdr devices, so
// the report has to mark the map's table as simulated.
TEST_F(EnginePresets, WithoutABootromTableTheMapsTableIsSimulated) {
  MakeDevice("nor");
  Connect();
  ASSERT_EQ(engine_->DumpDeviceInfo(2), kOk);
  EXPECT_NE(notifier_.printed.find(" (simulated):"), std::string::npos) << notifier_.printed;
}

}  // namespace
