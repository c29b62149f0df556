/*
 * Checks that MemoryMap turns a table of flash entries plus a list of chip descriptors into
 * address ranges, sector sizes and permission checks. A map is filled by LoadMCT or
 * InitFromBootrom, and SetOS afterwards fixes the border between OS and file system, so queries
 * give different answers before and after it. RAM answers come from the HardwareSpecifics object
 * that the map points to. NOR flash is measured in byte addresses and NAND in block numbers. The
 * last tests check the chip tables behind the sector and page sizes.
 */
#include "cfp/model/memory/MemoryMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HardwareTestSupport.h"
#include "cfp/model/metrics/Bootrom.h"
#include "cfp/model/hwversion/HardwareSpecifics.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using cfp_test::Bytes;
using cfp_test::MctBuilder;

// Ends a descriptor list; without it a reader goes on to its limit of eight entries.
constexpr FlashDescriptor kEnd{kFlashNone, 0, 0, 0, 0};

// Both ends are inclusive, so 0x01000000-0x017FFFFF is 8 MB. The defaulted comparison lets
// EXPECT_EQ check start and end together.
struct Range {
  uint32_t start, end;
  bool operator==(const Range&) const = default;
};

Range Of(const MemoryRegion& region) { return {region.GetStart(), region.GetEnd()}; }

class MemoryMapTest : public testing::Test {
 protected:
  // The map keeps the address of hardware_, so hardware_ is declared first: it is then built
  // before the map and destroyed after it. Selecting a row later is still seen through that
  // pointer.
  MemoryMapTest() : hardware_(0, 0, nullptr, 0, &cfp_test::MakeHeaderLoader), map_(&hardware_) {}

  // The map over a table with the given descriptors (none: derived).
  int Load(const Bytes& table, std::vector<FlashDescriptor> descriptors = {}) {
    // A null descriptor pointer makes the map derive the chip from the table's own flash entries.
    if (descriptors.empty()) return map_.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, nullptr);
    // The vector is taken by value so that the end marker can be added without touching the
    // caller's list.
    descriptors.push_back(kEnd);
    return map_.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, descriptors.data());
  }

  Range FlashRange(int n) {
    MemoryRegion region;
    EXPECT_EQ(map_.GetFlashRange(n, region), 0) << n;
    return Of(region);
  }

  // Returns the message so that text and code are checked in one line. The buffer starts zeroed,
  // so a passing check that writes nothing gives an empty string.
  std::string Validate(uint32_t start, uint32_t end, int expected, bool nonSecure = false) {
    char buffer[256] = {};
    // End marks the second value as an inclusive end address; without it MemoryRegion takes a
    // length.
    EXPECT_EQ(map_.ValidateRange(MemoryRegion(start, MemoryRegion::End{end}), buffer, sizeof(buffer), nonSecure),
              expected);
    return buffer;
  }

  HardwareSpecifics hardware_;
  MemoryMap map_;
};

OS OsEndingAt(uint32_t end) {
  cfp_test::Record record = cfp_test::OsMetrics(0x3000C);
  // The word at offset 12 is the first address after the OS: 0x01200000 makes the OS region end at
  // 0x011FFFFF and the file system start at 0x01200000.
  record.U32(12, end);
  return OS(record.data(), static_cast<uint32_t>(record.size()), record.size());
}

TEST_F(MemoryMapTest, DefaultEightMegabyteTable) {
  // A null table of length 0 selects the default 8 MB layout, and null descriptors are derived
  // from it.
  ASSERT_EQ(map_.LoadMCT(nullptr, 0, 0x00000105, nullptr), 0);
  ASSERT_NE(map_.GetFlashInfo(), nullptr);
  EXPECT_EQ(map_.GetFlashInfo()->id, 0x7E020101u);
  EXPECT_EQ(map_.GetFlashChipCount(), 1);
  EXPECT_EQ(map_.GetTotalFlashSize(), 0x800000u);
  EXPECT_EQ(map_.GetFlashRangeCount(), 1);
  EXPECT_EQ(FlashRange(0), (Range{0x01000000, 0x017FFFFF}));

  MemoryRegion region;
  ASSERT_EQ(map_.GetOSRegion(region), 0);
  // Until SetOS is called, the OS region reaches to the end of the space it shares with the file
  // system.
  EXPECT_EQ(Of(region), (Range{0x01010000, 0x017EFFFF}));
  EXPECT_EQ(map_.GetFSRegionCount(), 1);
  // 22 means the entry exists but its start is not known yet, while an index past the last entry
  // gives 4.
  EXPECT_EQ(map_.GetFSRegion(0, region), 22);
  EXPECT_EQ(map_.GetFSRegion(1, region), 4);
  // Only the start waits for the OS range; the end is the entry's own.
  EXPECT_EQ(map_.GetFSRegionStart(0), 0xFFFFFFFFu);
  EXPECT_EQ(map_.GetFSRegionEnd(0), 0x017EFFFFu);
  EXPECT_EQ(map_.GetFSRegionEnd(1), 0xFFFFFFFFu);
  EXPECT_FALSE(map_.IsFSFixed());
  ASSERT_EQ(map_.GetPasswordSector(region), 0);
  EXPECT_EQ(region.GetStart(), 0x017F4000u);
  EXPECT_EQ(region.GetLength(), 8192u);
  ASSERT_EQ(map_.GetOSNVRegion(0, region), 0);
  // These 16 KB lie right after the file system's last byte, 0x017EFFFF, and right before the
  // password sector at 0x017F4000.
  EXPECT_EQ(Of(region), (Range{0x017F0000, 0x017F3FFF}));
  EXPECT_EQ(map_.GetOSNVRegion(1, region), 4);
  EXPECT_EQ(map_.GetDSPOSRegion(region), 43);
  bool dynamic = false;
  EXPECT_EQ(map_.IsOSDynamic(&dynamic), 0);
  EXPECT_TRUE(dynamic);

  const OS os = OsEndingAt(0x01200000);
  ASSERT_EQ(map_.SetOS(os), 0);
  EXPECT_TRUE(map_.IsFSFixed());
  ASSERT_EQ(map_.GetFSRegion(0, region), 0);
  EXPECT_EQ(Of(region), (Range{0x01200000, 0x017EFFFF}));
  EXPECT_EQ(map_.GetFSRegionStart(0), 0x01200000u);
  EXPECT_EQ(map_.GetFSRegionEnd(0), 0x017EFFFFu);
  ASSERT_EQ(map_.GetOSRegion(region), 0);
  EXPECT_EQ(Of(region), (Range{0x01010000, 0x011FFFFF}));
  EXPECT_EQ(map_.GetFSSectorSize(), 0x10000u);
  // 0x017F0000 - 0x01200000 is 0x5F0000, which makes 0x5F sectors of 0x10000.
  EXPECT_EQ(map_.GetFSSectorCount(), 0x5Fu);
  // An empty OS is refused with 4, after the valid one has already been set.
  EXPECT_EQ(map_.SetOS(OS()), 4);

  uint64_t usable = 0;
  ASSERT_EQ(map_.GetUsableFlashSize(&usable), 0);
  // The usable size runs from the OS start to the file system end, 0x7E0000 bytes, and so does not
  // depend on where the two meet.
  EXPECT_EQ(usable, 0x017EFFFFu - 0x01010000u + 1);
}

// The id is chosen from the flash size: 2 MB, 4 MB, two chips of 8 MB, 16 MB and 32 MB each have
// one. For 1 MB there is none, and the load still succeeds but reports no chip. Two table entries
// of 8 MB are covered by a single descriptor.
TEST_F(MemoryMapTest, DerivedDescriptorsBySize) {
  struct Case {
    std::vector<Range> chips;
    uint32_t id;
  } cases[] = {
      {{{0x01000000, 0x011FFFFF}}, 0x2B000101},
      {{{0x01000000, 0x013FFFFF}}, 0x53000101},
      {{{0x01000000, 0x017FFFFF}, {0x01800000, 0x01FFFFFF}}, 0x7E020101},
      {{{0x01000000, 0x01FFFFFF}}, 0x7E200001},
      {{{0x00000000, 0x01FFFFFF}}, 0x7E180001},
      {{{0x01000000, 0x010FFFFF}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    MctBuilder builder;
    uint8_t sub = 0;
    // Each chip gets its own sub-index, since two entries stand for two separate ranges.
    for (const auto& chip : c.chips) builder.FlashChip(0, sub++, chip.start, chip.end);
    builder.OSDynamic(0x01010000).FSDynamic(0x10000, c.chips.back().end, 0x10000);
    MemoryMap map(&hardware_);
    const Bytes table = builder.Build();
    ASSERT_EQ(map.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, nullptr), 0);
    EXPECT_EQ(map.GetFlashChipCount(), c.id != 0 ? 1 : 0);
    if (c.id != 0) {
      EXPECT_EQ(map.GetFlashInfo()->id, c.id);
    }
  }
}

// This id has 8 KB sectors in the first 64 KB and 64 KB sectors from there to the top, so the size
// depends on the address.
TEST_F(MemoryMapTest, SectorSizesFollowTheChipModel) {
  ASSERT_EQ(Load(cfp_test::Default8MBTable(), {{kFlashNor, 0x88650089, 0x01000000, 0x017FFFFF, 0}}), 0);
  EXPECT_EQ(map_.GetSectorSize(0x01000000), 8192u);
  EXPECT_EQ(map_.GetSectorSize(0x0100FFFF), 8192u);
  EXPECT_EQ(map_.GetSectorSize(0x01010000), 0x10000u);
  EXPECT_EQ(map_.GetSectorSize(0x017F0000), 0x10000u);
  EXPECT_EQ(map_.GetSectorSize(0x01800000), 0u);  // outside the chip
  EXPECT_EQ(map_.AlignDownToSector(0x0101ABCD), 0x01010000u);
  // The step follows the sector that holds the address: 0x01003FFF is in an 8 KB sector and goes
  // down to 0x01002000, while 0x0101ABCD goes down by its 64 KB sector.
  EXPECT_EQ(map_.AlignDownToSector(0x01003FFF), 0x01002000u);
  EXPECT_EQ(map_.TranslateAddress(0x01001234), 0x1234u);
  // Below the chip's start there is no offset to give, so the result is all ones.
  EXPECT_EQ(map_.TranslateAddress(0x00001234), 0xFFFFFFFFu);
  uint32_t extra = 0;
  EXPECT_EQ(map_.GetChipExtraSize(0x01000000, &extra), 0);
  EXPECT_EQ(extra, 8u);
  // The chip size includes the 8 extra bytes: 0x800000 + 8.
  EXPECT_EQ(map_.GetFlashChipSize(0), 0x800008u);
  EXPECT_EQ(map_.ValidateRegionSectors(MemoryRegion(0x01010000, 0x10000)), 0);
  // Half a 64 KB sector cannot be addressed alone, hence 69.
  EXPECT_EQ(map_.ValidateRegionSectors(MemoryRegion(0x01010000, 0x8000)), 69);

  // A descriptor with an unknown id still counts as a chip, but its sector size is 0, so code that
  // divides by it has to test first.
  ASSERT_EQ(Load(cfp_test::Default8MBTable(), {{kFlashNor, 0x12345678, 0x01000000, 0x017FFFFF, 0}}), 0);
  EXPECT_EQ(map_.GetFlashChipCount(), 1);
  EXPECT_EQ(map_.GetSectorSize(0x01000000), 0u);
  EXPECT_EQ(map_.GetChipExtraSize(0x01000000, &extra), 9);
}

TEST_F(MemoryMapTest, WholeChipIdsCountFlashRanges) {
  // One chip and two mappings: three flash ranges.
  const Bytes three = MctBuilder()
                          .FlashChip(0, 0, 0x00000000, 0x01FFFFFF)
                          .Entry(4, 0, 0, {0x01F00000, 0x01F0FFFF, 0x02000000})
                          .Entry(4, 0, 0, {0x01F10000, 0x01F1FFFF, 0x02010000})
                          .Build();
  // The descriptor spans the whole address space, so the chip's real bounds come from the table.
  // The 32 MB chip and its two moved 64 KB pieces make three ranges.
  ASSERT_EQ(Load(three, {{kFlashNor, 0x7E200001, 0, 0xFFFFFFFF, 0}}), 0);
  EXPECT_EQ(map_.GetFlashRangeCount(), 3);
  EXPECT_EQ(map_.GetSectorSize(0x017F0000), 8192u);
  EXPECT_EQ(map_.GetSectorSize(0x01C00000), 0x10000u);
  EXPECT_EQ(map_.GetSectorSize(0x00008000), 8192u);
  EXPECT_EQ(map_.GetSectorSize(0x00010000), 0x10000u);

  const Bytes one = MctBuilder().FlashChip(0, 0, 0x01000000, 0x01FFFFFF).Build();
  ASSERT_EQ(Load(one, {{kFlashNor, 0x7E200001, 0, 0xFFFFFFFF, 0}}), 0);
  EXPECT_EQ(map_.GetSectorSize(0x01010000), 0x10000u);
  // With a single range the 8 KB sectors are at both ends: the first 64 KB and the last 64 KB from
  // 0x01FF0000.
  EXPECT_EQ(map_.GetSectorSize(0x01FF0000), 8192u);
  EXPECT_EQ(map_.GetSectorSize(0x01000000), 8192u);
}

// The mapping entry gives source start, source end and new start. The last 64 KB of the chip move
// to address 0, so the first range ends at 0x01FEFFFF and a second range covers
// 0x00000000-0x0000FFFF.
TEST_F(MemoryMapTest, MappingMovesTheTopOfAChip) {
  const Bytes table =
      MctBuilder().FlashChip(0, 0, 0x01000000, 0x01FFFFFF).Entry(4, 0, 0, {0x01FF0000, 0x01FFFFFF, 0}).Build();
  ASSERT_EQ(Load(table, {{kFlashNor, 0x7E200001, 0, 0xFFFFFFFF, 0}}), 0);
  ASSERT_EQ(map_.GetFlashRangeCount(), 2);
  EXPECT_EQ(FlashRange(0), (Range{0x01000000, 0x01FEFFFF}));
  EXPECT_EQ(FlashRange(1), (Range{0x00000000, 0x0000FFFF}));
  MemoryRegion region;
  EXPECT_EQ(map_.GetFlashRange(2, region), 43);
  EXPECT_EQ(map_.TranslateAddress(0x01000010), 0x10u);
  // Translation gives the offset inside the chip, not the distance from the range start: 0x10 is
  // in the moved piece, which begins at 0xFF0000 of the chip.
  EXPECT_EQ(map_.TranslateAddress(0x00000010), 0xFF0010u);
  uint32_t first = 0x01FF0000, last = 0x01FF0010;  // mapped away from the chip
  // The old addresses of the moved piece no longer reach the chip.
  EXPECT_FALSE(map_.GetChipRange(0, 0, &first, &last));
  first = 0x8000;
  last = 0xFFFF;
  // The two pointers are input and output: bus addresses go in and chip offsets come back, 0x8000
  // becoming 0xFF8000.
  EXPECT_TRUE(map_.GetChipRange(0, 0, &first, &last));
  EXPECT_EQ(first, 0xFF8000u);
  EXPECT_EQ(last, 0xFFFFFFu);
  EXPECT_FALSE(map_.GetChipRange(1, 0, &first, &last));
}

// Entry values are block numbers here, inclusive at both ends, and the regions read from them say
// so through IsBlockUnits. Type 29 is the flash, 24 the boot blocks and 28 the file system.
TEST_F(MemoryMapTest, NandMapsCountBlocks) {
  const Bytes table = MctBuilder(0x00010013)
                          .Entry(29, 0, 0, {0, 1023})
                          .Entry(24, 0, 0, {0, 1})
                          .Entry(27, 0, 0, {2, 99})
                          .Entry(36, 0, 0, {100, 199})
                          .Entry(28, 0, 0, {300, 1023})
                          .Build();
  ASSERT_EQ(Load(table, {{kFlashNandExplicit, 0, 0x20000, 1023, 2048}}), 0);
  EXPECT_TRUE(map_.IsNAND());
  // Every NAND sector is one erase block, whatever address is asked for.
  EXPECT_EQ(map_.GetSectorSize(0x12345678), 0x20000u);
  // NAND positions are not aligned down; the value comes back as it went in.
  EXPECT_EQ(map_.AlignDownToSector(0x12345), 0x12345u);
  EXPECT_EQ(map_.GetTotalFlashSize(), 1024u * 0x20000);
  MemoryRegion region;
  ASSERT_EQ(map_.GetFlashRange(0, region), 0);
  EXPECT_TRUE(region.IsBlockUnits());
  EXPECT_EQ(Of(region), (Range{0, 1023}));
  ASSERT_EQ(map_.GetMCTSector(region), 0);
  // The table sits in the second of the two boot blocks, so the boot region includes it.
  EXPECT_EQ(Of(region), (Range{1, 1}));
  EXPECT_TRUE(region.IsBlockUnits());
  ASSERT_EQ(map_.GetBootRegion(region, 0), 0);
  EXPECT_EQ(Of(region), (Range{0, 1}));
  EXPECT_TRUE(map_.HasUMPLayout());
  uint64_t bytes = 0;
  ASSERT_EQ(map_.GetSpaceAfterUMP(&bytes), 0);
  // The layout ends with block 199, so blocks 200 to 1023 remain, 824 blocks of 0x20000 bytes. The
  // 64-bit factor keeps the product out of 32-bit arithmetic.
  EXPECT_EQ(bytes, (1023u - 199u) * 0x20000ull);
  ASSERT_EQ(map_.GetFSRegion(0, region), 0);
  EXPECT_EQ(Of(region), (Range{300, 1023}));
  // Both regions are missing from this table, and for NAND that gives 2, where the NOR table
  // without a DSP OS gave 43.
  EXPECT_EQ(map_.GetPasswordSector(region), 2);
  EXPECT_EQ(map_.GetDSPOSRegion(region), 2);
  // The third constructor argument marks block units. A null buffer of size 0 is accepted when no
  // message is wanted.
  EXPECT_EQ(map_.ValidateRange(MemoryRegion(5, 1, true), nullptr, 0, true), 0);

  // A NAND chip from the table keeps its page size.
  MemoryMap fromTable(&hardware_);
  // The page size field is 0; the 4096 expected below comes from looking up 0xBCEC in the chip
  // table. The unknown 0x1234 further down has no such row, so SetFlashInfo refuses it.
  const FlashDescriptor known[] = {{kFlashNandFromTable, 0xBCEC, 0x40000, 2048, 0}, kEnd};
  ASSERT_EQ(fromTable.LoadMCT(table.data(), static_cast<uint32_t>(table.size()), 0x105, known), 0);
  EXPECT_EQ(fromTable.GetPageSize(), 4096u);
  EXPECT_EQ(fromTable.GetBlockCount(), 2048u);
  MemoryMap unknown(&hardware_);
  const FlashDescriptor strange[] = {{kFlashNandFromTable, 0x1234, 0x40000, 2048, 0}, kEnd};
  EXPECT_FALSE(unknown.SetFlashInfo(strange));
}

// Where the table sector lies depends on the chip's sector layout. For 0x88650089 it is the last 8
// KB sector of the first 64 KB, which leaves a gap after the boot block; in the other rows it
// starts right after the boot block. With the option set, the boot block of 0x88100089 grows from
// 32 KB to 64 KB and the table sector moves up behind it.
TEST_F(MemoryMapTest, BootBlockAndTableSector) {
  struct Case {
    uint32_t id;
    bool option;
    Range boot;
    Range mct;
  } cases[] = {
      {0x88650089, false, {0x01000000, 0x01007FFF}, {0x0100E000, 0x0100FFFF}},
      {0x88100089, false, {0x01000000, 0x01007FFF}, {0x01008000, 0x0100FFFF}},
      {0x88100089, true, {0x01000000, 0x0100FFFF}, {0x01010000, 0x01017FFF}},
      {0x88530089, false, {0x01000000, 0x01007FFF}, {0x01008000, 0x01009FFF}},
      {0x88270089, false, {0x01000000, 0x0100FFFF}, {0x01010000, 0x0101FFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " option " << c.option);
    ASSERT_EQ(Load(cfp_test::Default8MBTable(), {{kFlashNor, c.id, 0x01000000, 0x017FFFFF, 0}}), 0);
    // Set for each case, as the same map is loaded again and again.
    map_.SetMapOption(c.option);
    MemoryRegion region;
    ASSERT_EQ(map_.GetBootRegion(region, 0x505), 0);
    EXPECT_EQ(Of(region), c.boot);
    ASSERT_EQ(map_.GetMCTSector(region), 0);
    EXPECT_EQ(Of(region), c.mct);
  }
}

TEST_F(MemoryMapTest, RangeValidationMessages) {
  ASSERT_EQ(map_.LoadMCT(nullptr, 0, 0x00000105, nullptr), 0);
  EXPECT_EQ(Validate(0x01000000, 0x017FFFFF, 0), "");
  EXPECT_EQ(Validate(0x00FF0000, 0x0100FFFF, 4),
            "Command Range: 0x00FF0000-0x0100FFFF, Allowed Range: 0x01000000-0x017FFFFF");
  // A range must hold whole 16-bit words: the start has to be even and the inclusive end odd.
  // 0x0101FFFE breaks the rule at the end, and 0x01010001 in the next line breaks it at the start.
  EXPECT_EQ(Validate(0x01010000, 0x0101FFFE, 4), "Command Range: 0x01010000-0x0101FFFE is not WORD aligned");
  EXPECT_EQ(Validate(0x01010001, 0x0101FFFF, 4), "Command Range: 0x01010001-0x0101FFFF is not WORD aligned");

  char buffer[256];
  // The secure window is 16 MB wide and does not follow the chip, so a range past the 8 MB flash
  // still passes.
  EXPECT_EQ(map_.ValidateSecureRange(MemoryRegion(0x01000000, MemoryRegion::End{0x01FFFFFF}), buffer, 256), 0);
  EXPECT_EQ(map_.ValidateSecureRange(MemoryRegion(0x01000000, MemoryRegion::End{0x02000001}), buffer, 256), 4);
  EXPECT_STREQ(buffer, "Command Range: 0x01000000-0x02000001, Allowed Secure Range: 0x01000000-0x01FFFFFF");
  EXPECT_EQ(map_.ValidateSecureRange(MemoryRegion(0x00FFFFFE, MemoryRegion::End{0x01000001}), buffer, 256), 4);

  // A small buffer gets the start of the message and is never overrun.
  char small[12];
  std::memset(small, '#', sizeof(small));
  EXPECT_EQ(map_.ValidateRange(MemoryRegion(0x00FF0000, MemoryRegion::End{0x0100FFFF}), small, 10, false), 4);
  // Size 10 leaves nine characters and the terminator.
  EXPECT_STREQ(small, "Command R");
  EXPECT_EQ(small[10], '#');
  EXPECT_EQ(small[11], '#');
}

TEST_F(MemoryMapTest, RamRangeValidation) {
  // RAM limits come from the selected row, so a row has to be chosen before the map can check
  // them.
  ASSERT_EQ(hardware_.Select(0x00000505, true), 0);
  char buffer[256];
  EXPECT_EQ(map_.ValidateRAMRange(MemoryRegion(0x08000000, 0x1000), buffer, 256), 0);
  // 0x20000 bytes fill the internal RAM exactly, up to 0x4001FFFF.
  EXPECT_EQ(map_.ValidateRAMRange(MemoryRegion(0x40000000, 0x20000), buffer, 256), 0);
  // This range starts inside RAM but ends at 0x08100FFF, beyond the last valid byte 0x080FFFFF.
  EXPECT_EQ(map_.ValidateRAMRange(MemoryRegion(0x080FF000, 0x2000), buffer, 256), 4);
  EXPECT_STREQ(buffer,
               "Command Range: 0x080FF000-0x08100FFF, Allowed Range: 0x08000000-0x080FFFFF or "
               "0x40000000-0x4001FFFF");
}

// A secure device with a DSP OS: only the OS, file-system, DSP OS and OS
// extension regions are open, and the refusal lists the OS and file system.
TEST_F(MemoryMapTest, SecureRangesOfABootromDevice) {
  const Bytes table = MctBuilder()
                          .FlashChip(0, 0, 0x01000000, 0x017FFFFF)
                          .OSDynamic(0x01010000)
                          .FSDynamic(0x10000, 0x016FFFFF, 0x10000)
                          .Entry(18, 0, 0, {0x01700000, 0x017EFFFF})
                          .Password(0x017F4000)
                          .Build();
  cfp_test::Record block = cfp_test::BootromMetrics(0x40005, 0x00000505, 180 + table.size());
  // The table goes in at offset 180, and the record was made 180 bytes longer than the table to
  // hold it.
  cfp_test::PutBootromMCT(block, 180, table);
  Bootrom bootrom(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_TRUE(bootrom.IsSecurityEnabled());
  ASSERT_EQ(map_.InitFromBootrom(bootrom, true), 0);
  EXPECT_TRUE(map_.IsSecure());
  EXPECT_FALSE(map_.IsNAND());
  EXPECT_EQ(map_.GetTable().CountEntries(MCT_DSP_OS), 1);
  // Fixes the file system start; the refusal below can then name both regions, split at
  // 0x01200000.
  ASSERT_EQ(map_.SetOS(OsEndingAt(0x01200000)), 0);

  EXPECT_EQ(Validate(0x01700000, 0x0170FFFF, 0), "");
  EXPECT_EQ(Validate(0x01300000, 0x0130FFFF, 0), "");
  // The first 64 KB lie inside the flash but in none of the open regions, so the answer is 25 and
  // not the 4 of a range outside the flash. The last call shows that the non-secure flag lifts
  // this limit.
  EXPECT_EQ(Validate(0x01000000, 0x0100FFFF, 25),
            "Command Range: 0x01000000-0x0100FFFF, Allowed Secure Range: 0x01010000-0x011FFFFF or "
            "0x01200000-0x016FFFFF");
  EXPECT_EQ(Validate(0x01000000, 0x0100FFFF, 0, true), "");
}

// These metrics carry no table, so the flash type has to come from the id or the driver bits. With
// version 0x60010 and id 0, drivers 0x30 give NAND with a 4096-byte page and drivers 0x01 give
// NOR. A hardware id without a library row fails with 8 even when its flash id is known.
TEST_F(MemoryMapTest, InitFromBootromMetrics) {
  struct Case {
    const char* name;
    uint32_t version;
    uint32_t hardwareId;
    uint32_t flashId;
    uint32_t drivers;
    int result;
    bool nand;
    uint32_t page, block;
  } cases[] = {
      {"NAND id", 0x60011, 0x505, 0xA1EC, 1, 0, true, 2048, 0x20000},
      {"unknown id", 0x60011, 0x505, 0x1234, 1, 9, false, 0, 0},
      {"drivers say NAND", 0x60010, 0x505, 0, 0x30, 0, true, 4096, 0x40000},
      {"drivers say NOR", 0x60010, 0x505, 0, 0x01, 0, false, 0, 0},
      {"managed NAND without table", 0x60011, 0x505, 0x802, 1, 9, false, 0, 0},
      {"no library row", 0x60011, 0x12345678, 0xA1EC, 1, 8, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfp_test::Record block = cfp_test::BootromMetrics(c.version, c.hardwareId);
    // The flash id is at offset 176 and the driver bits at 156.
    block.U32(176, c.flashId).U32(156, c.drivers);
    Bootrom bootrom(block.data(), static_cast<uint32_t>(block.size()));
    // A new map for each case, so that flash information from one case cannot satisfy the next.
    MemoryMap map(&hardware_);
    EXPECT_EQ(map.InitFromBootrom(bootrom, true), c.result);
    // After a failed start there is no geometry to compare.
    if (c.result != 0) continue;
    EXPECT_TRUE(map.HasFlashInfo());
    EXPECT_EQ(map.IsNAND(), c.nand);
    EXPECT_EQ(map.GetPageSize(), c.page);
    EXPECT_EQ(map.GetBlockSize(), c.block);
  }
  MemoryMap map(&hardware_);
  EXPECT_EQ(map.InitFromBootrom(Bootrom(), true), 4);
}

// With flash id 0 the geometry is read from the table: entry 38 gives page and block size, and
// entry 29 the blocks 0 to 511, which makes 512. Id 0x802 without a table fails with 9 in the test
// above.
TEST_F(MemoryMapTest, ManagedNandGeometryFromTheBootromTable) {
  const Bytes table = MctBuilder()
                          .Entry(38, 0, 0, {4096, 0x80000})
                          .Entry(29, 0, 0, {0, 511})
                          .Entry(25, 0, 0, {4})
                          .Entry(26, 0, 0, {511})
                          .Build();
  cfp_test::Record block = cfp_test::BootromMetrics(0x60011, 0x00000505, 180 + table.size());
  block.U32(176, 0);
  cfp_test::PutBootromMCT(block, 180, table);
  Bootrom bootrom(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_EQ(map_.InitFromBootrom(bootrom, true), 0);
  EXPECT_TRUE(map_.IsNAND());
  EXPECT_EQ(map_.GetPageSize(), 4096u);
  EXPECT_EQ(map_.GetBlockSize(), 0x80000u);
  EXPECT_EQ(map_.GetBlockCount(), 512u);
  MemoryRegion region;
  ASSERT_EQ(map_.GetFlashRange(0, region), 0);
  EXPECT_EQ(Of(region), (Range{0, 511}));
  ASSERT_EQ(map_.GetOSRegion(region), 0);
  // Entry 25 starts the OS at block 4. SetOS has not been called, so the region still runs to
  // block 511.
  EXPECT_EQ(Of(region), (Range{4, 511}));
}

// A wrong checksum makes the whole table unusable, even though its flash entry is well formed.
// Lookups then return 43 and counts and sizes are 0, so callers that read only a count cannot tell
// this from an empty table.
TEST_F(MemoryMapTest, InvalidTablesMissEveryEntry) {
  const Bytes broken = MctBuilder().FlashChip(0, 0, 0x01000000, 0x017FFFFF).BuildWithCrc(0x12345678);
  EXPECT_EQ(Load(broken), 43);
  MemoryRegion region;
  EXPECT_EQ(map_.GetOSRegion(region), 43);
  EXPECT_EQ(map_.GetFSRegionCount(), 0);
  EXPECT_EQ(map_.GetMCTFlashChipCount(), 0);
  EXPECT_EQ(map_.GetTotalFlashSize(), 0u);
  uint64_t usable = 0;
  EXPECT_EQ(map_.GetUsableFlashSize(&usable), 43);
  EXPECT_EQ(map_.GetFlashRange(0, region), 43);
  EXPECT_EQ(map_.GetBootRegion(region, 0), 43);
  EXPECT_EQ(map_.SetOS(OsEndingAt(0x01200000)), 43);
}

TEST_F(MemoryMapTest, DescriptorArraysEndAtEightEntries) {
  std::vector<FlashDescriptor> nine;
  for (uint32_t i = 0; i < 9; ++i) nine.push_back({kFlashNor, 0x88650089, 0x01000000 + i * 0x800000, 0x017FFFFF, 0});
  // The list goes in directly, because Load would add an end marker. The ninth entry must be
  // ignored and nothing after it read.
  ASSERT_EQ(map_.LoadMCT(nullptr, 0, 0x105, nine.data()), 0);  // no id 0 anywhere
  EXPECT_EQ(map_.GetFlashChipCount(), 8);
  // Passes the map its own stored list, so copying has to work when source and target are the same
  // memory.
  EXPECT_TRUE(map_.SetFlashInfo(map_.GetFlashInfo()));
  EXPECT_FALSE(map_.SetFlashInfo(nullptr));
}

// Level 0 prints nothing, level 1 the chip count and size, and level 2 adds ids and ranges. No
// hardware row is selected, which is why the RAM base reads as all ones and internal RAM as
// absent.
TEST_F(MemoryMapTest, Report) {
  ASSERT_EQ(map_.LoadMCT(nullptr, 0, 0x00000105, nullptr), 0);
  cfp_test::RecordingNotifier notifier;
  map_.Dump(&notifier, 0, nullptr);
  EXPECT_EQ(notifier.printed, "");
  map_.Dump(&notifier, 1, nullptr);
  EXPECT_EQ(notifier.printed, "Flash:\n    Number of chips:   1\n    Total Size:        8 MB\n\n");
  // The notifier collects text, so the level 1 output has to go before level 2 is compared.
  notifier.Clear();
  map_.Dump(&notifier, 2, nullptr);
  EXPECT_EQ(notifier.printed,
            "Flash:\n"
            "    Number of chips:   1\n"
            "    Flash ID:          0x7E020101 (0x00000000-0xFFFFFFFF)\n"
            "    Total Size:        8 MB\n"
            "\nMemory Map:\n"
            "    Flash Range:\n"
            "                       0x01000000-0x017FFFFF\n"
            "    RAM Base:          0xFFFFFFFF\n"
            "    IRAM Base:         no IRAM!\n"
            "    OS Address:        0x01010000-0x017EFFFF\n"
            "\n");
}

}  // namespace

namespace {

// Find tells an unknown id by null, while FindOrDefault hands back a row with id 0 and zero sizes.
// That row matches the sector size of 0 that the map reports for the same unknown id.
TEST(FlashChipTables, NorLookupsFallBackToTheZeroRow) {
  const NorFlashChipTable& nor = NorFlashChipTable::BuiltIn();
  ASSERT_NE(nor.Find(0x88650089), nullptr);
  EXPECT_EQ(nor.Find(0x88650089)->extraSize, 8u);
  EXPECT_EQ(nor.Find(0x2B000101)->upper, 0xFFFFFFFFu);
  EXPECT_EQ(nor.Find(0x220B00EC)->extraSize, 0x400u);
  EXPECT_EQ(nor.Find(0x12345678), nullptr);
  const NorFlashChip& fallback = nor.FindOrDefault(0x12345678);
  EXPECT_EQ(fallback.id, 0u);
  EXPECT_EQ(fallback.outerSector, 0u);
  EXPECT_EQ(fallback.extraFlag, 0u);
  for (uint32_t id : {0x88650089u, 0x7E3C0001u, 0x2B000101u}) EXPECT_EQ(nor.Find(id)->protectionKind, 0u);
}

TEST(FlashChipTables, NandRowsAndTheirOtpMarkers) {
  const NandFlashChip* rows = NandFlashChips();
  EXPECT_EQ(rows[0].Id(), 0xA1ECu);
  EXPECT_EQ(rows[13].Id(), 0x54ECu);
  EXPECT_EQ(FindNandFlashChip(0x44EC), &rows[6]);
  EXPECT_EQ(FindNandFlashChip(0x1234), nullptr);
  EXPECT_EQ(FindNandFlashChip(0xBCEC)->deviceSize, 0x20000000u);
  EXPECT_EQ(FindNandFlashChip(0x3020)->blockCount, 1024u);
  // Geometry has to agree within each row: pages times page size give the block, and blocks times
  // block size the device. The raw bytes are read as well, so adding, moving or resizing a field
  // breaks the test even when the named values stay right.
  for (uint32_t i = 0; i < kNandFlashChipCount; ++i) {
    SCOPED_TRACE(i);
    const NandFlashChip& chip = rows[i];
    EXPECT_EQ(chip.pagesPerBlock * chip.pageSize, chip.blockSize);
    // Multiplied in 64 bits, so a large chip cannot overflow and match by accident.
    EXPECT_EQ(uint64_t{chip.blockCount} * chip.blockSize, chip.deviceSize);
    EXPECT_EQ(chip.sectorsPerPage * 512, chip.pageSize);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&chip);
    auto word = [raw](int at) { return raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | uint32_t{raw[at + 3]} << 24; };
    // The id is stored with its high byte first, unlike the other words, which are read low byte
    // first.
    EXPECT_EQ(raw[0] * 256u + raw[1], chip.Id());
    EXPECT_EQ(word(12), chip.pageSize);
    EXPECT_EQ(word(40), chip.blockCount);
    // The row index decides which kind of marker is expected: rows 0 to 2 have none, rows 3 to 11
    // one in the spare area, and later rows one in the page data. All ones stands for a position
    // that is not used, so inserting a row in the middle shifts these groups.
    if (i <= 2) {
      EXPECT_EQ(word(60), 0xFFFFFFFFu);  // no OTP marker
      EXPECT_EQ(word(64), 0xFFFFFFFFu);
      EXPECT_EQ(chip.markerOffsetA, 0x3E);
    } else if (i <= 11) {
      EXPECT_EQ(word(52), 0u);  // spare word 7 of page 0
      EXPECT_EQ(word(60), 0xFFFFFFFFu);
      EXPECT_EQ(word(64), 7u);
    } else {
      EXPECT_EQ(word(52), 0x31u);  // data word 0 of sector 4, page 49
      EXPECT_EQ(word(56), 4u);
      EXPECT_EQ(word(60), 0u);
      EXPECT_EQ(word(64), 0xFFFFFFFFu);
      EXPECT_EQ(chip.markerOffsetA, 0x35);
      EXPECT_EQ(chip.markerOffsetB, 0x25);
    }
  }
}

}  // namespace
