/*
 * Checks how a flash type and a division turn into sector addresses, area sizes and a summary. No
 * link is involved: each test works on its own geometry object, which starts with the default
 * division of type 0x8892.
 */
#include "serial_programmer/flash/FlashGeometry.h"

#include <gtest/gtest.h>

namespace {

using flintmark::FlashGeometry;

TEST(FlashGeometryTest, LayoutOfEachKindOfFlashType) {
  // Where there is a layout, the flash ends at 0x4000000, so the base is that minus the size:
  // 0x4000000 - 0x4F0000 = 0x3B10000. The sector count is the file and OS sectors plus eight small
  // ones: 50 + 28 + 8 = 86.
  struct Case {
    uint16_t type;
    bool layout;
    int sectors;
    uint32_t size, base;
    int file, os;
  } cases[] = {
      {0x8892, true, 23, 0x100000, 0x3F00000, 5, 10},
      {0x0020, true, 39, 0x200000, 0x3E00000, 21, 10},
      {0x5056, true, 86, 0x4F0000, 0x3B10000, 50, 28},
      {0x1234, false, 0, 0, 0x3F00000, 5, 10},  // no layout: the base stays
      {0x0001, false, 0, 0, 0x3F00000, 0, 0},
      {0x0002, false, 0, 0, 0x3F00000, 0, 0},
      {0x0000, false, 0, 0, 0x3F00000, 0, 0},
  };
  for (const Case& c : cases) {
    FlashGeometry g;  // starts as 0x8892
    g.SetLayout(c.type, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(g.HasLayout(), c.layout) << std::hex << c.type;
    EXPECT_EQ(g.Base(), c.base) << std::hex << c.type;
    EXPECT_EQ(g.FileSectors(), c.file) << std::hex << c.type;
    EXPECT_EQ(g.OsSectors(), c.os) << std::hex << c.type;
    if (!c.layout) continue;
    EXPECT_EQ(g.SectorCount(), c.sectors);
    EXPECT_EQ(g.FlashSize(), c.size);
    EXPECT_EQ(g.FixedUseStart(), 0x3FF0000u);
  }
}

TEST(FlashGeometryTest, SectorsAreBigThenSmallAndIndexBack) {
  FlashGeometry g;
  EXPECT_EQ(g.SectorAddress(14), 0x3FE0000u);
  EXPECT_EQ(g.SectorSize(14), 0x10000u);
  EXPECT_EQ(g.SectorAddress(15), 0x3FF0000u);
  EXPECT_EQ(g.SectorSize(15), 0x2000u);
  EXPECT_EQ(g.SectorAddress(17), 0x3FF4000u);
  EXPECT_EQ(g.SectorAddress(22), 0x3FFE000u);
  // Both the first and the last byte of a sector must lead back to its index, which catches a
  // boundary that is off by one where the sector size changes.
  for (int i = 0; i < g.SectorCount(); ++i) {
    EXPECT_EQ(g.SectorIndexOf(g.SectorOffset(i)), i);
    EXPECT_EQ(g.SectorIndexOf(g.SectorOffset(i) + g.SectorSize(i) - 1), i);
  }
}

TEST(FlashGeometryTest, SummaryOfTheDefaultDivision) {
  FlashGeometry g;
  flintmark::LayoutSummary s = g.Summary(0xFFFFFFFEu);
  EXPECT_EQ(s.loadStateMarker, 0xFFFFFFFEu);
  // Ten sectors of 65536 bytes; the file area below has five.
  EXPECT_EQ(s.osAppsBytes, 655360u);
  EXPECT_EQ(s.fileAreaBytes, 327680u);
  EXPECT_EQ(s.unusedBytes, 0u);
  EXPECT_EQ(s.fixedUseStart, 0x3FF0000u);
  g.SetLayout(0x8892, 4, 1, 10, 3, 4, 2);
  s = g.Summary(0);
  EXPECT_EQ(s.osAppsBytes, 655360u);
  EXPECT_EQ(s.fileAreaBytes, 4u * 65536);
  EXPECT_EQ(s.unusedBytes, 65536u);
  EXPECT_EQ(s.thunkBlocks, 2);
}

}  // namespace
