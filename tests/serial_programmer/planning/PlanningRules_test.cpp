/*
 * Checks three planning rules with fixed numbers: whether a file's module version replaces the one
 * on the device, how a list of free ranges is carved up, and which RAM range remains for
 * applications beside the installed and the new OS. The free-list test is one running sequence, so
 * each expectation there rests on the calls before it.
 */
#include <gtest/gtest.h>

#include "serial_programmer/images/ImageVersion.h"
#include "serial_programmer/planning/FreeList.h"
#include "serial_programmer/planning/RamLayout.h"
#include "serial_programmer/planning/VersionRule.h"

namespace flintmark {
namespace {

TEST(VersionRuleTest, WhichFileReplacesTheDevicesModule) {
  // As a signed high word this is -1. So a file of version (1, 0) replaces a device's (kOnes,
  // 0xC), while a file of (kOnes, 9) loses to (0x00010002, 5).
  constexpr uint32_t kOnes = 0xFFFFFFFF;
  struct Case {
    uint64_t device, file;
    bool load;
  } cases[] = {
      {~uint64_t{0}, MakeVersion(1, 0), true},
      {~uint64_t{0}, ~uint64_t{0}, true},
      {MakeVersion(kOnes, 0xC), MakeVersion(kOnes, 0xC), false},
      {MakeVersion(kOnes, 0xC), MakeVersion(kOnes, 0xD), true},
      {MakeVersion(kOnes, 0xC), MakeVersion(1, 0), true},
      {MakeVersion(0x00010002, 5), MakeVersion(kOnes, 9), false},
      {MakeVersion(0x00010002, 5), MakeVersion(0x00010002, 5), false},
      {MakeVersion(0x00010002, 5), MakeVersion(0x00010002, 6), true},
      {MakeVersion(0x00010002, 5), MakeVersion(0x00010003, 0), true},
      {MakeVersion(0x00010002, 5), MakeVersion(0x80000000, 9), false},  // high words are signed
      {MakeVersion(0x00010002, 5), MakeVersion(0x00010002, 0x80000000), true},  // low words are not
  };
  for (const Case& c : cases)
    EXPECT_EQ(NewFileWins(c.device, c.file), c.load) << std::hex << c.device << " " << c.file;
}

TEST(FreeListTest, ReservesExactRangesAndAllocatesBestFirst) {
  FreeList list(0, 100);
  EXPECT_TRUE(list.Reserve(10, 10));
  EXPECT_TRUE(list.Reserve(50, 20));
  // A refused reservation must leave the list as it was. Had this call taken its free part
  // [20,25), the 30 units expected at 20 below would no longer fit there.
  EXPECT_FALSE(list.Reserve(15, 10));  // partly taken
  EXPECT_FALSE(list.Reserve(95, 10));  // runs out of the range
  ASSERT_EQ(list.Ranges().size(), 3u);  // [0,10) [20,50) [70,100)
  uint64_t at = 0;
  EXPECT_TRUE(list.Allocate(30, &at));  // the exact fit wins over the first large enough
  EXPECT_EQ(at, 20u);
  // Left are [0,10) and [70,100). The smaller one serves the request and shrinks to [5,10).
  EXPECT_TRUE(list.Allocate(5, &at));
  EXPECT_EQ(at, 0u);
  // The longest range left is [70,100), so 31 misses by one.
  EXPECT_FALSE(list.Allocate(31, &at));
  EXPECT_TRUE(list.Reserve(70, 30));
  EXPECT_TRUE(list.Reserve(5, 5));
  EXPECT_TRUE(list.Ranges().empty());
}

TEST(RamLayoutTest, TheApplicationRangeFollowsTheOsRam) {
  // The range ends at the sum of the second and third words, 0x100000 + 0x40000 = 0x140000, and
  // starts at the first.
  const OsRamWords installed{0x2000, 0x100000, 0x40000};
  const OsRamWords same{0, 0x100000, 0x40000};
  const OsRamWords moved{0, 0x200000, 0x40000};
  const OsRamWords none{0, 0, 0xFFFFFFFF};

  RamLayout r = ComputeRamLayout(nullptr, nullptr, 0, false);
  EXPECT_EQ(r.start, 4096u);
  EXPECT_EQ(r.end, 0xFFFFFFFFu);
  r = ComputeRamLayout(&installed, nullptr, 0, false);
  EXPECT_EQ(r.start, 0x2000u);
  EXPECT_EQ(r.end, 0x140000u);
  EXPECT_FALSE(r.layoutChanges);
  r = ComputeRamLayout(&installed, &same, 0, false);
  EXPECT_EQ(r.end, 0x140000u);
  EXPECT_FALSE(r.layoutChanges);
  r = ComputeRamLayout(&installed, &moved, 0, false);  // the size keeps, the range moves
  EXPECT_EQ(r.end, 0x240000u);
  EXPECT_EQ(r.start, 0x240000u - (0x140000u - 0x2000u));
  EXPECT_TRUE(r.layoutChanges);
  // A size given by the caller sets the start: 0x240000 - 0x30000 = 0x210000.
  r = ComputeRamLayout(&none, &moved, 0x30000, true);
  EXPECT_EQ(r.end, 0x240000u);
  EXPECT_EQ(r.start, 0x210000u);
  EXPECT_TRUE(r.layoutChanges);
  r = ComputeRamLayout(nullptr, &moved, 0, false);
  EXPECT_EQ(r.start, 0x200000u);
  EXPECT_TRUE(r.layoutChanges);
  // The start stops at 0; a plain 32-bit subtraction would wrap to 0xFF240000.
  r = ComputeRamLayout(nullptr, &moved, 0x1000000, true);  // larger than the range's end
  EXPECT_EQ(r.start, 0u);
}

}  // namespace
}  // namespace flintmark
