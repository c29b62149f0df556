/*
 * Saves the file area of a simulated device into an image file and loads such files back, then
 * compares the file bytes, the blocks read, the flash journal and the error identifiers. The two
 * image tests at the top need no device. The others call Connect first, because it serves the
 * link, reads the allocation table into the shared geometry, derives the file area from it and
 * builds the transfer object. Image files live in a temporary folder that exists for the length of
 * one test.
 */
#include "serial_programmer/filesystem/FileSystemTransfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/support/FileSystemImageFile.h"
#include "serial_programmer/support/LinkTestSupport.h"
#include "serial_programmer/support/RecordingLinkProgress.h"

namespace {

using flintmark::FileArea;
using flintmark_test::FileSystemImageFile;
namespace fs = std::filesystem;

// The flash ends at 0x4000000, so an offset in a 1 MiB image is the address minus kBase: the
// allocation sector at 0x3FF4000 lies at 0xF4000 in the file.
constexpr uint32_t kBase = 0x3F00000;  // 0x8892: 1 MiB of flash
constexpr uint32_t kMiB = 1u << 20;

// A file that cannot be opened gives an empty vector, not a failure, so callers must check the
// size or the content.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Byte i is seed + 7 * i modulo 256, for example 0x11, 0x18, 0x1F. As 7 is odd, all 256 values
// occur before the pattern repeats, so a block filled with it is not blank.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

class FileSystemTransferTest : public flintmark_test::SimulatedLinkTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the name, which is why TearDown removes the whole folder.
    folder_ = fs::temp_directory_path() / ("fs-transfer-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The order matters: the table is read over the link, and the area is computed from the geometry
  // that ReadTable has filled in. The table object itself is not needed afterwards.
  void Connect() {
    ServeSynchronised();
    flintmark::AllocationTable table(*link_, geometry_);
    table.ReadTable(0x8892);
    area_ = flintmark::DeviceFileArea(geometry_, table);
    transfer_ = std::make_unique<flintmark::FileSystemTransfer>(*link_, notifier_, &progress_);
  }
  // The 8 KiB blocks the host asked to read (the request after each 'R').
  std::set<uint32_t> ReadBlocks() {
    // A read shows up as the unit {1, 'R', 4} followed by a six-byte unit whose first four bytes
    // are the address, lowest byte first: 00 20 F1 03 is 0x3F12000. Masking with ~0x1FFF rounds
    // down to the block, so several reads in one block count once.
    std::set<uint32_t> blocks;
    const auto units = HostUnits();
    for (size_t i = 0; i + 1 < units.size(); ++i)
      if (units[i] == flintmark_test::Bytes({1, 'R', 4}) && units[i + 1].size() == 6) {
        const auto& u = units[i + 1];
        blocks.insert((u[0] | u[1] << 8 | u[2] << 16 | uint32_t{u[3]} << 24) & ~0x1FFFu);
      }
    return blocks;
  }
  uint32_t ErrorId() const { return notifier_.Error().Id(); }
  // Directory order is unspecified, so the result is fit for comparison with a single expected
  // name. It shows whether a save left a second file behind.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    return names;
  }
  std::string Path(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
  flintmark::FlashGeometry geometry_;
  FileArea area_;
  flintmark::SessionNotifier notifier_;
  flintmark_test::RecordingLinkProgress progress_;
  // Declared last, so it is destroyed before the notifier and the progress recorder it was given.
  std::unique_ptr<flintmark::FileSystemTransfer> transfer_;
};

TEST(FileSystemImageTest, LengthChecksCountIn64Bits) {
  using flintmark::ImageLengthCheck;
  // The smallest length that fits is 0x80000 and the largest 64 MiB, which starts exactly at
  // address 0. The last case would be cut to 0x80000 in 32 bits and then seem to fit.
  struct Case {
    uint64_t length;
    ImageLengthCheck result;
  } cases[] = {
      {0x7F000, ImageLengthCheck::kWrongLength},      {0x70000, ImageLengthCheck::kWrongLength},
      {0x80000, ImageLengthCheck::kFits},             {64ull << 20, ImageLengthCheck::kFits},
      {(64ull << 20) + 0x10000, ImageLengthCheck::kWrongLength},  // would start below address 0
      {80ull << 20, ImageLengthCheck::kWrongLength},  {(2ull << 30) - 0x10000, ImageLengthCheck::kWrongLength},
      {2ull << 30, ImageLengthCheck::kTooLarge},      {(4ull << 30) + 0x80000, ImageLengthCheck::kTooLarge},
  };
  for (const Case& c : cases) EXPECT_EQ(flintmark::CheckFileSystemImageLength(c.length), c.result) << c.length;
}

TEST(FileSystemImageTest, AreaComesFromTheHighestValidEntryOrTheDefault) {
  FileSystemImageFile image(kMiB);
  auto area = [&](FileArea* out) {
    // 0xBFF0 bytes before the end of flash is 0x3FF4010, the address of entry 0, so the function
    // is handed the table and not the start of the image.
    return flintmark::FileSystemImageArea(image.Bytes().data() + (image.Bytes().size() - 0xBFF0), kMiB, out);
  };
  FileArea a;
  ASSERT_TRUE(area(&a));  // 16 units: 2 × 16 / 3 = 10 sectors
  EXPECT_EQ(a.start, kBase);
  EXPECT_EQ(a.end, kBase + 10 * 0x10000);
  image.SetEntry(kBase, kBase + 0x30000, 0);
  // Entry 3 outranks entry 0 because its index is higher. Entry 5 is higher still but is passed
  // over for its status, so the area ends at kBase + 0x50000.
  image.SetEntry(kBase, kBase + 0x50000, 3);
  image.SetEntry(kBase, kBase + 0x70000, 5, 0xFFFFFFFF);  // written, never committed
  ASSERT_TRUE(area(&a));
  EXPECT_EQ(a.end, kBase + 0x50000);
  // Entry 7 is now the highest valid one, and its file area does not start at the base of the
  // image. The call fails instead of falling back to entry 3.
  image.SetEntry(kBase + 0x10000, kBase + 0x50000, 7);
  EXPECT_FALSE(area(&a));
}

TEST_F(FileSystemTransferTest, SaveCopiesFileAreaAndAllocationSector) {
  Connect();
  ASSERT_EQ(area_.start, kBase);
  ASSERT_EQ(area_.end, kBase + 5 * 0x10000);
  const std::vector<uint8_t> data = Pattern(0x3000, 0x11);
  // These 0x3000 bytes end at offset 0x15000, so they touch the two blocks at 0x12000 and 0x14000.
  ASSERT_TRUE(fixture_->WriteMemory(kBase + 0x12000, data));
  // The last 16 bytes of the area, in the block at 0x4E000, show that the copy reaches right up to
  // the exclusive end.
  ASSERT_TRUE(fixture_->WriteMemory(kBase + 0x4FFF0, Pattern(16, 0x99)));
  // Outside both copied ranges: must not reach the file.
  ASSERT_TRUE(fixture_->WriteMemory(kBase + 0x60000, Pattern(64, 0x42)));
  fixture_->ClearJournal();

  const std::string path = Path("device.fs");
  ASSERT_TRUE(transfer_->Save(path, area_)) << std::hex << ErrorId();
  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_EQ(file.size(), kMiB);
  // Whatever lies outside the two copied ranges must be 0xFF in the file, whatever the device
  // holds there.
  std::vector<uint8_t> expected(kMiB, 0xFF);
  const std::vector<uint8_t> fileArea = fixture_->ReadMemory(kBase, 5 * 0x10000);
  std::copy(fileArea.begin(), fileArea.end(), expected.begin());
  const std::vector<uint8_t> allocation = fixture_->ReadMemory(0x3FF4000, 0x2000);
  std::copy(allocation.begin(), allocation.end(), expected.begin() + 0xF4000);
  EXPECT_TRUE(file == expected);
  // The expected bytes were themselves read from the device, so this compares the file with the
  // planted pattern directly.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x12000));
  EXPECT_NE(file[0xF4010], 0xFF);  // the table is there
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"device.fs"});

  // Blank blocks are blank-checked, never read: reads go to the three
  // blocks with data and the allocation sector's one.
  EXPECT_EQ(ReadBlocks(), (std::set<uint32_t>{kBase + 0x12000, kBase + 0x14000, kBase + 0x4E000, 0x3FF4000}));
  EXPECT_EQ(ErrorId(), 0u);
}

TEST_F(FileSystemTransferTest, LoadRefusesFilesThatCannotBeTheDevicesWithTheirMessage) {
  Connect();
  const FileArea fourSectors{kBase, kBase + 4 * 0x10000};
  // The expected numbers are the message arguments that follow the path. The case with its entry
  // elsewhere has a valid length, but its file area starts at 0x3F10000 and not at the base.
  struct Case {
    const char* what;
    uint64_t length;
    std::function<void(FileSystemImageFile&)> shape;
    FileArea device;
    uint32_t id;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"short", 0x7F000, nullptr, area_, 0xc000003e, {}},
      {"entry elsewhere", kMiB, [](FileSystemImageFile& f) { f.SetEntry(0x3F10000, 0x3F50000); }, area_, 0xc000003e,
       {}},
      {"data in a fifth sector", kMiB,
       [](FileSystemImageFile& f) {
         f.SetEntry(kBase, kBase + 0x50000);
         // Offset 0x4A000 lies in the sector with index 4, so the file needs five sectors where
         // the device has four, and the message carries the number 5.
         f.Put(kBase + 0x4A000, {0x00});
       },
       fourSectors, 0xc000003f, {5}},
      {"80 MiB", 80ull << 20, nullptr, area_, 0xc000003e, {}},
      {"2 GiB", 2ull << 30, nullptr, area_, 0xc000003d, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSystemImageFile image(c.length);
    if (c.shape) c.shape(image);
    const std::string path = Path("load.fs");
    ASSERT_TRUE(image.Write(path));
    fixture_->ClearJournal();
    const size_t flashBefore = fixture_->FlashJournal().size();
    // Several cases expect the same identifier, so one left over from the case before could hide a
    // missing error.
    notifier_.ClearError();
    EXPECT_FALSE(transfer_->Load(path, c.device));
    EXPECT_EQ(ErrorId(), c.id);
    const flintmark::FlintmarkMessage& error = notifier_.Error();
    ASSERT_EQ(error.ArgumentCount(), 1 + c.numbers.size());
    EXPECT_STREQ(error.TextAt(0), path.c_str());
    for (size_t i = 0; i < c.numbers.size(); ++i) EXPECT_EQ(error.NumberAt(1 + i), c.numbers[i]);
    EXPECT_EQ(fixture_->FlashJournal().size(), flashBefore);  // nothing erased or written
    fs::remove(path);
  }
  notifier_.ClearError();
  EXPECT_FALSE(transfer_->Load(Path("missing.fs"), area_));
  EXPECT_EQ(ErrorId(), 0xc0000040u);
}

TEST_F(FileSystemTransferTest, LoadErasesOnlyDirtySectorsAndWritesOnlyDataBlocks) {
  Connect();
  // The device holds data in sectors 1 and 3; the file in sector 0 and 2.
  ASSERT_TRUE(fixture_->WriteMemory(kBase + 0x10000, Pattern(32, 1)));
  ASSERT_TRUE(fixture_->WriteMemory(kBase + 0x30000, Pattern(32, 2)));
  FileSystemImageFile image(kMiB);
  image.SetEntry(kBase, kBase + 0x50000);
  const std::vector<uint8_t> first = Pattern(0x100, 3), second = Pattern(0x2000, 4);
  image.Put(kBase + 0x2100, first);
  image.Put(kBase + 0x24000, second);
  const std::string path = Path("load.fs");
  ASSERT_TRUE(image.Write(path));
  // Planting bytes with WriteMemory is journalled too, so the check below starts behind those
  // entries.
  const size_t before = fixture_->FlashJournal().size();

  ASSERT_TRUE(transfer_->Load(path, area_)) << std::hex << ErrorId();
  std::vector<devsim::FlashJournalEntry> journal = fixture_->FlashJournal();
  std::set<uint32_t> erased, programmed;
  for (size_t i = before; i < journal.size(); ++i)
    (journal[i].erased ? erased : programmed).insert(journal[i].address & ~0x1FFFu);
  // Sectors 1 and 3 are erased although the file has nothing for them, while 0 and 2 were blank
  // already. The file's allocation entry at 0x3FF4000 appears in neither set: loading leaves the
  // device's own table alone.
  EXPECT_EQ(erased, (std::set<uint32_t>{kBase + 0x10000, kBase + 0x30000}));
  EXPECT_EQ(programmed, (std::set<uint32_t>{kBase + 0x2000, kBase + 0x24000}));
  EXPECT_EQ(fixture_->ReadMemory(kBase + 0x2000, 0x2000),
            std::vector<uint8_t>(image.Bytes().begin() + 0x2000, image.Bytes().begin() + 0x4000));
  EXPECT_EQ(fixture_->ReadMemory(kBase + 0x24000, 0x2000), second);
  EXPECT_EQ(fixture_->ReadMemory(kBase + 0x10000, 32), std::vector<uint8_t>(32, 0xFF));
}

TEST_F(FileSystemTransferTest, LoadOfAnImageWithBlankExtraSectorsFitsASmallerArea) {
  Connect();
  FileSystemImageFile image(kMiB);
  image.SetEntry(kBase, kBase + 0x50000);
  // The data ends at offset 0x40000, exactly where the four-sector area ends. The fifth sector
  // that the entry claims is blank and so does not count.
  image.Put(kBase + 0x3E000, Pattern(0x2000, 9));
  const std::string path = Path("load.fs");
  ASSERT_TRUE(image.Write(path));
  ASSERT_TRUE(transfer_->Load(path, FileArea{kBase, kBase + 0x40000})) << std::hex << ErrorId();
  EXPECT_EQ(fixture_->ReadMemory(kBase + 0x3E000, 0x2000), Pattern(0x2000, 9));
}

TEST_F(FileSystemTransferTest, SaveThatFailsLeavesTheOldFileAndNoOtherBehind) {
  Connect();
  ASSERT_TRUE(fixture_->WriteMemory(kBase + 0x20000, Pattern(64, 5)));
  const std::string path = Path("device.fs");
  { std::ofstream(path) << "kept"; }
  // Some way into the save: the connect took fewer frames than this.
  fixture_->AddFault(devsim::kFaultSerialBootHangup, {20});
  // Starts as true so that the check below passes only if Save really returned false. It is read
  // after the join, when the worker can no longer write it.
  bool saved = true;
  std::thread worker([&] { saved = transfer_->Save(path, area_); });
  // The link resynchronises for ever after the hang-up, until stopped as
  // Close does.
  for (int i = 0; i < 500 && !fixture_->Server().HungUp(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Without the stop the save would keep trying and the join would not return. The wait before it
  // is bounded at about 5 seconds, 500 times 10 ms.
  link_->SetStop(true);
  worker.join();
  EXPECT_FALSE(saved);
  EXPECT_EQ(ErrorId(), 0xc0000027u);
  EXPECT_EQ(ReadFile(path), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"device.fs"});
}

TEST_F(FileSystemTransferTest, SaveIntoAFolderThatCannotTakeTheFileFails) {
  Connect();
  const std::string path = Path("no-such-folder/device.fs");
  // Save does not create the missing folder; it reports the failure and leaves no file.
  EXPECT_FALSE(transfer_->Save(path, area_));
  EXPECT_EQ(ErrorId(), 0xc0000039u);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
