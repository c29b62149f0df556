/*
 * Checks that MemoryRegion keeps start, inclusive end and length in step, whether it counts bytes
 * or blocks. Setters are run in sequence on one region, and ExpectRegion compares all its values
 * after a step. Conversions to sectors and sector alignment ask a SectorSizeProvider, played here
 * by SectorSizes, which maps address ranges to sizes. Size 0, ranges that end before they start
 * and arithmetic at the top of the 32-bit space are covered as well.
 */
#include "cfp/model/memory/MemoryRegion.h"

#include <gtest/gtest.h>

#include <map>

#include "cfp/model/memory/SectorSizeProvider.h"

namespace {

using QOR_CFP::MemoryRegion;

// Sector sizes by address range: the size of the last range starting at or
// below an address; `fallback` elsewhere.
class SectorSizes : public QOR_CFP::SectorSizeProvider {
 public:
  explicit SectorSizes(uint32_t fallback) : fallback_(fallback) {}
  SectorSizes& From(uint32_t start, uint32_t size) {
    sizes_[start] = size;
    return *this;
  }
  uint32_t GetSectorSize(uint32_t address) const override {
    ++calls;
    // upper_bound finds the first range starting above the address, so the one before it is the
    // range wanted. At begin() no range starts low enough.
    auto it = sizes_.upper_bound(address);
    return it == sizes_.begin() ? fallback_ : std::prev(it)->second;
  }
  // Mutable because GetSectorSize is const; the count lets a test prove that no size was asked
  // for.
  mutable int calls = 0;

 private:
  uint32_t fallback_;
  std::map<uint32_t, uint32_t> sizes_;
};

void ExpectRegion(const MemoryRegion& r, uint32_t start, uint32_t end, uint32_t length, bool valid) {
  EXPECT_EQ(r.GetStart(), start);
  EXPECT_EQ(r.GetEnd(), end);
  EXPECT_EQ(r.GetLength(), length);
  EXPECT_EQ(r.IsValid(), valid);
}

TEST(MemoryRegion, DefaultIsLengthOneInvalid) {
  MemoryRegion r;
  // Start and end are both 0, which makes one unit as the end is inclusive, yet the region does
  // not count as valid.
  ExpectRegion(r, 0, 0, 1, false);
  EXPECT_FALSE(r.IsBlockUnits());
}

TEST(MemoryRegion, ConstructorsAndSetters) {
  ExpectRegion(MemoryRegion(0x1000, 0x100), 0x1000, 0x10FF, 0x100, true);
  // The End wrapper tells an end address from a length, since both are plain 32-bit numbers.
  ExpectRegion(MemoryRegion(0x1000, MemoryRegion::End{0x10FF}), 0x1000, 0x10FF, 0x100, true);
  // An end below the start is stored as the start itself with length 0; the length marks the
  // region as empty.
  ExpectRegion(MemoryRegion(0x1000, MemoryRegion::End{0xFFF}), 0x1000, 0x1000, 0, false);

  MemoryRegion r;
  r.SetStart(0x100);
  // SetEnd returns the new length: 0xFF - 0x100 + 1 = 0 here, and 0x1FF - 0x100 + 1 = 0x100 below.
  EXPECT_EQ(r.SetEnd(0xFF), 0u);
  ExpectRegion(r, 0x100, 0x100, 0, false);
  EXPECT_EQ(r.SetEnd(0x1FF), 0x100u);
  ExpectRegion(r, 0x100, 0x1FF, 0x100, true);

  r.SetStart(0x400);  // keeps the length, invalid until the end follows
  ExpectRegion(r, 0x400, 0x1FF, 0x100, false);
  // The second argument moves the end along: 0x400 + 0x100 - 1 = 0x4FF.
  r.SetStart(0x400, true);
  ExpectRegion(r, 0x400, 0x4FF, 0x100, true);
  r.SetLength(0x10);
  ExpectRegion(r, 0x400, 0x40F, 0x10, true);
  r.SetStart(0x500);
  EXPECT_EQ(r.UpdateEnd(), 0x50Fu);
  EXPECT_TRUE(r.IsValid());
}

TEST(MemoryRegion, LengthInBytesAndSectors) {
  SectorSizes blocks(0x20000);
  MemoryRegion r(10, 1, true);
  // The third constructor argument selects block units. One byte over 0x20000 needs a second
  // block, so blocks 10 and 11 are covered.
  r.SetLengthBytes(0x20001, blocks);
  ExpectRegion(r, 10, 11, 2, true);
  EXPECT_EQ(r.GetLengthBytes(blocks), 0x40000u);
  EXPECT_EQ(r.GetLengthSectors(blocks), 2u);
  r.SetLengthBytes(0xFFFFFFFF, blocks);  // rounding up must not wrap
  EXPECT_EQ(r.GetLength(), 0x8000u);
  EXPECT_EQ(r.GetLengthBytes(blocks), uint64_t{0x8000} * 0x20000);  // beyond 32 bits

  SectorSizes none(0);
  MemoryRegion n(10, 1, true);
  // A sector size of 0 allows no conversion to blocks, and the region becomes invalid.
  n.SetLengthBytes(0x20001, none);
  EXPECT_FALSE(n.IsValid());

  SectorSizes sectors(0x10000);
  MemoryRegion b(0x01000000, 1);
  // In byte units the length is kept as given. Counting sectors rounds down: 0x12345 / 0x10000 is
  // 1.
  b.SetLengthBytes(0x12345, sectors);
  ExpectRegion(b, 0x01000000, 0x01012344, 0x12345, true);
  EXPECT_EQ(b.GetLengthSectors(sectors), 1u);
  EXPECT_EQ(b.GetLengthSectors(none), 0u);
  b.SetLengthSectors(3, sectors);
  ExpectRegion(b, 0x01000000, 0x0102FFFF, 0x30000, true);
  MemoryRegion nb(5, 1, true);
  // In block units a sector is one block, so the sector size plays no part: blocks 5 to 7.
  nb.SetLengthSectors(3, sectors);
  ExpectRegion(nb, 5, 7, 3, true);
}

TEST(MemoryRegion, ContainsAndAlignment) {
  MemoryRegion r(0x01000000, MemoryRegion::End{0x0100FFFF});
  EXPECT_TRUE(r.Contains(0x01000000, 0x10000));
  EXPECT_FALSE(r.Contains(0x01000000, 0x10001));
  EXPECT_FALSE(r.Contains(0x00FFFFFF, 1));
  EXPECT_FALSE(MemoryRegion(0xFFFFFF00, 0x100).Contains(0xFFFFFFF0, 0x20));  // no wrap past 2^32
  EXPECT_TRUE(r.ContainsRegion(MemoryRegion(0x01001000, 0x1000)));
  EXPECT_FALSE(r.ContainsRegion(MemoryRegion(0x0100F000, 0x2000)));

  EXPECT_TRUE(r.IsStartAligned(2));
  EXPECT_TRUE(r.IsEndAligned(2));
  // The end is aligned when the address after it is, here 0x01010000.
  EXPECT_TRUE(r.IsEndAligned(0x10000));
  MemoryRegion odd(0x01000000, MemoryRegion::End{0x0100FFFE});
  EXPECT_FALSE(odd.IsEndAligned(2));
  EXPECT_TRUE(MemoryRegion(0x01000001, 1, true).IsStartAligned(2));  // block units always
  // The address after 0xFFFFFFFF wraps to 0 in 32 bits, which still counts as aligned.
  EXPECT_TRUE(MemoryRegion(0, MemoryRegion::End{0xFFFFFFFF}).IsEndAligned(0x10000));

  SectorSizes map(0x10000);
  map.From(0x01000000, 0x2000).From(0x01010000, 0x10000);
  EXPECT_TRUE(MemoryRegion(0x01002000, MemoryRegion::End{0x01003FFF}).IsStartSectorAligned(map));
  EXPECT_TRUE(MemoryRegion(0x01002000, MemoryRegion::End{0x01003FFF}).IsEndSectorAligned(map));
  // The sector size at the address decides: 0x01012000 lies among 0x10000 sectors and is not a
  // multiple of that, while 0x01002000 above lies among 0x2000 sectors and is.
  EXPECT_FALSE(MemoryRegion(0x01012000, 0x10000).IsStartSectorAligned(map));
  EXPECT_FALSE(MemoryRegion(0x01012000, MemoryRegion::End{0x0101FFFF}).IsStartSectorAligned(map));
  EXPECT_TRUE(MemoryRegion(0x01012000, MemoryRegion::End{0x0101FFFF}).IsEndSectorAligned(map));
  SectorSizes none(0);
  EXPECT_FALSE(r.IsStartSectorAligned(none));
}

TEST(MemoryRegion, AlignToSectorsKeepsTheInvariant) {
  SectorSizes map(0x10000);
  MemoryRegion r(0x01001000, MemoryRegion::End{0x0102EFFF});
  // Aligning only shrinks a region: the start goes up to 0x01010000, and the address after the end
  // goes down from 0x0102F000 to 0x01020000.
  r.AlignToSectors(map);
  ExpectRegion(r, 0x01010000, 0x0101FFFF, 0x10000, true);

  MemoryRegion inside(0x01001000, MemoryRegion::End{0x0100EFFF});  // no whole sector
  inside.AlignToSectors(map);
  EXPECT_FALSE(inside.IsValid());
  EXPECT_EQ(inside.GetLength(), 0u);

  MemoryRegion top(0xFFFF1000, MemoryRegion::End{0xFFFFFFFF});
  // Rounding this start up leaves the 32-bit range. The wrapped value 0 must not pass for a start.
  top.AlignToSectors(map);
  EXPECT_FALSE(top.IsValid());

  const int calls = map.calls;
  MemoryRegion blocks(3, 5, true);
  blocks.AlignToSectors(map);
  ExpectRegion(blocks, 3, 7, 5, true);
  EXPECT_EQ(map.calls, calls);  // block units ask nothing
}

}  // namespace
