/*
 * Tests the reader of hardware description files by writing small text files and loading them.
 * Description holds a complete valid text in replaceable parts; a test changes some of them, Load
 * writes the text to a new file and passes it to an HWVersioning, and the test checks the result
 * code and what the object then reports. Accepted descriptions are followed further, into the
 * memory table built from them, the flash descriptors and the printed report. Writing the files
 * needs the directory named by LOADER_TEST_HOME.
 */
#include "cfp/model/hwversion/HWVersioning.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfp/model/memory/MemoryConfigTable.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;

// A complete NOR description whose parts a test can replace.
struct Description {
  std::string format = "0.9.3.0";
  std::string pop = "POP_NUMBER POP-12345-001-01";
  std::string hardwareId = "0x00000505";
  std::string pcb = "PCB_NUMBER PCB-12345-001-01";
  std::string frequency = "FREQUENCY_MAP 0x10003";
  std::string names = "NUM_PRG_NAMES 1";
  std::string program = "PRG_NAME 0 STK-00001-001";
  // Entry 2 is the CPU version and entry 3 the software compatibility, as the report prints them;
  // numbers may be decimal or hexadecimal.
  std::vector<std::string> entries = {"ENTRY 0x01 2", "ENTRY 0x02 0x10", "ENTRY 0x03 5"};
  // The regions fit the one chip: the file system may reach 0x017EFFFF, the NV area follows at
  // 0x017F0000 and the password at 0x017F4000. Tests replace lines by index, so keep their order.
  std::vector<std::string> table = {
      "MCT_FLASH_CHIP 0 0 0x01000000 0x017FFFFF 0x7E020101   # the only chip",
      "MCT_OS_DYNAMIC 0x01010000",
      "MCT_FS_DYNAMIC 0x10000 0x017EFFFF 0x10000",
      "MCT_OS_NV 0x2000 0x017F0000 0x017F3FFF 0x2000",
      "MCT_PASSWORD 0x017F4000",
      "MCT_HWV_ENTRY 0x0111",
  };
  // Written after the counted table, so a table line put here is one more than NUM_MCT_ENTRIES
  // announces.
  std::vector<std::string> extra;

  // The counts come from the vectors' sizes, so adding or removing a line keeps them right. A part
  // set to an empty string leaves a blank line. The first line ends in CRLF and the others in LF,
  // so a plain load covers both line ends.
  std::string Text() const {
    std::string text = "# Test hardware\r\nHARDWARE_VERSION_INFORMATION\nFILE_VERSION 1.0.0.2\n";
    text += "FORMAT_VERSION " + format + "\n\n" + pop + "\n" + pcb + "\n";
    text += "HARDWAREID " + hardwareId + "\n" + frequency + "\n" + names + "\n" + program + "\n";
    text += "VANDREL_PRG_NAME DIG-00002-002\n\tNUM_ENTRIES " + std::to_string(entries.size()) + "\n";
    for (const auto& line : entries) text += line + "\n";
    text += "CHECKSUM 0x1234\n";
    if (!table.empty()) text += "NUM_MCT_ENTRIES " + std::to_string(table.size()) + "\n";
    for (const auto& line : table) text += line + "\n";
    for (const auto& line : extra) text += line + "\n";
    return text;
  }
};

std::string WriteText(const std::string& text) {
  static int counter = 0;
  const auto path =
      std::filesystem::path(std::getenv("LOADER_TEST_HOME")) / ("description" + std::to_string(counter++) + ".txt");
  // Binary mode keeps the line ends as written. The temporary stream is closed at the end of the
  // statement, so the file is complete before it is loaded.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

int Load(HWVersioning& hwv, const Description& description) {
  return hwv.LoadFile(WriteText(description.Text()).c_str());
}

uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(HWVersioning, CompleteNorDescription) {
  HWVersioning hwv;
  ASSERT_EQ(Load(hwv, {}), 0);
  EXPECT_TRUE(hwv.IsValid());
  EXPECT_EQ(hwv.GetHardwareID(), 0x505u);
  EXPECT_EQ(hwv.GetFormatVersion(), 0x00090300u);
  EXPECT_EQ(hwv.GetFileVersion(), 0x01000002u);
  // The file says 0x10003; only the low 16 bits are expected back.
  EXPECT_EQ(hwv.GetFrequencyMap(), 0x0003u);
  EXPECT_STREQ(hwv.GetPOPNumber(), "POP-12345-001-01");
  EXPECT_STREQ(hwv.GetPCBNumber(), "PCB-12345-001-01");
  EXPECT_STREQ(hwv.GetPrgName(0), "STK-00001-001");
  EXPECT_EQ(hwv.GetPrgName(1), nullptr);
  EXPECT_STREQ(hwv.GetVandrelPrgName(), "DIG-00002-002");
  EXPECT_EQ(hwv.GetBootFlashID(), 0x7E020101u);
  uint32_t value = 0;
  EXPECT_TRUE(hwv.FindHWVValue(2, &value));
  EXPECT_EQ(value, 0x10u);
  EXPECT_FALSE(hwv.FindHWVValue(9, &value));
  EXPECT_EQ(hwv.GetSWCompatibility(), 5u);
  ASSERT_EQ(hwv.GetFlashDescriptorCount(), 1);
  const FlashDescriptor* chips = hwv.GetFlashDescriptors();
  EXPECT_EQ(chips[0].start, 0x01000000u);
  EXPECT_EQ(chips[0].end, 0x017FFFFFu);
  // An id of 0 ends the list after the one chip.
  EXPECT_EQ(chips[1].id, 0u);

  // The built table: magic, version, entries, CRC entry, end word.
  uint32_t words = 0;
  std::unique_ptr<uint32_t[]> table = hwv.BuildMCT(&words);
  ASSERT_NE(table, nullptr);
  // The entry sizes in the order of the table lines, 68 bytes together. With magic and version
  // that is 76 bytes or 19 words; the CRC entry's two words and the end word make 22.
  const uint32_t entryBytes = 12 + 8 + 16 + 20 + 8 + 4;
  ASSERT_EQ(words, (entryBytes + 8) / 4 + 3);
  const auto* bytes = reinterpret_cast<const uint8_t*>(table.get());
  EXPECT_EQ(Word(bytes), 0x92BE564Au);
  EXPECT_EQ(Word(bytes + 4), 0x00010013u);
  EXPECT_EQ(Word(bytes + 4 * (words - 3)), 0x00000809u);
  // The CRC covers the 19 words before its own entry, not the entry's header word.
  EXPECT_EQ(Word(bytes + 4 * (words - 2)), static_cast<uint32_t>(crc32(0, bytes, 4 * (words - 3))));
  EXPECT_EQ(Word(bytes + 4 * (words - 1)), 0xFFFFFFFFu);
  MemoryConfigTable loaded;
  ASSERT_EQ(loaded.Load(bytes, words * 4, 0x505), 0);
  const uint8_t* hwvEntry = loaded.FindEntry(MCT_HWV_ENTRY);
  ASSERT_NE(hwvEntry, nullptr);
  EXPECT_EQ(hwvEntry[2] | hwvEntry[3] << 8, 0x0111);
  const uint8_t* chip = loaded.FindEntry(MCT_FLASH_CHIP);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(Word(chip + 4), 0x01000000u);

  // A factory image set fills its map from the description.
  MemoryMap map(nullptr);
  ASSERT_EQ(map.LoadMCT(table.get(), words * 4, hwv.GetHardwareID(), hwv.GetFlashDescriptors()), 0);
  // 0x017F2000 lies in the NV area with its 0x2000 sectors, 0x01100000 in the dynamic range below
  // it with 0x10000.
  EXPECT_EQ(map.GetSectorSize(0x017F2000), 8192u);
  EXPECT_EQ(map.GetSectorSize(0x01100000), 0x10000u);

  hwv.Reset();
  EXPECT_FALSE(hwv.IsValid());
  // All ones stands for no hardware id; a description that gives 0xFFFFFFFF is refused in the next
  // test.
  EXPECT_EQ(hwv.GetHardwareID(), 0xFFFFFFFFu);
  EXPECT_EQ(hwv.GetPOPNumber(), nullptr);
  EXPECT_EQ(hwv.BuildMCT(&words), nullptr);
}

struct BadCase {
  const char* name;
  void (*change)(Description&);
  int result;
};

TEST(HWVersioning, RefusedDescriptions) {
  const BadCase cases[] = {
      {"format too new", [](Description& d) { d.format = "0.9.4.0"; }, 4},
      {"bad dotted version", [](Description& d) { d.format = "0.9.256.0"; }, 17},
      {"short program name", [](Description& d) { d.program = "PRG_NAME 0 STK-00001-01"; }, 54},
      {"program slot out of range", [](Description& d) { d.program = "PRG_NAME 1 STK-00001-001"; }, 54},
      {"no program name", [](Description& d) { d.program = ""; }, 55},
      {"bad POP number", [](Description& d) { d.pop = "POP_NUMBER POP-1234-001-01"; }, 42},
      {"no POP number", [](Description& d) { d.pop = ""; }, 6},
      {"number with junk", [](Description& d) { d.hardwareId = "0x1G"; }, 18},
      {"all bits number", [](Description& d) { d.hardwareId = "0xFFFFFFFF"; }, 18},
      {"signed number", [](Description& d) { d.hardwareId = "-2"; }, 18},
      {"entry value 256", [](Description& d) { d.entries.back() = "ENTRY 3 256"; }, 16},
      {"no entries", [](Description& d) { d.entries.clear(); }, 10},
      {"unknown keyword", [](Description& d) { d.extra = {"FLUX_CAPACITOR 1"}; }, 26},
      {"text after values", [](Description& d) { d.extra = {"HW_WP_DISABLED now"}; }, 26},
      {"second hardware id", [](Description& d) { d.extra = {"HARDWAREID 5"}; }, 23},
      {"second format", [](Description& d) { d.extra = {"FORMAT_VERSION 0.9.3.0"}; }, 20},
      {"short OCAM line",
       [](Description& d) {
         std::string line = "OCAM_BITS";
         for (int i = 0; i < 31; ++i) line += " 0";
         d.extra = {line};
       },
       26},
      {"OCAM for an ordinary CPU",
       [](Description& d) {
         // The line is well formed with 32 values; it is refused because of the CPU version 0x10
         // in entry 2. With 192 there, the next case fails for lack of such a line.
         std::string line = "OCAM_BITS";
         for (int i = 0; i < 32; ++i) line += i % 2 ? " 1" : " 0";
         d.extra = {line};
       },
       47},
      {"OCAM required", [](Description& d) { d.entries[1] = "ENTRY 2 192"; }, 46},
      {"16-bit value too large", [](Description& d) { d.table.back() = "MCT_HWV_ENTRY 0x10000"; }, 29},
      {"too many table lines", [](Description& d) { d.extra = {"MCT_PASSWORD 0x017F6000"}; }, 13},
      {"overlapping fixed file systems",
       [](Description& d) {
         // The second file system starts at 0x01500000, inside the first, which ends at
         // 0x015FFFFF.
         d.table[1] = "MCT_OS_FIXED 0x01010000 0x013FFFFF";
         d.table[2] = "MCT_FS_FIXED 0x10000 0x01400000 0x015FFFFF 0x10000";
         d.table.push_back("MCT_FS_FIXED 0x10000 0x01500000 0x017EFFFF 0x10000");
       },
       34},
      {"region outside flash", [](Description& d) { d.table.push_back("MCT_BRANDING 0x01800000 0x0180FFFF"); }, 33},
      {"OS ending outside flash",
       [](Description& d) {
         d.table[1] = "MCT_OS_FIXED 0x01010000 0x0180FFFF";
         d.table[2] = "MCT_FS_FIXED 0x10000 0x01400000 0x015FFFFF 0x10000";
       },
       33},
      {"file system of wrong sectors",
       [](Description& d) {
         d.table[1] = "MCT_OS_FIXED 0x01010000 0x013FFFFF";
         d.table[2] = "MCT_FS_FIXED 0x2000 0x01400000 0x017EFFFF 0x2000";
       },
       49},
      {"region ending before its start", [](Description& d) { d.table.push_back("MCT_BRANDING 0x017F8000 0x017F7FFF"); },
       32},
      {"NAND dynamic OS without its file system", [](Description& d) { d.table.push_back("MCT_OS_DYNAMIC_NAND 7"); },
       32},
      {"unknown NAND chip", [](Description& d) { d.table.push_back("MCT_FLASH_CHIP_NAND 1 0 0 1023 0x1234"); }, 36},
      {"nine flash chips",
       [](Description& d) {
         d.table.erase(d.table.begin());
         // Chip i covers 8 MB from (i + 1) * 0x01000000, so the nine do not overlap: chip 0 ends
         // at 0x017FFFFF and chip 1 starts at 0x02000000.
         for (int i = 0; i < 9; ++i)
           d.table.push_back("MCT_FLASH_CHIP 0 " + std::to_string(i) + " 0x0" + std::to_string(i + 1) +
                             "000000 0x0" + std::to_string(i + 1) + "7FFFFF 0x7E020101");
       },
       26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Description description;
    c.change(description);
    HWVersioning hwv;
    EXPECT_EQ(Load(hwv, description), c.result);
    EXPECT_FALSE(hwv.IsValid());
    EXPECT_EQ(hwv.GetFlashDescriptors(), nullptr);
  }
}

TEST(HWVersioning, OlderFormatStaysValid) {
  Description description;
  description.format = "0.9.2.0";
  HWVersioning hwv;
  // 40 is nonzero but no refusal: whether the description can be used is told by IsValid, not by
  // comparing the result with 0.
  EXPECT_EQ(Load(hwv, description), 40);
  EXPECT_TRUE(hwv.IsValid());
  EXPECT_EQ(hwv.GetFormatVersion(), 0x00090200u);
}

TEST(HWVersioning, FormatRulesOfOldDescriptions) {
  // Format 0.5: one boot flash id, no names, no chip ids on table lines.
  Description old;
  old.format = "0.5.0.0";
  old.names = old.program = "";
  old.table[0] = "MCT_FLASH_CHIP 0 0 0x01000000 0x017FFFFF";
  old.extra = {"BOOT_FLASHID 0x7E020101"};
  HWVersioning hwv;
  EXPECT_EQ(Load(hwv, old), 40);
  EXPECT_EQ(hwv.GetBootFlashID(), 0x7E020101u);
  EXPECT_EQ(hwv.GetPrgName(0), nullptr);

  // Program names do not belong to it, and a flash id needs format 0.4-0.5.
  Description named = old;
  named.names = "NUM_PRG_NAMES 1";
  // The same object is loaded repeatedly. A load has to start afresh, or this text's HARDWAREID
  // would count as a second one and give 23.
  EXPECT_EQ(Load(hwv, named), 39);
  Description newer;
  newer.extra = {"BOOT_FLASHID 0x7E020101"};
  EXPECT_EQ(Load(hwv, newer), 45);
  Description twoChips = old;
  twoChips.table[0] = "MCT_FLASH_CHIP 0 0 0x01000000 0x017FFFFF 0x7E020101";
  EXPECT_EQ(Load(hwv, twoChips), 26);  // chip ids on table lines come with 0.6

  // Format 0.1 has no table lines; the hardware id's default table stands in.
  Description oldest;
  oldest.format = "0.1.0.0";
  oldest.pcb = oldest.frequency = oldest.names = oldest.program = "";
  oldest.table.clear();
  EXPECT_EQ(Load(hwv, oldest), 40);
  uint32_t words = 0;
  EXPECT_EQ(hwv.BuildMCT(&words), nullptr);
  Description withTable = oldest;
  withTable.table = {"MCT_PASSWORD 0x017F4000"};
  EXPECT_EQ(Load(hwv, withTable), 39);
  Description noTable = oldest;
  noTable.format = "0.2.0.0";
  EXPECT_EQ(Load(hwv, noTable), 32);
  Description noPcb;
  noPcb.pcb = "";
  EXPECT_EQ(Load(hwv, noPcb), 41);
}

TEST(HWVersioning, LinesAndFiles) {
  HWVersioning hwv;
  EXPECT_EQ(hwv.LoadFile("/nonexistent/description.txt"), 2);

  Description fits;
  fits.extra = {"#" + std::string(252, 'x')};  // 253 characters and the line end
  EXPECT_EQ(Load(hwv, fits), 0);
  Description crlf;
  // With its line end this line takes 255 bytes, the one above 254; the next one takes 256 and is
  // refused.
  crlf.extra = {"#" + std::string(252, 'x') + "\r"};
  EXPECT_EQ(Load(hwv, crlf), 0);
  Description over;
  over.extra = {"#" + std::string(254, 'x')};  // 255 characters
  EXPECT_EQ(Load(hwv, over), 27);
  Description huge;
  huge.extra = {std::string(10 << 20, 'A')};
  EXPECT_EQ(Load(hwv, huge), 27);

  std::string garbage;
  // A fixed formula gives the same bytes on each run, zeros among them; the product stays near 32
  // million, well within an int.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 251));
  EXPECT_NE(hwv.LoadFile(WriteText(garbage).c_str()), 0);
  EXPECT_FALSE(hwv.IsValid());
  EXPECT_EQ(hwv.LoadFile(WriteText("").c_str()), 10);
}

TEST(HWVersioning, WriteProtectedBlocksOfAnInjectedChip) {
  NorFlashChip rows[] = {*NorFlashChipTable::BuiltIn().Find(0x7E020101)};
  rows[0].protectionKind = 3;
  const NorFlashChipTable table(rows, 1);
  HWVersioning hwv;
  hwv.SetNorFlashChips(table);
  // The chip's last 128 KB start at 0x017E0000 and the file system may run to 0x017EFFFF.
  EXPECT_EQ(Load(hwv, {}), 37);  // the file system reaches into the last 128 KB

  Description disabled;
  disabled.extra = {"HW_WP_DISABLED"};
  EXPECT_EQ(Load(hwv, disabled), 0);

  // The change is expected to reach hwv with no further SetNorFlashChips call, so the table has to
  // work on rows itself and rows must stay alive.
  rows[0].protectionKind = 9;
  EXPECT_EQ(Load(hwv, {}), 36);
}

TEST(HWVersioning, NandDescription) {
  Description nand;
  // NAND lines count in blocks, not addresses: the boot area takes blocks 0 and 1, the OS starts
  // at 3 and the file system at 100.
  nand.table = {
      "MCT_FLASH_CHIP_NAND 0 0 0 1023 0xA1EC",
      "MCT_BOOTROM_NAND 0 1",
      "MCT_OS_FIXED_NAND 3 99",
      "MCT_FS_FIXED_NAND 100 1023",
  };
  HWVersioning hwv;
  ASSERT_EQ(Load(hwv, nand), 0);
  const FlashDescriptor* chip = hwv.GetFlashDescriptors();
  EXPECT_EQ(chip[0].kind, kFlashNandFromTable);
  // No line of this description holds 0x20000, whereas the 0x80000 of the managed chip below is
  // given by its MCT_NAND_CFG line.
  EXPECT_EQ(chip[0].start, 0x20000u);
  EXPECT_EQ(chip[0].end, 1024u);

  nand.table[2] = "MCT_OS_FIXED_NAND 2 99";  // the block after the boot block
  EXPECT_EQ(Load(hwv, nand), 34);

  // A chip described in the table itself.
  Description managed;
  managed.table = {
      "MCT_FLASH_CHIP_NAND 0 0 0 511 0",
      "MCT_NAND_CFG 0 4096 0x80000",
      "MCT_BOOTROM_NAND 0 1",
      "MCT_OS_DYNAMIC_NAND 3",
      "MCT_FS_DYNAMIC_NAND 511",
  };
  ASSERT_EQ(Load(hwv, managed), 0);
  chip = hwv.GetFlashDescriptors();
  EXPECT_EQ(chip[0].kind, kFlashNandExplicit);
  EXPECT_EQ(chip[0].start, 0x80000u);
  EXPECT_EQ(chip[0].end, 511u);
  EXPECT_EQ(chip[0].config, 4096u);

  managed.table.erase(managed.table.begin());  // configuration without its chip
  EXPECT_EQ(Load(hwv, managed), 26);
}

TEST(HWVersioning, Report) {
  HWVersioning hwv;
  cfp_test::RecordingNotifier notifier;
  hwv.Dump(&notifier, 2);
  EXPECT_EQ(notifier.printed, "");
  ASSERT_EQ(Load(hwv, {}), 0);
  hwv.Dump(&notifier, 1);
  // The file version 0x01000002 is printed as two 16-bit halves, 0x0100 = 256 and 2, the format
  // version as four bytes. Without an OCAM line the bits print as 40 blanks.
  const std::string expected = std::string(
                                   "Hardware Version Information\n"
                                   "    Hardware ID:       0x00000505\n"
                                   "    File Version:      256.2\n"
                                   "    Format Version:    0.9.3.0\n"
                                   "    POP Number:        POP-12345-001-01\n"
                                   "    PCB Number:        PCB-12345-001-01\n"
                                   "    PRG Name:          STK-00001-001 Chip 0\n"
                                   "    Vandrel PRG Name:  DIG-00002-002\n"
                                   "    FlashID:           0x7E020101 (0x01000000-0x017FFFFF)\n"
                                   "    OCAM bits:         ") +
                               std::string(40, ' ') +
                               "\n"
                               "\n    HWV:\n"
                               "        Board Revision       0001 - 0x02\n"
                               "        CPU Version          0002 - 0x10\n"
                               "        SW Compatibility     0003 - 0x05\n";
  EXPECT_EQ(notifier.printed, expected);
  notifier.Clear();
  hwv.Dump(&notifier, 2);
  // Detail 2 adds the built table, whose version word 0x00010013 reads as 1.19.
  EXPECT_NE(notifier.printed.find("\n    Mem Config Table (ver 1.19):\n"), std::string::npos);
  // The value 0x0111 is printed as its low byte 0x11 and its high byte 0x01.
  EXPECT_NE(notifier.printed.find("        HWV Entry:    0011 - 0001\n"), std::string::npos);
}

}  // namespace
