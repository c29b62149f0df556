// The factory flash image builder on three fixture devices described as
// hardware-version texts (a NOR device, a raw-NAND device and a managed-NAND
// device), with sets read from containers built here byte by byte.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfp/images/PlantContainerBuilder.h"
#include "cfp/images/factory/NVItemWriter.h"
#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/small/BootromFileImage.h"
#include "cfp/images/small/SwPartListFileImage.h"
#include "cfp/model/hwversion/HWVersioning.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/ImageGenerator.h"
#include "cfp/support/RecordingNotifier.h"
#include "platform/filesystem/AtomicFile.h"

using namespace QOR_CFP;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The top byte is cast before its shift because a byte of 0x80 or more, promoted to int, would be
// shifted into the sign bit. There is no bounds check, so `at` + 3 must lie inside the buffer; the
// tests assert the image size first where that matters.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// Appends the low byte first, so 0x10005 becomes 05 00 01 00, the order in which Le32 reads it
// back.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// --- Devices -------------------------------------------------------------------

struct Device {
  // The radio test sets an older format here; Load then accepts the code 40 that such a text may
  // give.
  std::string format = "0.9.3.0";
  std::string hardwareId = "0x94000903";
  std::vector<std::string> names = {"PRG_NAME 0 STK-00001-001"};
  std::vector<std::string> entries = {"ENTRY 0x01 2", "ENTRY 0x02 0x10", "ENTRY 0x03 5"};
  std::vector<std::string> table;

  // Writes the counts from the vector sizes, so a test can erase or add table lines and the text
  // still agrees with itself. With no names the NUM_PRG_NAMES line is left out altogether, while
  // the entry and table counts are written even when they are 0.
  std::string Text() const {
    std::string t = "HARDWARE_VERSION_INFORMATION\nFILE_VERSION 1.0.0.0\nFORMAT_VERSION " + format + "\n";
    t += "POP_NUMBER POP-12345-001-01\nPCB_NUMBER PCB-12345-001-01\nHARDWAREID " + hardwareId + "\n";
    if (!names.empty()) t += "NUM_PRG_NAMES " + std::to_string(names.size()) + "\n";
    for (const auto& line : names) t += line + "\n";
    t += "VANDREL_PRG_NAME DIG-00002-002\nHW_WP_DISABLED\n";
    t += "NUM_ENTRIES " + std::to_string(entries.size()) + "\n";
    for (const auto& line : entries) t += line + "\n";
    t += "NUM_MCT_ENTRIES " + std::to_string(table.size()) + "\n";
    for (const auto& line : table) t += line + "\n";
    return t;
  }
};

// A 4 MiB NOR chip at 0x80000000 (8 KiB sectors in its first 64 KiB).
Device NorDevice() {
  // Ranges include their last address, so the chip has 0x803FFFFF - 0x80000000 + 1 = 0x400000
  // bytes. An address maps to the file offset address - 0x80000000, which gives the offsets used
  // in the tests: NV at 0x4000, the OS at 0x10000, the store at 0x200000, the file system at
  // 0x300000.
  Device d;
  d.table = {
      "MCT_FLASH_CHIP 0 0 0x80000000 0x803FFFFF 0x53000101",
      "MCT_OS_NV 0x2000 0x80004000 0x80007FFF 0x2000",
      "MCT_BRANDING 0x8000A000 0x8000BFFF",
      "MCT_OS_FIXED 0x80010000 0x8004FFFF",
      "MCT_APPSTORE 0x80200000 0x8023FFFF 0x10000",
      "MCT_FS_FIXED 0x10000 0x80300000 0x803DFFFF 0x10000",
  };
  return d;
}

// Two 2 MiB NOR chips, numbers 0 and 1, with the OS region across both.
Device TwoChipNorDevice() {
  // The OS region 0x80100000 to 0x802FFFFF takes the upper 1 MiB of chip 0 and the lower 1 MiB of
  // chip 1, so an OS larger than 1 MiB that starts there has to cross the chip border.
  Device d;
  d.table = {
      "MCT_FLASH_CHIP 0 0 0x80000000 0x801FFFFF 0x2B000101",
      "MCT_FLASH_CHIP 1 0 0x80200000 0x803FFFFF 0x2B000101",
      "MCT_OS_FIXED 0x80100000 0x802FFFFF",
      "MCT_FS_FIXED 0x10000 0x80300000 0x803FFFFF 0x10000",
  };
  return d;
}

// 32 blocks of 128 KiB of a NAND chip of the table.
Device NandDevice(const std::string& id = "0xA1EC") {
  // These lines count in blocks, last one included: the OS has blocks 3 to 9, seven in all, and
  // the NV area of blocks 10 and 11 starts at byte 10 * 0x20000. Block 2 belongs to no region.
  Device d;
  d.table = {
      "MCT_FLASH_CHIP_NAND 0 0 0 31 " + id,
      "MCT_BOOTROM_NAND 0 1",
      "MCT_OS_FIXED_NAND 3 9",
      "MCT_OS_NV_NAND 10 11",
      "MCT_FS_FIXED_NAND 12 31",
  };
  return d;
}

// Managed NAND: 32 blocks of 128 KiB, 2 KiB pages, fill byte 0xFF, an
// enhanced region of 4 blocks in units of 2^17 bytes.
Device ManagedDevice(uint32_t misc = 0x0311FF02) {
  Device d;
  // The order of these lines matters: ManagedNandTableErrors erases index 2 to drop the
  // MCT_NAND_CFG 1 entry and overwrites index 5 to move the OS region. A line put in before them
  // shifts both.
  d.table = {
      "MCT_FLASH_CHIP_NAND 0 0 0 31 0",
      "MCT_NAND_CFG 0 2048 0x20000",
      "MCT_NAND_CFG 1 " + std::to_string(misc) + " 0",
      "MCT_NAND_CFG 2 0x100000 0",
      "MCT_BOOTROM_NAND 0 1",
      "MCT_OS_FIXED_NAND 3 7",
      "MCT_OS_NV_NAND 8 9",
      "MCT_ENHANCED_NAND 10 13",
  };
  return d;
}

class PlantFlashImagesTest : public ::testing::Test {
 protected:
  // Each test gets a directory named after itself, emptied first, so that a file from an earlier
  // run cannot satisfy an Exists check or be read as a new image.
  void SetUp() override {
    const char* home = std::getenv("LOADER_TEST_HOME");
    dir_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  // Loads the description; 0 or 40 (an older format) leave it valid.
  void Load(HWVersioning& hwv, const Device& device) {
    const fs::path path = dir_ / "device.txt";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before LoadFile opens it. A named stream would still be open, perhaps with
    // unwritten text.
    std::ofstream(path, std::ios::binary) << device.Text();
    const int rc = hwv.LoadFile(path.string().c_str());
    ASSERT_TRUE(rc == 0 || rc == 40) << rc;
    ASSERT_TRUE(hwv.IsValid());
  }

  // Only a prefix: the build adds a dash and a name to it, as in B-STK-00001-001, or a chip
  // number, as in B-1.
  std::string Base() const { return (dir_ / "B").string(); }
  // A file that does not exist gives an empty vector and no error, so tests check the size before
  // they index into the result.
  Bytes Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_ / name); }

  fs::path dir_;
  // Shared by all builds of one test. Tests that look for a certain message call Clear first, so
  // that text from an earlier build cannot match.
  cfp_test::RecordingNotifier notifier_;
};

// --- Sets ----------------------------------------------------------------------

struct Rec {
  // The container's record type. The sets here use 1 for the bootrom, 2 for the OS, 3 for the file
  // system, 4 for the radio, 5 for the part list and 18 for the LDR image.
  uint32_t type;
  Bytes data;
};

Bytes Container(const std::vector<Rec>& records) {
  std::vector<cfp_test::ContainerRecord> converted;
  // The string is built from an iterator range, which keeps zero bytes; building it from a plain
  // pointer would stop at the first one.
  for (const Rec& r : records) converted.push_back({r.type, std::string(r.data.begin(), r.data.end())});
  return cfp_test::MakePlantContainer(converted);
}

struct BootromSpec {
  uint32_t hardwareId = 0x94000903;
  uint32_t options = 0;  // bit 3: NAND NV records one CRC-checked record per page
  // Ends up as 0 instead of 1 in the metrics word at 124; the OTP test sees its effect in the
  // appended block.
  bool secure = false;
};

// A 4 KiB bootrom image whose header at 32 points at its metrics.
Bytes BootromImage(const BootromSpec& spec) {
  // Metrics older than the flash id field: the device's flash comes from
  // its table.
  cfp_test::Record metrics = cfp_test::BootromMetrics(0x60010, spec.hardwareId);
  metrics.U32(124, spec.secure ? 0 : 1).U32(132, spec.options);
  // The filler 0xEE differs from the 0xFF that the tests find in unwritten flash, so comparing a
  // whole image also shows bytes that were not copied.
  Bytes image(4096, 0xEE);
  image[32] = 0x1F, image[33] = 0x2D, image[34] = 0xB0, image[35] = 0xD7;
  image[36] = 0x00, image[37] = 0x10, image[38] = 0, image[39] = 0;  // start 0x1000
  image[40] = 0x00, image[41] = 0x11, image[42] = 0, image[43] = 0;  // metrics at 0x1100
  // The header gives addresses, not offsets: metrics at 0x1100 less the start 0x1000 is offset
  // 0x100. Moving the metrics means changing both the header bytes and this copy.
  std::memcpy(image.data() + 0x100, metrics.data(), metrics.size());
  return image;
}

// A bootrom of a NAND device (flash id 0xA1EC) whose metrics carry the
// device's table, stored behind them as bootrom images keep it.
Bytes NandBootromImage(const Bytes& table) {
  cfp_test::Record metrics = cfp_test::BootromMetrics(0x60011, 0x00000505, 512);
  // From this offset come four bytes, then the table at 0x804. The image is 4096 bytes, so the
  // table may have at most 4096 - 0x804 = 2044 bytes; a longer one would make the copy below run
  // past the buffer.
  const uint32_t listsAt = 0x800;
  metrics.U32(124, 1).U32(176, 0xA1EC);
  // The table length is stored in 32-bit words, so the table must be a multiple of four bytes long
  // or the division drops its tail.
  metrics.U32(140, 200).U32(144, 2).U32(148, 208).U32(152, static_cast<uint32_t>(table.size() / 4));
  // The word at 164 is the offset just behind the table, 0x800 + 4 + its size, and must follow any
  // change of that layout.
  metrics.U8(132, 1).U32(164, listsAt + 4 + static_cast<uint32_t>(table.size()));
  Bytes image(4096, 0xEE);
  // Copied in the host's byte order, so this matches the byte-wise header of BootromImage on a
  // little-endian machine. Metrics address 0x1100 less start 0x1000 again gives offset 0x100.
  const uint32_t header[] = {BootromFileImage::kHeaderTag, 0x1000, 0x1100};
  std::memcpy(image.data() + 32, header, sizeof header);
  std::memcpy(image.data() + 0x100, metrics.data(), metrics.size());
  const uint8_t hwv[4] = {0x02, 0x10, 0xFF, 0x00};
  std::memcpy(image.data() + listsAt, hwv, 4);
  std::memcpy(image.data() + listsAt + 4, table.data(), table.size());
  return image;
}

// The hardware id equals the default of BootromSpec and Device, so the members of a set agree. On
// a NOR device `start` has to be the start of the OS region, as MemoryMapSources shows with a
// start that is not.
Bytes OsImage(uint32_t start, uint32_t size) {
  cfp_test::OsImageSpec spec;
  spec.start = start;
  spec.size = size;
  spec.hardwareId = 0x94000903;
  return cfp_test::MakeOsImage(spec);
}

// One LDR block without data that is also the last.
Bytes LdrImage() { return {0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0x01, 0x80, 0xFF, 0xFF}; }

// A file-system dump record: the 40-byte header, then `sectors` sectors
// of `sectorSize` bytes, sector n filled with n + 1.
Bytes FsRecord(uint32_t sectors, uint32_t sectorSize) {
  Bytes b;
  // Ten words make up the 40 header bytes; the sector count and sector size in them must match the
  // data appended below.
  for (uint32_t w : {0xD7F02D1Fu, 0x10005u, 40u, sectors, sectorSize, 0x02000000u, 0u, 0u, 0u, 0x94000903u})
    Put32(b, w);
  // The cast wraps the fill value, so sector 254 would be filled with 0xFF, like blank flash, and
  // sector 255 with 0. Two sectors, as used here, give 1 and 2.
  for (uint32_t s = 0; s < sectors; ++s) b.insert(b.end(), sectorSize, static_cast<uint8_t>(s + 1));
  return b;
}

Bytes PartList() {
  SwPartListFileImage list;
  // EXPECT is used because an ASSERT returns without a value and so does not compile in a function
  // that returns one.
  EXPECT_EQ(list.CreateEmpty(), 0);
  EXPECT_TRUE(list.AddPart("PART-0001"));
  return Bytes(list.GetData(), list.GetData() + list.GetDataLength());
}

void LoadSet(PlantFileImage& set, const std::vector<Rec>& records) {
  const Bytes bytes = Container(records);
  ASSERT_EQ(set.LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
}

// A radio image reader for sets whose radio bytes start "RDIO".
class RadioDouble : public RadioImageReader {
 public:
  int Read(const uint8_t* bytes, uint32_t length) override {
    // The length is tested first, so the comparison never reads beyond a record shorter than four
    // bytes. The 2 for a refused image is also what the build returns in the radio test.
    return length >= 4 && std::memcmp(bytes, "RDIO", 4) == 0 ? 0 : 2;
  }
  uint32_t GetVersion() const override { return 1; }
  std::vector<uint32_t> GetValueTable() const override { return {}; }
  int GetDigest(uint8_t digest[20]) const override {
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
    return 0;
  }
  // Both the slashes and the length are there to be changed: in a file name each slash becomes an
  // underscore and the text is cut to 24 characters, giving radio_.._image-name-long.
  std::string GetName() const override { return "radio/../image-name-longer-than-24-chars"; }
  int WriteFlashFile(const char* fileName) override {
    // The name is copied into a string before the write is tried, so the list also holds names
    // whose write failed and stays valid after the caller's buffer is gone.
    written.push_back(fileName);
    return platform::WriteFileAtomically(fileName, "flash", 5) ? 0 : 20;
  }
  std::vector<std::string> written;
};

// NOR NV records from `at`: (id, data) in order.
std::vector<std::pair<uint16_t, Bytes>> NorRecords(const Bytes& image, size_t at, std::vector<uint16_t>* headerSums) {
  std::vector<std::pair<uint16_t, Bytes>> records;
  // A record is a 16-byte header, with the tag at 0, checksum at 2, id at 8 and data length at 10,
  // followed directly by its data. The walk ends at the first place without the tag, such as blank
  // flash, or with fewer than 16 bytes left.
  while (at + 16 <= image.size() && Le16(image, at) == 0xABD5) {
    const uint16_t length = Le16(image, at + 10);
    if (headerSums != nullptr) headerSums->push_back(Le16(image, at + 2));
    records.emplace_back(Le16(image, at + 8), Bytes(image.begin() + at + 16, image.begin() + at + 16 + length));
    // Records are packed without padding: one with 4 data bytes at 0x4000 puts the next at 0x4014.
    at += 16 + length;
  }
  return records;
}

// The order counts, since the tests compare it item by item. Item 0x2019 has index 12, which the
// NOR test uses directly, and 0x2001 closes the defaults: a radio item goes in before it, the part
// table after it.
const std::vector<uint16_t> kDefaultItems = {0x2002, 0x200B, 0x2016, 0x200C, 0x2003, 0x2004, 0x2005, 0x2006,
                                             0x2008, 0x2007, 0x2009, 0x200A, 0x2019, 0x2056, 0x2001};

// The application store checksum, summed here independently.
uint32_t StoreSum(const Bytes& image, size_t at, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 8; i += 2) sum += Le16(image, at + i);
  // Starts at byte 8, so the sum field itself is included, and ends 4 bytes before the end of the
  // copy. For 0x20000 bytes that is 65530 words, 65534 with the four above; at 0xFFFF each they
  // still fit in 32 bits.
  for (size_t i = 0; i < (n - 12) / 2; ++i) sum += Le16(image, at + 8 + 2 * i);
  return sum;
}

// --- NOR -------------------------------------------------------------------------

TEST_F(PlantFlashImagesTest, NorDevicePlacesEveryPartAndFactoryStructures) {
  HWVersioning hwv;
  Load(hwv, NorDevice());
  PlantFileImage set;
  const Bytes bootrom = BootromImage({});
  const Bytes os = OsImage(0x80010000, 0x8000);
  LoadSet(set, {{1, bootrom}, {2, os}, {3, FsRecord(2, 0x10000)}, {5, PartList()}, {18, LdrImage()}});
  std::string ocam;
  for (int i = 0; i < 32; ++i) ocam += i % 2 == 0 ? '0' : '1';
  // The last character is neither 0 nor 1. The words checked at the end show the mapping: 0 gives
  // 0xFFFD, 1 gives 0xFFFE, and this x gives 0xFFFF.
  ocam[31] = 'x';
  set.SetOCAMBits(ocam.c_str());

  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 0) << notifier_.printed;
  ASSERT_TRUE(Exists("B-STK-00001-001"));
  const Bytes image = Read("B-STK-00001-001");
  // The 64 extra bytes are the 32 OCAM characters at two bytes each.
  ASSERT_EQ(image.size(), 0x400000u + 64);

  EXPECT_TRUE(std::equal(bootrom.begin(), bootrom.end(), image.begin()));
  EXPECT_TRUE(std::equal(os.begin(), os.end(), image.begin() + 0x10000));
  const Bytes ldr = LdrImage();
  // The LDR block has no region of its own in the table; it follows the OS directly, here at
  // 0x10000 + 0x8000 = 0x18000.
  EXPECT_TRUE(std::equal(ldr.begin(), ldr.end(), image.begin() + 0x10000 + os.size()));
  // The first byte is already sector data, so the 40-byte record header is not written to flash.
  // Two sectors of 0x10000 bytes end at 0x31FFFF, and the byte after them is blank.
  EXPECT_EQ(image[0x300000], 1);
  EXPECT_EQ(image[0x31FFFF], 2);
  EXPECT_EQ(image[0x320000], 0xFF);
  EXPECT_EQ(Le32(image, 0xA000), 0x8A8B8C8Du);

  // Two application store copies of 0x20000 bytes.
  for (size_t copy = 0; copy < 2; ++copy) {
    // The region 0x80200000 to 0x8023FFFF has 0x40000 bytes, which two copies fill exactly. The
    // word at offset 4 tells them apart: 1 in the first, 0 in the second.
    const size_t at = 0x200000 + copy * 0x20000;
    EXPECT_EQ(Le32(image, at), 0xB033076Au);
    EXPECT_EQ(Le32(image, at + 4), copy == 0 ? 1u : 0u);
    // The checksum covers its own field while that is still blank, so the stored value has to be
    // put back to 0xFF before summing again.
    Bytes before = image;
    for (int i = 8; i < 12; ++i) before[at + i] = 0xFF;  // what the sum saw
    EXPECT_EQ(Le32(image, at + 8), StoreSum(before, at, 0x20000));
  }

  // NV records: the defaults, then the part table; this bootrom takes no
  // header checksum and item 0x2019 holds 3.
  std::vector<uint16_t> sums;
  const auto records = NorRecords(image, 0x4000, &sums);
  std::vector<uint16_t> ids;
  for (const auto& r : records) ids.push_back(r.first);
  std::vector<uint16_t> expected = kDefaultItems;
  expected.push_back(0x2029);
  EXPECT_EQ(ids, expected);
  for (uint16_t sum : sums) EXPECT_EQ(sum, 0);
  EXPECT_EQ(records[12].second, (Bytes{3, 0, 0, 0}));
  EXPECT_EQ(records.back().second.size(), 260u);
  EXPECT_EQ(Le32(records.back().second, 0), 1u);  // one part

  // OCAM words after the chip's contents.
  const size_t end = 0x400000;
  EXPECT_EQ(Le16(image, end), 0xFFFD);
  EXPECT_EQ(Le16(image, end + 2), 0xFFFE);
  EXPECT_EQ(Le16(image, end + 4), 0xFFFD);
  EXPECT_EQ(Le16(image, end + 6), 0xFFFE);
  EXPECT_EQ(Le16(image, end + 62), 0xFFFF);
}

TEST_F(PlantFlashImagesTest, NorHeaderChecksumsAndItemsFollowTheBootrom) {
  HWVersioning hwv;
  Load(hwv, NorDevice());
  struct Case {
    uint32_t hardwareId;
    bool zeroSums;
    Bytes item2019;  // empty: no item
  };
  // The device description stays the same for all three cases and only the bootrom's hardware id
  // changes, so any difference in checksums or items comes from the bootrom.
  for (const Case& c : {Case{0x94000903, true, {3, 0, 0, 0}}, Case{0x80000103, true, {}},
                        Case{0x00000403, false, {2, 0, 0, 0}}}) {
    PlantFileImage set;
    BootromSpec spec;
    spec.hardwareId = c.hardwareId;
    LoadSet(set, {{1, BootromImage(spec)}});
    ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 0);
    // Each pass writes the same file name, so the image has to be read before the next build
    // replaces it.
    const Bytes image = Read("B-STK-00001-001");
    std::vector<uint16_t> sums;
    const auto records = NorRecords(image, 0x4000, &sums);
    ASSERT_FALSE(records.empty());
    Bytes found;
    for (size_t i = 0; i < records.size(); ++i) {
      // The header checksum: complement of the ones'-complement sum of
      // bytes 4 to 15.
      const size_t at = 0x4000 + [&] {
        size_t offset = 0;
        // The offset of record i is the sum of the records before it, 16 header bytes plus data
        // each, because NorRecords returns no positions.
        for (size_t j = 0; j < i; ++j) offset += 16 + records[j].second.size();
        return offset;
      }();
      uint32_t sum = 0;
      // Six words are added and the carry is then folded back in: 0x1ABCD becomes 0xABCD + 1 =
      // 0xABCE, whose complement is stored. The checksum's own field at bytes 2 and 3 lies outside
      // the range.
      for (size_t k = 4; k < 16; k += 2) sum += Le16(image, at + k);
      while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
      EXPECT_EQ(sums[i], c.zeroSums ? 0 : static_cast<uint16_t>(~sum)) << std::hex << records[i].first;
      if (records[i].first == 0x2019) found = records[i].second;
    }
    // `found` stays empty when no record has the id 0x2019, which is how a case with an empty list
    // says that the item must be absent.
    EXPECT_EQ(found, c.item2019) << std::hex << c.hardwareId;
  }

  // The defaults alone, into a caller's area: NOR records without a NAND map.
  PlantFileImage set;
  LoadSet(set, {{1, BootromImage({})}});
  Bytes area(1024, 0xFF);
  // The size goes in as the room available and comes back as the bytes used, so it is set again
  // before each call.
  uint32_t size = static_cast<uint32_t>(area.size());
  ASSERT_EQ(set.WriteNVItems(area.data(), &size), 0);
  const auto records = NorRecords(area, 0, nullptr);
  ASSERT_EQ(records.size(), kDefaultItems.size());
  size_t used = 0;
  for (const auto& r : records) used += 16 + r.second.size();
  EXPECT_EQ(size, used);
  // Fifteen headers of 16 bytes alone need 240 bytes, so 100 cannot hold the defaults.
  size = 100;
  EXPECT_EQ(set.WriteNVItems(area.data(), &size), 2);
  PlantFileImage empty;
  size = static_cast<uint32_t>(area.size());
  EXPECT_EQ(empty.WriteNVItems(area.data(), &size), 2);  // no bootrom
}

TEST_F(PlantFlashImagesTest, NamesBlankChipsAndSplitOS) {
  HWVersioning hwv;
  Load(hwv, TwoChipNorDevice());
  // The size is 1.5 MiB: 0x100000 bytes fill the rest of chip 0 and the other 0x80000 go to chip
  // 1, which is why the second file is blank from 0x80000 on.
  const Bytes os = OsImage(0x80100000, 0x180000);

  // Without the split allowed the OS fits no chip: 90, and the second chip
  // number, left blank, writes no file.
  PlantFileImage set;
  LoadSet(set, {{1, BootromImage({})}, {2, os}});
  // The build reports 90 and still leaves the file of chip 0, so a file on disk does not prove
  // success; the return code has to be checked.
  EXPECT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 90);
  EXPECT_TRUE(Exists("B-STK-00001-001"));
  EXPECT_FALSE(Exists("B-1"));

  // With it the OS runs from its start to the end of chip 0 and on at the
  // start of chip 1, whose file is named by its number.
  set.SetOSSplitAllowed(true);
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 0) << notifier_.printed;
  const Bytes first = Read("B-STK-00001-001");
  const Bytes second = Read("B-1");
  ASSERT_EQ(first.size(), 0x200000u);
  ASSERT_EQ(second.size(), 0x200000u);
  EXPECT_TRUE(std::equal(os.begin(), os.begin() + 0x100000, first.begin() + 0x100000));
  EXPECT_TRUE(std::equal(os.begin() + 0x100000, os.end(), second.begin()));
  EXPECT_EQ(second[0x80000], 0xFF);
}

TEST_F(PlantFlashImagesTest, RadioDigestItemAndFlashFile) {
  HWVersioning hwv;
  Load(hwv, NorDevice());
  auto radio = std::make_unique<RadioDouble>();
  // A borrowed pointer, taken before the move because `radio` is null afterwards. The set owns the
  // reader, so this is valid only while the set lives.
  RadioDouble* double_ = radio.get();
  PlantFileImage set(std::move(radio));
  LoadSet(set, {{1, BootromImage({})}, {4, Bytes{'R', 'D', 'I', 'O', 1, 2}}});
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 0);
  // The description has an entry for the last chip number: its radio name.
  ASSERT_EQ(double_->written.size(), 1u);
  EXPECT_EQ(double_->written[0], Base() + "-DIG-00002-002");
  const auto records = NorRecords(Read("B-STK-00001-001"), 0x4000, nullptr);
  ASSERT_GE(records.size(), 2u);
  // The digest item stands just before 0x2001, which remains the last record. Its first byte is
  // the 0xA0 that RadioDouble puts at the start of its digest.
  EXPECT_EQ(records[records.size() - 2].first, 0x2815);
  EXPECT_EQ(records[records.size() - 2].second[0], 0xA0);
  EXPECT_EQ(records.back().first, 0x2001);

  // Without an entry for that chip the image's own name, made safe.
  Device unnamed = NorDevice();
  unnamed.format = "0.8.0.0";
  // With no PRG_NAME lines the chip's file takes its number instead of a name, hence B-0 below.
  unnamed.names.clear();
  HWVersioning old;
  Load(old, unnamed);
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), old, false, false, &notifier_), 0);
  EXPECT_TRUE(Exists("B-0"));
  ASSERT_EQ(double_->written.size(), 2u);
  EXPECT_EQ(double_->written[1], Base() + "-radio_.._image-name-long");

  // A radio image the reader refuses stops the build.
  PlantFileImage other(std::make_unique<RadioDouble>());
  // Loading accepts the record although its bytes do not start with RDIO; the reader's refusal
  // only shows up as the result of the build.
  LoadSet(other, {{1, BootromImage({})}, {4, Bytes{'X', 'X', 'X', 'X'}}});
  EXPECT_EQ(other.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 2);
}

TEST_F(PlantFlashImagesTest, MemoryMapSources) {
  PlantFileImage empty;
  EXPECT_EQ(empty.InitMemoryMap(nullptr), 2);
  HWVersioning unloaded;
  EXPECT_EQ(empty.InitMemoryMap(&unloaded), 2);
  EXPECT_EQ(empty.BuildFlashImages(Base().c_str(), unloaded, false, false, &notifier_), 2);
  EXPECT_FALSE(empty.GetMemoryMap().HasFlashInfo());

  // From the description's table, with its flash chips.
  HWVersioning hwv;
  Load(hwv, NorDevice());
  PlantFileImage set;
  LoadSet(set, {{1, BootromImage({})}, {2, OsImage(0x80010000, 0x8000)}});
  ASSERT_EQ(set.InitMemoryMap(&hwv), 0);
  EXPECT_TRUE(set.GetMemoryMap().HasFlashInfo());
  EXPECT_EQ(set.GetMemoryMap().GetTable().CountEntries(MCT_APPSTORE), 1);
  MemoryRegion region;
  // Making the map also gives the set's members their regions, so the OS can be asked for its
  // region without a build.
  ASSERT_EQ(set.GetOSImage().GetRegion(0, region), 0);
  EXPECT_EQ(region.GetStart(), 0x80010000u);

  // Without table lines, from the bootrom: here a NAND bootrom carrying
  // its own table.
  const Bytes carried = cfp_test::MctBuilder(0x00010013)
                            .Entry(MCT_FLASH_CHIP_NAND, 0, 0, {0, 31})
                            .Entry(MCT_BOOTROM_NAND, 0, 0, {0, 1})
                            .Entry(MCT_OS_FIXED_NAND, 0, 0, {3, 9})
                            .Build();
  PlantFileImage fromBootrom;
  LoadSet(fromBootrom, {{1, NandBootromImage(carried)}});
  // A null description is allowed once the set holds a bootrom that can supply a table; the set
  // without one returned 2 above.
  ASSERT_EQ(fromBootrom.InitMemoryMap(nullptr), 0);
  const MemoryMap* map = &fromBootrom.GetMemoryMap();
  EXPECT_TRUE(map->IsNAND());
  EXPECT_EQ(map->GetPageSize(), 2048u);
  EXPECT_EQ(map->GetFlashChipSize(0), 32u * 0x20000);
  ASSERT_EQ(fromBootrom.GetBootromImage().GetRegion(0, region), 0);
  EXPECT_TRUE(region.IsBlockUnits());
  // A description with table lines comes first.
  ASSERT_EQ(fromBootrom.InitMemoryMap(&hwv), 0);
  EXPECT_FALSE(fromBootrom.GetMemoryMap().IsNAND());
  // A bootrom the RAM-loader library does not know gives no map.
  EXPECT_EQ(set.InitMemoryMap(nullptr), 8);

  // A member that does not fit the map keeps no map.
  PlantFileImage misplaced;
  // The image would lie wholly inside the OS region, 0x80010000 to 0x8004FFFF, but does not begin
  // at its start, and that is enough for the 64. The build makes the map itself and passes the
  // same code on.
  LoadSet(misplaced, {{2, OsImage(0x80020000, 0x8000)}});
  EXPECT_EQ(misplaced.InitMemoryMap(&hwv), 64);
  EXPECT_FALSE(misplaced.GetMemoryMap().HasFlashInfo());
  EXPECT_EQ(misplaced.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 64);
}

// --- NAND ------------------------------------------------------------------------

TEST_F(PlantFlashImagesTest, RawNandNVAreaAndRawForm) {
  HWVersioning hwv;
  Load(hwv, NandDevice());
  PlantFileImage set;
  const Bytes bootrom = BootromImage({});
  // The start address has no say in the place on NAND: the image goes to the first block of the OS
  // region, block 3, at byte 3 * 0x20000.
  const Bytes os = OsImage(0x01010000, 0x8000);
  LoadSet(set, {{1, bootrom}, {2, os}});
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, true, false, &notifier_), 0) << notifier_.printed;
  const Bytes image = Read("B-STK-00001-001");
  ASSERT_EQ(image.size(), 32u * 0x20000);
  EXPECT_TRUE(std::equal(bootrom.begin(), bootrom.end(), image.begin()));
  EXPECT_TRUE(std::equal(os.begin(), os.end(), image.begin() + 3 * 0x20000));
  for (uint32_t block = 0; block < 2; ++block) {
    // Both NV blocks get a header, even though the records fill only part of the first; the word
    // at 12 is the block's index within the area, 0 or 1.
    const size_t at = (10 + block) * 0x20000;
    EXPECT_EQ(Le32(image, at), 20u);
    EXPECT_EQ(Le32(image, at + 4), 1u);
    EXPECT_EQ(Le32(image, at + 8), 0xABCDu);
    EXPECT_EQ(Le32(image, at + 12), block);
    EXPECT_EQ(Le32(image, at + 16), 1u);
  }
  // One record per 2 KiB page after the block header page.
  const size_t area = 10 * 0x20000;
  for (size_t i = 0; i < kDefaultItems.size(); ++i) {
    // Page 0 holds the block header, so item i is on page i + 1. The fifteen defaults take pages 1
    // to 15 of the block's 64, and page 16 is still blank.
    const size_t page = area + (i + 1) * 2048;
    EXPECT_EQ(Le32(image, page), 2048u);
    EXPECT_EQ(Le32(image, page + 4), 1u);
    EXPECT_EQ(Le32(image, page + 8), kDefaultItems[i]);
  }
  EXPECT_EQ(image[area + (kDefaultItems.size() + 1) * 2048], 0xFF);

  // Not plain: the raw NAND form, every page with its 64 spare bytes.
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 0);
  const Bytes raw = Read("B-STK-00001-001");
  // 32 blocks of 64 pages, each 2048 + 64 = 2112 bytes. Offsets grow with the spare bytes, so
  // block 10 starts at 10 * 64 * 2112 here and not at 10 * 0x20000.
  ASSERT_EQ(raw.size(), 32u * 64 * 2112);
  EXPECT_TRUE(std::equal(bootrom.begin(), bootrom.begin() + 2048, raw.begin()));
  EXPECT_EQ(Le32(raw, 10 * 64 * 2112 + 8), 0xABCDu);
}

TEST_F(PlantFlashImagesTest, NandPagedRecords) {
  HWVersioning hwv;
  Load(hwv, NandDevice());
  PlantFileImage set;
  BootromSpec spec;
  spec.options = 8;
  LoadSet(set, {{1, BootromImage(spec)}});
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, true, false, &notifier_), 0);
  const Bytes image = Read("B-STK-00001-001");
  const size_t area = 10 * 0x20000;
  EXPECT_NE(Le32(image, area), 20u);  // no block header
  EXPECT_EQ(Le16(image, area), 0x0100);
  EXPECT_EQ(Le16(image, area + 2), 0x2002);
  // In this form a record has 28 header bytes, the data and a 4-byte end mark. The first checksum
  // covers the data alone, the one at 24 covers the 24 bytes before it, including the first. With
  // 4 data bytes the mark is at 28 + 4 = 32.
  EXPECT_EQ(Le32(image, area + 8), static_cast<uint32_t>(crc32(0, image.data() + area + 28, 4)));
  EXPECT_EQ(Le32(image, area + 16), 2048u);
  EXPECT_EQ(Le32(image, area + 20), 4u);
  EXPECT_EQ(Le32(image, area + 24), static_cast<uint32_t>(crc32(0, image.data() + area, 24)));
  EXPECT_EQ(std::string(image.begin() + area + 32, image.begin() + area + 36), "NVRE");
  EXPECT_EQ(Le16(image, area + 2048 + 2), 0x200B);
}

TEST(NVItemWriterTest, RecordsMustFitTheirPage) {
  Bytes area(4 * 2048, 0xFF);
  // Counts pages from the start of the area and begins at 1, because page 0 of a block is kept for
  // its header.
  uint32_t counter = 1;
  NVItemWriter blocked(area.data(), area.size(), NVRecordForm::kNandBlocked, 2048, 4, &counter);
  // One byte too many: the record header takes 20 of the 2048 bytes, which leaves 2028. The
  // refused record must not use up a page, so the counter is still 1 afterwards.
  const Bytes big(2029, 0x5A);
  EXPECT_EQ(blocked.Add(0x1234, big.data(), 2029), 2);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(blocked.Add(0x1234, big.data(), 2028), 0);
  EXPECT_EQ(Le32(area, 2048 + 12), 2028u);
  EXPECT_EQ(blocked.Add(0x1235, big.data(), 1), 0);
  EXPECT_EQ(blocked.Add(0x1236, big.data(), 1), 0);
  // Page 4 starts the next block: skipped, and it lies past this area.
  EXPECT_EQ(counter, 5u);
  // Page 5 would start at 5 * 2048 = 10240, beyond the 8192 bytes of the area.
  EXPECT_EQ(blocked.Add(0x1237, big.data(), 1), 2);

  NVItemWriter small(area.data(), area.size(), NVRecordForm::kNandBlocked, 1024, 4, nullptr);
  EXPECT_EQ(small.Add(1, big.data(), 1), 2);  // pages under 2 KiB take no records
  NVItemWriter paged(area.data(), area.size(), NVRecordForm::kNandPaged, 2048, 64, nullptr);
  // A paged record spends 28 bytes on its header and 4 on its end mark, so 2048 - 32 = 2016 is the
  // largest that fits.
  EXPECT_EQ(paged.Add(1, big.data(), 2017), 2);
  EXPECT_EQ(paged.Add(1, big.data(), 2016), 0);
  NVItemWriter nor(area.data(), 40, NVRecordForm::kNor);
  // The 16-byte header and 24 data bytes fill the 40 bytes exactly; the refused record after it
  // leaves the used count as it was.
  EXPECT_EQ(nor.Add(1, big.data(), 24), 0);
  EXPECT_EQ(nor.Add(2, big.data(), 1), 2);
  EXPECT_EQ(nor.GetUsed(), 40u);
}

// --- Managed NAND -----------------------------------------------------------------

TEST_F(PlantFlashImagesTest, ManagedNandHeaderAndImage) {
  HWVersioning hwv;
  Load(hwv, ManagedDevice());
  PlantFileImage set;
  const Bytes bootrom = BootromImage({});
  const Bytes os = OsImage(0x01010000, 0x8000);
  LoadSet(set, {{1, bootrom}, {2, os}});
  ASSERT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), 0) << notifier_.printed;
  const Bytes image = Read("B-STK-00001-001");
  const size_t header = 0x100000;
  // The two bootrom blocks stay at the start, and everything after them moves up so that block 2
  // begins at 0x100000. Block b is then at 0xC0000 + b * 0x20000: the last NV block, 9, is at
  // 0x1E0000 and ends at 0x200000, the size checked below.
  const size_t bootOffset = 0x100000 - 2 * 0x20000;
  // Cut after the block holding the last NV block header.
  ASSERT_EQ(image.size(), header + 0x200000);
  EXPECT_EQ(Le32(image, 0), 0xAA55EC44u);
  EXPECT_EQ(image[4], 0xFF);
  EXPECT_EQ(image[512 + 177], 6);
  EXPECT_EQ(image[1024 + 177], 0);
  EXPECT_EQ(image[512 + 179], 0x48);
  EXPECT_EQ(image[1024 + 179], 0x87);
  EXPECT_EQ(Le32(image, 512 + 136), 0x800u);  // (10 - 2) blocks in 512-byte units
  EXPECT_EQ(image[512 + 140], 4);
  EXPECT_EQ(image[512 + 155], 1);
  EXPECT_EQ(image[1024 + 156], 0xFE);
  EXPECT_EQ(image[512 + 134], 1);
  EXPECT_EQ(image[512 + 167], 1);
  EXPECT_EQ(image[1024 + 167], 0xE0);
  EXPECT_EQ(image[512 + 0], 0);
  EXPECT_EQ(image[1024 + 0], 0xFF);
  EXPECT_TRUE(std::equal(bootrom.begin(), bootrom.end(), image.begin() + header));
  EXPECT_TRUE(std::equal(os.begin(), os.end(), image.begin() + header + bootOffset + 3 * 0x20000));
  EXPECT_EQ(Le32(image, header + bootOffset + 9 * 0x20000 + 12), 1u);
}

TEST_F(PlantFlashImagesTest, ManagedNandTableErrors) {
  struct Case {
    const char* what;
    Device device;
    int result;
    const char* message;
  };
  Device noMisc = ManagedDevice();
  noMisc.table.erase(noMisc.table.begin() + 2);
  Device unknown = ManagedDevice();
  unknown.table.push_back("MCT_NAND_CFG 7 0 0");
  // A table error stops the build with 43, while an entry of unknown type is only reported and the
  // result stays 0. In the misaligned case the unit byte is 0x14 instead of 0x11, so units are
  // 2^20 bytes and the region's 4 blocks, 0x80000 bytes, are only half of one.
  const Case cases[] = {
      {"misaligned", ManagedDevice(0x0314FF02), 43, "Enhanced region MCT entry is misaligned\n"},
      {"no misc entry", noMisc, 43, "NAND CFG MISC information MCT entry is missing\n"},
      {"unknown configuration", unknown, 0, "Unknown MCT_NAND_CFG type encountered, 0x7\n"},
  };
  for (const Case& c : cases) {
    HWVersioning hwv;
    Load(hwv, c.device);
    PlantFileImage set;
    LoadSet(set, {{1, BootromImage({})}});
    notifier_.Clear();
    EXPECT_EQ(set.BuildFlashImages(Base().c_str(), hwv, false, false, &notifier_), c.result) << c.what;
    EXPECT_NE(notifier_.printed.find(c.message), std::string::npos) << c.what << ": " << notifier_.printed;
    // BuildMMCHeader is given no length, so the buffer must have the size that GetMMCHeaderSize
    // reports.
    Bytes header(PlantFileImage::GetMMCHeaderSize());
    EXPECT_EQ(set.BuildMMCHeader(header.data(), &hwv, &notifier_), c.result) << c.what;
  }
  // Shifted by the boot offset, a region near the chip's end reaches past
  // the chip's image.
  Device pastEnd = ManagedDevice();
  // Block 29 moves to 0xC0000 + 29 * 0x20000 = 0x460000, beyond the chip's 0x400000 bytes,
  // although the table itself keeps within the chip.
  pastEnd.table[5] = "MCT_OS_FIXED_NAND 29 31";
  HWVersioning shifted;
  Load(shifted, pastEnd);
  PlantFileImage withOS;
  LoadSet(withOS, {{1, BootromImage({})}, {2, OsImage(0x01010000, 0x8000)}});
  notifier_.Clear();
  EXPECT_EQ(withOS.BuildFlashImages(Base().c_str(), shifted, false, false, &notifier_), 2);
  EXPECT_EQ(notifier_.printed, "Image size too small for OS\n");

  PlantFileImage set;
  HWVersioning hwv;
  Load(hwv, ManagedDevice());
  EXPECT_EQ(set.BuildMMCHeader(nullptr, &hwv, &notifier_), 2);
  Bytes header(PlantFileImage::GetMMCHeaderSize());
  EXPECT_EQ(set.BuildMMCHeader(header.data(), nullptr, &notifier_), 2);
}

// --- OTP block ----------------------------------------------------------------------

TEST_F(PlantFlashImagesTest, OTPBlockIsAppendedAndMarked) {
  struct Case {
    const char* id;
    bool secure;
    int result;
    uint64_t grows;
    uint64_t marker;  // 0: not checked
    uint16_t value;
  };
  // The first id returns 9 and the file still grows by a full block. Markers are offsets in the
  // appended block: 2062 is 2048 + 14, in the spare bytes of the first page, and 209024 is 49 *
  // 4224 + 2048, in the last of the 50 pages.
  const Case cases[] = {
      {"0xA1EC", false, 9, 50 * 2112, 0, 0},
      {"0x40EC", false, 0, 50 * 2112, 2062, 0xFFFF},
      {"0x40EC", true, 0, 50 * 2112, 2062, 0xFFF0},
      {"0x50EC", true, 0, 50 * 4224, 209024, 0xFFF0},
  };
  for (const Case& c : cases) {
    HWVersioning hwv;
    Load(hwv, NandDevice(c.id));
    PlantFileImage set;
    BootromSpec spec;
    spec.secure = c.secure;
    LoadSet(set, {{1, BootromImage(spec)}});
    const std::string file = (dir_ / "nand.bin").string();
    // A length that is no multiple of a page shows that the block is added right at the end of the
    // file, without padding: its first byte is at offset 1000.
    const Bytes existing(1000, 0x5A);
    ASSERT_TRUE(platform::WriteFileAtomically(file, existing.data(), existing.size()));
    EXPECT_EQ(set.AppendOTPBlock(file.c_str(), hwv, &notifier_), c.result) << c.id;
    const Bytes after = Read("nand.bin");
    ASSERT_EQ(after.size(), existing.size() + c.grows) << c.id;
    EXPECT_TRUE(std::equal(existing.begin(), existing.end(), after.begin()));
    EXPECT_EQ(after[1000], c.secure ? 0x00 : 0xFF) << c.id;
    if (c.marker != 0) {
      EXPECT_EQ(Le16(after, 1000 + c.marker), c.value) << c.id;
    }
    // This size counts page data without spare bytes, so it is smaller than the growth of the
    // file: 50 * 2048 against 50 * 2112. It is asked for after the append, the call that gives the
    // set its device description.
    EXPECT_EQ(set.GetOTPBlockSize(), c.grows == 50 * 2112 ? 50u * 2048 : 50u * 4096);
  }
  ASSERT_FALSE(notifier_.Logged(3).empty());
  EXPECT_EQ(notifier_.Logged(3)[0], "Appending OTP block to existing image");

  HWVersioning hwv;
  Load(hwv, NandDevice("0x40EC"));
  PlantFileImage set;
  // The loop above logged to the same notifier, so it is cleared for the exact count of one error
  // below. A missing image is an error, and the append does not create the file.
  notifier_.Clear();
  EXPECT_EQ(set.AppendOTPBlock((dir_ / "missing.bin").string().c_str(), hwv, &notifier_), 17);
  ASSERT_EQ(notifier_.Logged(1).size(), 1u);
  EXPECT_EQ(notifier_.Logged(1)[0], "Could not open image file to get size");
  EXPECT_FALSE(Exists("missing.bin"));
}

}  // namespace
