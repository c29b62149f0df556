// The bootrom and flash layout reports, from bootrom metrics blocks built
// byte by byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cfp/model/metrics/Bootrom.h"
#include "cfp/support/ByteBuilders.h"
#include "device_config/LogCapture.h"
#include "device_config/arm/ARMBootromReport.h"

namespace {

using cfp_test::BootromMetrics;
using cfp_test::MctBuilder;
using cfp_test::PutBootromHWV;
using cfp_test::PutBootromMCT;
using cfp_test::Record;

// SetMetrics returns 0 on success. The check is an EXPECT because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one.
std::unique_ptr<QOR_CFP::Bootrom> Load(const Record& block) {
  auto bootrom = std::make_unique<QOR_CFP::Bootrom>();
  EXPECT_EQ(bootrom->SetMetrics(block.data(), static_cast<uint32_t>(block.size())), 0);
  return bootrom;
}

// A fixed file-system range: physical index, start, end, sector size.
MctBuilder& FixedFS(MctBuilder& table, uint32_t start, uint32_t end) {
  // Returns the builder so that calls can be chained. The sector size 0x10000 is 64 KB, a figure
  // that comes back in the filesystem totals below.
  return table.Entry(QOR_CFP::MCT_FS_FIXED, 0, 0, {0, start, end, 0x10000});
}

// Compares whole lines, so a partial text does not count as found.
bool Has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(ARMBootromReport, LinesInOrderUnderTheCallersComponentAndPriority) {
  Record block = BootromMetrics(0x40005, 0x404, 300);
  // The entries are given in hexadecimal but reported as four decimal digits, so 0x11 is expected
  // as 0017.
  PutBootromHWV(block, 250, {{0x04, 5}, {0x11, 2}});
  auto bootrom = Load(block);
  LogCapture log;
  // The first two arguments are the log's component tag and priority. The third is the name
  // printed in the opening line, and it need not equal the tag.
  reportARMBootrom("ARMBootrom", 1, "DeviceConfig", *bootrom);
  const std::vector<std::string> expected = {
      "Bootrom information as reported by DeviceConfig",
      "Supported device check result: [A:00000000]",
      "Device string: \"Qor test bootrom\"",
      "Bootrom Version: 4.0.0.0 (secure)",
      "Bootrom Build Information: Jan  1 2008, 12:00:00 (builder)",
      "Metrics Version: 0x40005",
      "HWV Entry 0: 0004 - 0005",
      "HWV Entry 1: 0017 - 0002",
  };
  EXPECT_EQ(log.Texts(), expected);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.priority, 1) << line.text;
  EXPECT_TRUE(log.FileHas("ARMBootrom", "Metrics Version: 0x40005"));
}

TEST(ARMBootromReport, EmptyHWVListAndInsecureBootrom) {
  // Setting the word at offset 124 to 1 turns the "(secure)" of the version line into
  // "(insecure)".
  Record block = BootromMetrics(0x40005, 0x404, 300).U32(124, 1);  // not secure
  PutBootromHWV(block, 250, {});
  auto bootrom = Load(block);
  LogCapture log;
  reportARMBootrom("ARMProgrammer", 10, "ARMProgrammer", *bootrom);
  const std::vector<std::string> lines = log.Texts();
  EXPECT_TRUE(Has(lines, "No HWV Entries"));
  EXPECT_EQ(lines.back(), "No HWV Entries");
  EXPECT_TRUE(Has(lines, "Bootrom Version: 4.0.0.0 (insecure)"));
  EXPECT_EQ(log.Lines().front().priority, 10);
}

TEST(ARMBootromReport, BootromWithoutMetricsPrintsEmptyTexts) {
  // No metrics were ever set. The report must still print its fixed lines, with a null caller name
  // shown as empty text, a check result of 5 where a loaded block gives 0, and no HWV lines, which
  // leaves six.
  QOR_CFP::Bootrom bootrom;
  LogCapture log;
  reportARMBootrom("ARMBootrom", 1, nullptr, bootrom);
  const std::vector<std::string> lines = log.Texts();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Bootrom information as reported by ");
  EXPECT_EQ(lines[1], "Supported device check result: [A:00000005]");
  EXPECT_EQ(lines[2], "Device string: \"\"");
}

TEST(ARMFlashLayout, NoTableAssumesEightMegabytes) {
  auto bootrom = Load(BootromMetrics(0x40005, 0x404, 264));
  LogCapture log;
  const FlashLayout layout = reportFlashLayout("ARMProgrammer", 1, *bootrom, false);
  EXPECT_EQ(layout.physicalKB, 8192u);
  EXPECT_EQ(layout.usableKB, 8192u);
  EXPECT_EQ(layout.flashKB, 8192u);
  // 8192 KB times 1024 is 0x800000 bytes, so the byte figure agrees with the KB figure.
  EXPECT_EQ(layout.usableBytes, 0x800000u);
  const std::vector<std::string> expected = {"No MCT, assuming 8M device", "Total physical flash space: 8192K",
                                             "Total usable flash space: 8192K"};
  EXPECT_EQ(log.Texts(), expected);
}

TEST(ARMFlashLayout, FixedFileSystemDevicesCountTheirRanges) {
  MctBuilder table;
  // The end addresses are inclusive: 0x003FFFFF - 0 + 1 is 4 MB, reported as 4096K, and the two
  // chips make 8192K.
  table.FlashChip(0, 0, 0x00000000, 0x003FFFFF).FlashChip(1, 0, 0x00400000, 0x007FFFFF);
  FixedFS(table, 0x00100000, 0x003FFFFF);  // 3 MB
  FixedFS(table, 0x00500000, 0x007FFFFF);  // 3 MB
  Record block = BootromMetrics(0x40005, 0x404, 300);
  PutBootromMCT(block, 180, table.Build());
  auto bootrom = Load(block);
  LogCapture log;
  const FlashLayout layout = reportFlashLayout("ARMProgrammer", 1, *bootrom, false);
  // The fixed total holds 64 KB extra for each range: 3072 + 3072 + 128 = 6272. Adding 2048 gives
  // 8320, so the usable size is expected to come out above the physical 8192.
  const std::vector<std::string> expected = {
      "MCT Flash chip 0/0: 4096K",        "MCT Flash chip 1/0: 4096K",          "Total physical flash space: 8192K",
      "MCT fixed FS range 0: 3072K",      "MCT fixed FS range 1: 3072K",        "Total fixed filesystem space: 6272K",
      "Total usable flash space: 8320K",
  };
  EXPECT_EQ(log.Texts(), expected);
  EXPECT_EQ(layout.physicalKB, 8192u);
  EXPECT_EQ(layout.usableKB, 8320u);  // 6 MB + 2 x 64 KB + 2 MB

  // Another hardware id ignores the ranges; the override stands in for it.
  Record other = block;
  // The word at offset 12 is the hardware id. With 0x505 the table is the same but its fixed
  // ranges no longer count, so usable equals physical.
  other.U32(12, 0x505);
  auto plain = Load(other);
  EXPECT_EQ(reportFlashLayout("ARMProgrammer", 1, *plain, false).usableKB, 8192u);
  // The override has to succeed before the next report means anything, hence the ASSERT.
  ASSERT_EQ(plain->SetHWIDOverride(0x4000404, 1), 0);
  EXPECT_EQ(reportFlashLayout("ARMProgrammer", 1, *plain, false).usableKB, 8320u);
}

TEST(ARMFlashLayout, FixedIdWithoutRangesKeepsThePhysicalSize) {
  // Id 0x104 still gets the fixed filesystem line, but with no range entries its total is 0K and
  // the usable size stays at the physical 0x01000000 bytes, or 16384K.
  Record block = BootromMetrics(0x40005, 0x104, 300);
  PutBootromMCT(block, 180, MctBuilder().FlashChip(0, 0, 0, 0x00FFFFFF).Build());
  auto bootrom = Load(block);
  LogCapture log;
  const FlashLayout layout = reportFlashLayout("DeviceConfig", 1, *bootrom, false);
  EXPECT_TRUE(Has(log.Texts(), "Total fixed filesystem space: 0K"));
  EXPECT_EQ(layout.usableKB, 16384u);
}

TEST(ARMFlashLayout, BrokenRangeCountsAsEmpty) {
  Record block = BootromMetrics(0x40005, 0x505, 300);
  // The first chip ends below its start. It must count as 0K and not wrap to a huge unsigned size,
  // so the total is the second chip alone: 0xFFFF + 1 bytes, or 64K.
  PutBootromMCT(block, 180, MctBuilder().FlashChip(0, 0, 0x00800000, 0x0000FFFF).FlashChip(0, 1, 0, 0xFFFF).Build());
  auto bootrom = Load(block);
  LogCapture log;
  const FlashLayout layout = reportFlashLayout("ARMProgrammer", 1, *bootrom, false);
  EXPECT_EQ(layout.physicalKB, 64u);
  EXPECT_TRUE(Has(log.Texts(), "MCT Flash chip 0/0: 0K"));
}

TEST(ARMFlashLayout, NandChipsAreMeasuredOnlyWhenAsked) {
  Record block = BootromMetrics(0x40005, 0x505, 300);
  // NAND entries are counted in blocks as end minus start, with nothing added: 0x3FF - 0 gives
  // 1023.
  PutBootromMCT(block, 180, MctBuilder().Entry(QOR_CFP::MCT_FLASH_CHIP_NAND, 0, 0, {0, 0x3FF}).Build());
  auto bootrom = Load(block);
  {
    // The inner scope ends this capture before the next begins. Both use the same global logger
    // and log file base, and the destructor closes the log.
    LogCapture log;
    const FlashLayout layout = reportFlashLayout("ARMProgrammer", 10, *bootrom, false);
    EXPECT_EQ(layout.physicalKB, 0u);
    EXPECT_FALSE(Has(log.Texts(), "MCT NAND flash chip 0/0: 1023 blocks"));
  }
  LogCapture log;
  reportFlashLayout("ARMProgrammer", 10, *bootrom, true);
  EXPECT_TRUE(Has(log.Texts(), "MCT NAND flash chip 0/0: 1023 blocks"));
}

TEST(ARMBootromReport, PackedVersionText) {
  EXPECT_EQ(packedVersionToString(0x01043500), "1.4.53.0");
  EXPECT_EQ(packedVersionToString(0xFFFFFFFF), "255.255.255.255");
}

}  // namespace
