/*
 * Feeds hand-built metrics blocks to Bootrom and checks what it accepts, reports and allows to run
 * with it. SetMetrics comes first in nearly every test, because the accessors, the checks against
 * OS, RamImageMetrics and DSPOS, and Dump read the stored block. A block may bring a memory config
 * table and a list of HWV entries, each a class with a value, which the checks hold against the
 * ranges an image requires. The last tests cover free functions that find the metrics in a raw
 * boot image and undo byte swapping.
 */
#include "cfp/model/metrics/Bootrom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cfp/model/metrics/DSPOS.h"
#include "cfp/model/hwversion/HWV.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/model/metrics/RamImageMetrics.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;
using namespace cfp_test;

int Set(Bootrom& b, const Record& r) { return b.SetMetrics(r.data(), static_cast<uint32_t>(r.size())); }

TEST(BootromMetrics, SetMetricsRefusals) {
  Bootrom b;
  Record r = BootromMetrics(0x40005, 0x505);
  // 128 bytes is the least that is accepted; one less is an argument error before any field
  // counts.
  EXPECT_EQ(b.SetMetrics(r.data(), 127), kBadArgument);
  EXPECT_EQ(b.SetMetrics(nullptr, 180), kBadArgument);
  // Offset 4 holds the length the block states for itself. 127 is below the minimum, and 200 is
  // more than the record holds.
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(4, 127)), kFailed);
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(4, 200)), kFailed);
  EXPECT_FALSE(b.HasMetrics());
  EXPECT_EQ(Set(b, BootromMetrics(0x70000, 0x505)), kUnsupportedLayout);
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(8, 0x06000000)), kUnsupportedLayout);
  // The half word at 128 is checked only when bit 31 of the hardware ID is set: 0x0200 is refused,
  // 0x0100 accepted.
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x80000505).U16(128, 0x0200)), kUnsupportedLayout);
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x80000505).U16(128, 0x0100)), 0);
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x00000505).U16(128, 0x0200)), 0);  // no band mask: not checked
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(4, 0)), kFailed);
  EXPECT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(4, 0xFFFFFFFF)), kFailed);
  Bootrom empty;
  EXPECT_EQ(empty.CheckSupportedDevice(), kNothingToDo);
  // Every truncation: nothing read past the bytes given.
  const Record full = BootromMetrics(0x60011, 0x505);
  for (size_t n = 0; n <= full.size(); ++n) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    std::memcpy(bytes.get(), full.data(), n);
    Bootrom t;
    // From 128 bytes on the argument is acceptable, but the block states 180 bytes, so up to 179
    // it still fails.
    EXPECT_EQ(t.SetMetrics(bytes.get(), static_cast<uint32_t>(n)), n < 128 ? kBadArgument : n < 180 ? kFailed : 0);
  }
}

TEST(BootromMetrics, AccessorsByVersion) {
  Bootrom b;
  ASSERT_EQ(Set(b, BootromMetrics(0x60006, 0x505).U32(132, 0x11).U32(172, 0xABC)), 0);
  EXPECT_EQ(b.GetSupportedOptions(), 0x11u);
  // A word is written at offset 172, yet the answer is all ones, the value that also stands for a
  // missing number when there are no metrics.
  EXPECT_EQ(b.GetProcessor(), 0xFFFFFFFFu);
  uint32_t flashId = 0;
  ASSERT_EQ(Set(b, BootromMetrics(0x60010, 0x505).U32(176, 0xA1EC)), 0);
  // The flash ID at offset 176 counts from version 0x60011. At 0x60010 the same word is there but
  // is reported as not in the metrics.
  EXPECT_EQ(b.GetFlashID(flashId), kFieldNotInMetrics);
  ASSERT_EQ(Set(b, BootromMetrics(0x60011, 0x505).U32(176, 0xA1EC)), 0);
  EXPECT_EQ(b.GetFlashID(flashId), 0);
  EXPECT_EQ(flashId, 0xA1ECu);
  ASSERT_EQ(Set(b, BootromMetrics(0x40004, 0x505).U32(156, 0x30)), 0);
  EXPECT_EQ(b.GetDrivers(), 1u);
  EXPECT_EQ(b.GetLDRBlocks(), 0xFFFFFFFFu);
  EXPECT_STREQ(b.GetDeviceString(), "Qor test bootrom");

  Bootrom none;
  EXPECT_EQ(none.GetHardwareID(), 0xFFFFFFFFu);
  EXPECT_EQ(none.GetDeviceString(), nullptr);
  EXPECT_EQ(none.GetFlashID(flashId), kFailed);
  // Without metrics the security questions are answered with true, the stricter reading.
  EXPECT_TRUE(none.IsSecure());
  EXPECT_TRUE(none.IsSecurityEnabled());
  EXPECT_TRUE(none.HasBandMask());
  ASSERT_EQ(Set(b, BootromMetrics(0x20000, 0x505)), 0);
  EXPECT_TRUE(b.IsSecure());
  EXPECT_FALSE(b.IsSecurityEnabled());  // too old to report security
  ASSERT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(124, 1)), 0);
  EXPECT_FALSE(b.IsSecure());
  // An override needs both numbers or neither; two zeros are accepted.
  EXPECT_EQ(b.SetHWIDOverride(0, 5), kFailed);
  EXPECT_EQ(b.SetHWIDOverride(5, 0), kFailed);
  EXPECT_EQ(b.SetHWIDOverride(0x605, 0x10), 0);
  EXPECT_EQ(b.SetHWIDOverride(0, 0), 0);
}

TEST(BootromMetrics, ExternalTable) {
  Record r = BootromMetrics(0x40005, 0x505, 264);
  // The table takes 84 bytes from 180 and so ends exactly at the block's last byte, 264.
  PutBootromMCT(r, 180, Default8MBTable());
  Bootrom b;
  ASSERT_EQ(Set(b, r), 0);
  const uint8_t* table = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(b.GetMemoryConfigTable(&table, &bytes), 0);
  EXPECT_EQ(bytes, 84u);
  EXPECT_EQ(Bytes(table, table + bytes), Default8MBTable());
  EXPECT_EQ(b.GetMemoryConfigTable(nullptr, &bytes), kBadArgument);

  Record bad = r;
  bad.U32(180 + 76, 0x12345678);  // the CRC word
  Bootrom fresh;
  EXPECT_EQ(Set(fresh, bad), kRegionNotFound);
  EXPECT_FALSE(fresh.HasMetrics());
  // A failed query also resets the caller's pointer, which still held the table found above.
  EXPECT_EQ(fresh.GetMemoryConfigTable(&table, &bytes), kRegionNotFound);
  EXPECT_EQ(table, nullptr);

  // A refused block leaves no metrics, even over earlier good ones.
  Bootrom used;
  ASSERT_EQ(Set(used, r), 0);
  EXPECT_EQ(Set(used, bad), kRegionNotFound);
  EXPECT_FALSE(used.HasMetrics());
  EXPECT_EQ(used.GetHardwareID(), 0xFFFFFFFFu);

  Record low = BootromMetrics(0x40005, 0x505, 264);
  // Offset 128 would lay the table over the block's own fields, such as the list and table places
  // at 140 to 155.
  PutBootromMCT(low, 128, Default8MBTable());
  EXPECT_EQ(Set(fresh, low), kFailed);
  Record past = r;
  past.U32(152, 22);  // 88 bytes from 180 run past the 264
  EXPECT_EQ(Set(fresh, past), kFailed);
  Record huge = r;
  huge.U32(152, 0x40000000);  // 4 x count overflows 32 bits
  EXPECT_EQ(Set(fresh, huge), kFailed);

  Record old = BootromMetrics(0x40000, 0x505, 264);  // too old to carry one
  PutBootromMCT(old, 180, Default8MBTable());
  // The block itself is accepted at this version; its table is merely ignored.
  ASSERT_EQ(Set(b, old), 0);
  EXPECT_EQ(b.GetMemoryConfigTable(&table, &bytes), kRegionNotFound);
}

// The words at 140 and 144 give the list's offset and entry count, those at 148 and 152 the
// table's offset and its length in words. The list thus takes 3 x 2 = 6 bytes from 180, and the
// table 21 x 4 = 84 bytes from 192, ending at 276 within the 280.
TEST(BootromMetrics, SetMetricsWithHWVCompletesTheBlock) {
  // An image file's block: the list and table places are given, their
  // contents are stored apart.
  Record block = BootromMetrics(0x40005, 0x505, 280).U32(140, 180).U32(144, 3).U32(148, 192).U32(152, 21);
  const Bytes hwv = {0x04, 5, 0x01, 2, 0xFF, 0};
  const Bytes table = Default8MBTable();
  Bootrom b;
  EXPECT_EQ(b.SetMetricsWithHWV(block.data(), 280, nullptr, 0, hwv.data(), 6), kBadArgument);
  EXPECT_EQ(b.SetMetricsWithHWV(block.data(), 127, table.data(), 84, hwv.data(), 6), kBadArgument);
  // Each part must be at least as long as the block says: 5 of 6 list bytes fail, and so do 80 of
  // 84 table bytes.
  EXPECT_EQ(b.SetMetricsWithHWV(block.data(), 280, table.data(), 84, hwv.data(), 5), kFailed);  // list too short
  EXPECT_EQ(b.SetMetricsWithHWV(block.data(), 280, table.data(), 80, hwv.data(), 6), kFailed);  // table too short
  ASSERT_EQ(b.SetMetricsWithHWV(block.data(), 280, table.data(), 84, hwv.data(), 6), 0);
  EXPECT_EQ(b.GetHWVEntry(0, nullptr, true)[0], 0x04);
  const uint8_t* stored = nullptr;
  uint32_t bytes = 0;
  ASSERT_EQ(b.GetMemoryConfigTable(&stored, &bytes), 0);
  EXPECT_EQ(Bytes(stored, stored + bytes), table);
  Record low = block;
  low.U32(140, 128);
  EXPECT_EQ(b.SetMetricsWithHWV(low.data(), 280, table.data(), 84, hwv.data(), 6), kFailed);
  Record past = block;
  past.U32(152, 30);
  // The length passed matches the 30 words, so the block's size is what refuses it: 192 + 120 =
  // 312 is past 280.
  EXPECT_EQ(b.SetMetricsWithHWV(past.data(), 280, table.data(), 120, hwv.data(), 6), kFailed);
  // Without a table magic only the list is taken.
  const Bytes none(8, 0);
  // Eight bytes are fewer than the 84 the block asks for, but without the magic that length is not
  // held against them.
  ASSERT_EQ(b.SetMetricsWithHWV(block.data(), 280, none.data(), 8, hwv.data(), 6), 0);
  EXPECT_EQ(b.GetMemoryConfigTable(&stored, &bytes), kRegionNotFound);
}

TEST(BootromMetrics, HWVEntriesTableFirst) {
  Record r = BootromMetrics(0x40005, 0x505, 300);
  PutBootromMCT(r, 180, MctBuilder().HWV(0x11, 1).FlashChip(0, 0, 1, 2).HWV(0x0E, 3).Build());
  PutBootromHWV(r, 130 + 120, {{0x04, 5}, {0x01, 2}});
  Bootrom b;
  ASSERT_EQ(Set(b, r), 0);
  // Two entries come from the table and three from the list, whose closing 0xFF entry is counted
  // too. Passing true leaves the table out.
  EXPECT_EQ(b.GetHWVCount(), 5);
  EXPECT_EQ(b.GetHWVCount(nullptr, true), 3);
  const std::pair<int, int> expected[] = {{0x11, 1}, {0x0E, 3}, {0x04, 5}, {0x01, 2}, {0xFF, 0}};
  for (int i = 0; i < 5; ++i) {
    const uint8_t* e = b.GetHWVEntry(i);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(std::make_pair(int{e[0]}, int{e[1]}), expected[i]) << i;
  }
  EXPECT_EQ(b.GetHWVEntry(5), nullptr);
  EXPECT_EQ(b.GetHWVEntry(0, nullptr, true)[0], 0x04);
  MemoryConfigTable other;
  other.Load(nullptr, 0, 0x105);
  // A table passed in takes the place of the block's own. The default one has no HWV entries, so
  // only the list's three remain.
  EXPECT_EQ(b.GetHWVCount(&other), 3);

  // An entry is two bytes. The first fills 178 and 179, the last of the 180; the second is refused
  // although the count claims 1000.
  ASSERT_EQ(Set(b, BootromMetrics(0x40005, 0x505).U32(140, 178).U32(144, 1000)), 0);
  EXPECT_NE(b.GetHWVEntry(0), nullptr);
  EXPECT_EQ(b.GetHWVEntry(1), nullptr);  // would run past the block
  ASSERT_EQ(Set(b, BootromMetrics(0x30000, 0x505)), 0);
  // Version 0x30000 carries no list, which is told apart from an empty one by -1.
  EXPECT_EQ(b.GetHWVCount(), -1);
}

// OS metrics with a requirement list at offset 300.
Record OsWith(uint32_t version, uint32_t hardwareId, const std::vector<Requirement>& requirements = {}) {
  Record r = OsMetrics(version, hardwareId);
  if (!requirements.empty()) {
    const Bytes list = RequirementList(requirements);
    for (size_t i = 0; i < list.size(); ++i) r.U8(300 + i, list[i]);
    // Offset 160 holds where the list starts and 164 its length in entries of four bytes.
    r.U32(160, 300).U32(164, static_cast<uint32_t>(list.size() / 4));
  }
  return r;
}

// One pairing of bootrom and OS, with the expected result and log line. A null message means that
// nothing may be logged.
struct CheckOSCase {
  uint32_t bootromVersion, bootromId;
  uint16_t bootromBands;
  uint32_t osVersion, osId;
  uint16_t osBands;
  int result;
  const char* message;
};

TEST(BootromChecks, CheckOSTable) {
  // The first two rows have IDs that differ in bit 16 alone: newer metrics ignore it, the older
  // versions of the second row do not. In the sixth row the band masks 0x00F0 and 0x000F share no
  // bit, and the message prints them in decimal. The last two rows differ only in the bootrom's
  // bands. Both overlap the 0xFFFF written to the OS record, yet 0x0004 fails, so an OS of version
  // 0x20000 is not judged by that field.
  const CheckOSCase cases[] = {
      {0x40005, 0x84010505, 0x0003, 0x3000C, 0x84000505, 0x0001, 0, nullptr},
      {0x20000, 0x00010505, 0xFFFF, 0x30000, 0x00000505, 0xFFFF, 21,
       "Hardware ID does not match. OS is: 0x00000505, Bootrom is: 0x00010505"},
      {0x40005, 0x00000505, 0xFFFF, 0x3000C, 0x00000605, 0xFFFF, 21,
       "Hardware ID Mismatch. OS Hardware ID: 0x00000605, Bootrom Hardware ID: 0x00000505"},
      {0x40000, 0x00000505, 0xFFFF, 0x10000, 0x00000505, 0xFFFF, 53, nullptr},
      {0x40002, 0x00000405, 0xFFFF, 0x30004, 0x00000405, 0xFFFF, 54, nullptr},
      {0x40005, 0x00000505, 0x00F0, 0x3000C, 0x00000505, 0x000F, 52,
       "Supported network frequencies mask value does not match. OS is 15, Bootrom is: 240"},
      {0x30000, 0x00010103, 0x0003, 0x20000, 0x00010103, 0xFFFF, 0, nullptr},
      {0x30000, 0x00010103, 0x0004, 0x20000, 0x00010103, 0xFFFF, 21, nullptr},
  };
  for (const auto& c : cases) {
    Bootrom b;
    ASSERT_EQ(Set(b, BootromMetrics(c.bootromVersion, c.bootromId).U16(130, c.bootromBands)), 0);
    OS os;
    // A version 0x10000 record gets no band mask written into it.
    Record r = c.osVersion == 0x10000 ? OsMetrics(0x10000, c.osId) : OsWith(c.osVersion, c.osId).U16(154, c.osBands);
    ASSERT_EQ(os.SetMetrics(r.data(), OS::kOwnLength, nullptr, r.size()), 0);
    RecordingNotifier n;
    EXPECT_EQ(b.CheckOS(&os, nullptr, true, &n), c.result) << std::hex << c.bootromId << " " << c.osId;
    if (c.message) EXPECT_EQ(n.Logged(1), std::vector<std::string>{c.message});
    else EXPECT_TRUE(n.logs.empty());
    EXPECT_EQ(b.CheckOS(&os, nullptr, true, nullptr), c.result);  // the same without a notifier
  }
}

TEST(BootromChecks, CheckOSTableToggleAndOverride) {
  Bootrom b;
  ASSERT_EQ(Set(b, BootromMetrics(0x40005, 0x04000505)), 0);
  OS os;
  Record r = OsWith(0x3000C, 0x00000505);
  ASSERT_EQ(os.SetMetrics(r.data(), OS::kOwnLength, nullptr, r.size()), 0);
  const Bytes mct = MctBuilder().HWV(0x04, 1).HWV(0x11, 1).Build();
  MemoryConfigTable table(mct.data(), static_cast<uint32_t>(mct.size()));
  // The IDs differ by 0x04000000. A table whose class 0x11 entry has a nonzero value makes up for
  // that difference; without the table it is a mismatch.
  EXPECT_EQ(b.CheckOS(&os, &table, true, nullptr), 0);
  EXPECT_EQ(b.CheckOS(&os, nullptr, true, nullptr), kHardwareIdMismatch);
  const Bytes zero = MctBuilder().HWV(0x11, 0).HWV(0x11, 1).Build();  // only the first counts
  MemoryConfigTable first(zero.data(), static_cast<uint32_t>(zero.size()));
  EXPECT_EQ(b.CheckOS(&os, &first, true, nullptr), kHardwareIdMismatch);

  Bootrom o;
  ASSERT_EQ(Set(o, BootromMetrics(0x40005, 0x505)), 0);
  // The second number is a set of OS types, one bit each: 0x10 is bit 4, so the replacement ID
  // 0x605 holds for type 4 and not for type 1. The type is in the low half of the word at 212.
  ASSERT_EQ(o.SetHWIDOverride(0x605, 0x10), 0);
  OS release;
  Record rr = OsWith(0x3000C, 0x605).U32(212, 0x00010004);  // OS type 4
  ASSERT_EQ(release.SetMetrics(rr.data(), OS::kOwnLength, nullptr, rr.size()), 0);
  EXPECT_EQ(o.CheckOS(&release, nullptr, true, nullptr), 0);
  rr.U32(212, 0x00010001);  // OS type 1: the override does not apply
  ASSERT_EQ(release.SetMetrics(rr.data(), OS::kOwnLength, nullptr, rr.size()), 0);
  EXPECT_EQ(o.CheckOS(&release, nullptr, true, nullptr), kHardwareIdMismatch);

  OS absent;
  // With metrics absent on either side there is nothing to compare, which has its own result and
  // is not a mismatch.
  EXPECT_EQ(o.CheckOS(&absent, nullptr, true, nullptr), kNothingToDo);
  EXPECT_EQ(o.CheckOS(nullptr, nullptr, true, nullptr), kNothingToDo);
  Bootrom none;
  EXPECT_EQ(none.CheckOS(&release, nullptr, true, nullptr), kNothingToDo);
}

TEST(BootromChecks, HWVRanges) {
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> device;
    std::vector<Requirement> requirements;
    int result;
  };
  // A requirement is a class, flags, and the lowest and highest value allowed. A class the device
  // lacks passes unless it is marked required. Several ranges for one class are alternatives: with
  // 1-2 and 6-7, value 6 passes, 4 lies in the gap and is reported as below the second range, and
  // 9 is above both. Class 0 is skipped, so value 9 against 1-1 does no harm in the last row.
  const Case cases[] = {
      {{{0x04, 5}}, {{0x04, 0, 2, 4}}, kHWVValueAboveRange},
      {{{0x04, 1}}, {{0x04, 0, 2, 4}}, kHWVValueBelowRange},
      {{{0x04, 3}}, {{0x04, 0, 2, 4}}, 0},
      {{{0x04, 5}}, {{0x01, 0, 2, 4}}, 0},
      {{{0x04, 4}}, {{0x04, 0, 1, 2}, {0x04, 0, 6, 7}}, kHWVValueBelowRange},
      {{{0x04, 9}}, {{0x04, 0, 1, 2}, {0x04, 0, 6, 7}}, kHWVValueAboveRange},
      {{{0x04, 6}}, {{0x04, 0, 1, 2}, {0x04, 0, 6, 7}}, 0},
      {{{0x04, 3}}, {{0x04, 0, 2, 4}, {0x09, kHWVRequired, 1, 2}}, kHWVClassMissing},
      {{{0x04, 3}}, {{0x09, kHWVForbidden, 1, 2}}, 0},
      {{{0x04, 3}, {0x09, 1}}, {{0x09, kHWVForbidden, 1, 2}}, kHWVClassForbidden},
      {{{0x00, 9}, {0x04, 3}}, {{0x00, 0, 1, 1}, {0x04, 0, 3, 3}}, 0},
  };
  for (const auto& c : cases) {
    Record r = BootromMetrics(0x40005, 0x505);
    // The list goes to offset 160, behind the last field these tests set, at 156, and inside the
    // block.
    PutBootromHWV(r, 130 + 30, c.device);
    Bootrom b;
    ASSERT_EQ(Set(b, r), 0);
    OS os;
    Record o = OsWith(0x3000C, 0x505, c.requirements);
    ASSERT_EQ(os.SetMetrics(o.data(), OS::kOwnLength, nullptr, o.size()), 0);
    EXPECT_EQ(b.CheckOS(&os, nullptr, false, nullptr), c.result) << int(c.device[0].second);
  }

  Record r = BootromMetrics(0x40005, 0x505);
  PutBootromHWV(r, 160, {{0x04, 5}});
  Bootrom b;
  ASSERT_EQ(Set(b, r), 0);
  OS os;
  Record o = OsWith(0x3000C, 0x505, {{0x04, 0, 2, 4}});
  ASSERT_EQ(os.SetMetrics(o.data(), OS::kOwnLength, nullptr, o.size()), 0);
  RecordingNotifier n;
  // The log names the class and prints the value and the range in hexadecimal, so the exact text
  // is compared once here.
  EXPECT_EQ(b.CheckOS(&os, nullptr, false, &n), kHWVValueAboveRange);
  EXPECT_EQ(n.Logged(1), std::vector<std::string>{
                             "HWV class version mismatch. Class Name: 'POP Revision        ' (ID=0004).  Bootrom value "
                             "is 0x05. Valid range is 0x02-0x04\n"});
  EXPECT_EQ(b.CheckHWV(nullptr, nullptr, &n), kFailed);
}

TEST(BootromChecks, RamImageOnlyLooksAtItsClasses) {
  Record r = BootromMetrics(0x40005, 0x505);
  PutBootromHWV(r, 160, {{0x04, 9}, {0x0E, 3}, {0x01, 2}});
  Bootrom b;
  ASSERT_EQ(Set(b, r), 0);
  // Builds a RAM image record with its requirement list at 64, the offset stored at 40 and the
  // entry count at 44, then checks it against the bootrom above. The result is that of
  // CheckRamImage; a record that fails to load is reported separately.
  auto check = [&](const std::vector<Requirement>& requirements, uint32_t format = 0x10009) {
    Record m = RamImageMetricsRecord(format);
    const Bytes list = RequirementList(requirements);
    for (size_t i = 0; i < list.size(); ++i) m.U8(64 + i, list[i]);
    m.U32(40, 64).U32(44, static_cast<uint32_t>(list.size() / 4));
    RamImageMetrics image;
    EXPECT_EQ(image.SetMetrics(m.data(), 128, m.size()), 0);
    return b.CheckRamImage(&image, nullptr, nullptr);
  };
  // Class 0x04 has value 9, far outside 1-2, and still passes because this check does not look at
  // that class. Classes 0x0E and 0x01 are compared as usual in the next lines.
  EXPECT_EQ(check({{0x04, 0, 1, 2}, {0x0E, 0, 3, 3}}), 0);
  EXPECT_EQ(check({{0x0E, 0, 4, 5}}), kRamImageHWVBelowRange);
  EXPECT_EQ(check({{0x01, 0, 0, 1}}), kRamImageHWVAboveRange);
  EXPECT_EQ(check({{0x01, kHWVForbidden, 0, 9}}), kRamImageHWVForbidden);
  EXPECT_EQ(check({{0x04, kHWVRequired, 0, 9}, {0x0E, 0, 3, 3}}), 0);
  Bootrom without;
  ASSERT_EQ(Set(without, BootromMetrics(0x40005, 0x505)), 0);
  Record m = RamImageMetricsRecord(0x10009);
  const Bytes list = RequirementList({{0x0E, kHWVRequired, 1, 9}});
  for (size_t i = 0; i < list.size(); ++i) m.U8(64 + i, list[i]);
  m.U32(40, 64).U32(44, 2);
  RamImageMetrics image(m.data(), 128, 128);
  // This bootrom has no entry for the required class 0x0E, unlike the one used by the lambda.
  EXPECT_EQ(without.CheckRamImage(&image, nullptr, nullptr), kRamImageHWVMissing);
  // A requirement of class 0 is an error here, whereas CheckOS passes over it.
  EXPECT_EQ(check({{0x00, 0, 1, 1}}), kFailed);
  EXPECT_EQ(check({{0x0E, 0, 9, 9}}, 0x10008), 0);  // no list before 0x10009
  EXPECT_EQ(b.CheckRamImage(nullptr, nullptr, nullptr), kNothingToDo);
}

TEST(BootromChecks, DSPOSHardwareId) {
  Bootrom b;
  ASSERT_EQ(Set(b, BootromMetrics(0x40005, 0x84010505)), 0);
  DSPOS d;
  Record m = DspOsMetrics(0x10001);
  ASSERT_EQ(d.SetMetrics(m.data(), 44, m.size()), 0);
  Record k = KernelMetrics(0x10001, 0x84000505);
  // The ID compared is the one at offset 12 of the kernel metrics, so these have to be set as
  // well. As in CheckOS, bit 16 may differ; the 0x85000505 set next differs in bit 24 and is
  // refused.
  ASSERT_EQ(d.SetKernelMetrics(k.data(), 124, k.size()), 0);
  EXPECT_EQ(b.CheckHardwareID(&d), 0);
  k.U32(12, 0x85000505);
  ASSERT_EQ(d.SetKernelMetrics(k.data(), 124, k.size()), 0);
  EXPECT_EQ(b.CheckHardwareID(&d), kHardwareIdMismatch);
  DSPOS none;
  EXPECT_EQ(b.CheckHardwareID(&none), kNothingToDo);
}

TEST(BootromReport, Lines) {
  Record r = BootromMetrics(0x60011, 0x80000505, 264).U16(130, 0x0003).U32(132, 1).U32(176, 0xA1EC);
  PutBootromMCT(r, 180, MctBuilder().HWV(0x04, 2).Build());
  Bootrom b;
  ASSERT_EQ(Set(b, r), 0);
  RecordingNotifier n;
  b.Dump(&n, 2);
  // Only single lines are searched for, so others may stand between them. Version 0x60011 prints
  // as 6.17, since 0x11 is 17 in decimal, and the HWV line comes from the entry in the external
  // table.
  for (const char* line :
       {"Bootrom Version:       4.0.0.0\n", "    Hardware ID:       0x80000505 Qor test bootrom\n",
        "    HW ID Override:    None\n", "    Supported Bands:   0x0003\n", "    Metrics Version:   6.17\n",
        "    Security:          Enabled\n", "    FlashID:           0x0000a1ec\n", "    External MCT/HWV:  Enabled\n",
        "    HWV:\n        POP Revision         0004 - 0x02\n", "\n    Mem Config Table (ver 1.0):\n"})
    EXPECT_NE(n.printed.find(line), std::string::npos) << line << "\n" << n.printed;
  n.Clear();
  Bootrom none;
  none.Dump(&n, 2);
  EXPECT_EQ(n.printed, "");
}

// Bootrom image layouts.
TEST(BootromImages, FindBootromMetricsLayouts) {
  // No layout here yields 99, so a correct value afterwards shows that the function has written
  // it.
  uint32_t offset = 99;
  Record twoHeaders(0x2800 + 64);
  twoHeaders.U32(0, 0x844BDCD1).U32(4, 0x73D71034).U32(0x2800, 0x844BDCD1).U32(0x2804, 0x73D71034);
  // The second header, at 0x2800, holds the metrics offset in its word at 20. The image ends at
  // 0x2840, before 0x3000: the offset is reported as found, so a caller has to check it against
  // the image size before reading there.
  twoHeaders.U32(0x2800 + 20, 0x3000);
  EXPECT_TRUE(FindBootromMetrics(twoHeaders.data(), twoHeaders.size(), &offset));
  EXPECT_EQ(offset, 0x3000u);

  Record keys(0x10000);
  // The word at 16 is a page number, and the pairs from 48 are keys with values. Key 348 gives the
  // page size, where 8 means 2048 and 7 means 512. The mark is then expected at 3 x 2048, and the
  // metrics lie 2048 bytes behind it.
  keys.U32(0, 0x060D0B26).U32(4, 0x73D71034).U32(8, 1).U32(16, 3);
  keys.U32(48, 100).U32(52, 1).U32(56, 348).U32(60, 8);
  keys.U32(3 * 2048, 0x5FE85DDF).U32(3 * 2048 + 4, 0x5264CEBC);
  EXPECT_TRUE(FindBootromMetrics(keys.data(), keys.size(), &offset));
  EXPECT_EQ(offset, 3u * 2048 + 2048);
  Record keys3 = keys;
  keys3.U32(8, 3);
  // A 3 in the word at 8 is refused, although the rest of the layout is unchanged.
  EXPECT_FALSE(FindBootromMetrics(keys3.data(), keys3.size(), &offset));
  Record keys512 = keys;
  keys512.U32(60, 7);  // page 512: the mark is not at 3 x 512
  EXPECT_FALSE(FindBootromMetrics(keys512.data(), keys512.size(), &offset));
  Record far = keys;
  far.U32(16, 0xFFFFFFFF);
  // Page 0xFFFFFFFF times 2048 exceeds 32 bits and lies far outside the image.
  EXPECT_FALSE(FindBootromMetrics(far.data(), far.size(), &offset));

  Record swapped(300);
  // The word at 260 is enough to recognise this layout, which always puts the metrics at 2048.
  swapped.U32(260, 0xB1000000);
  EXPECT_TRUE(FindBootromMetrics(swapped.data(), swapped.size(), &offset));
  EXPECT_EQ(offset, 2048u);

  Record mini(64);
  mini.Text(32, " Mini-bootrom   ", 16).U32(48, 0x800);
  EXPECT_TRUE(FindBootromMetrics(mini.data(), mini.size(), &offset));
  EXPECT_EQ(offset, 0x800u);
  // The offset stored at 48 must be a multiple of 4, and 0x802 is not.
  mini.U32(48, 0x802);
  EXPECT_FALSE(FindBootromMetrics(mini.data(), mini.size(), &offset));

  Record tagged(400);
  // The word at 44 is the number of 60-byte records that start at 56. The second one carries the
  // tag looked for, and the metrics offset is 8 bytes into it. An offset must lie behind all
  // records, here at 2 x 60 + 56 = 176 or later.
  tagged.U32(0, 0x30101).U32(4, 0x54494D48).U32(44, 2).U32(52, 0);
  tagged.U32(56, 0x11111111).U32(56 + 60, 0x4F424D49).U32(56 + 64, 0xFFFFFFFF).U32(56 + 68, 0x1000);
  EXPECT_TRUE(FindBootromMetrics(tagged.data(), tagged.size(), &offset));
  EXPECT_EQ(offset, 0x1000u);
  tagged.U32(56 + 68, 100);  // below 2 x 60 + 56
  EXPECT_FALSE(FindBootromMetrics(tagged.data(), tagged.size(), &offset));
  tagged.U32(52, 2);  // the sum is no longer a multiple of 4
  EXPECT_FALSE(FindBootromMetrics(tagged.data(), tagged.size(), &offset));
  tagged.U32(52, 0).U32(44, 0x7FFFFFFF).U32(56 + 60, 0);  // a huge count ends at the image
  EXPECT_FALSE(FindBootromMetrics(tagged.data(), tagged.size(), &offset));

  Record plain(12);
  offset = 99;
  // An image of no known layout is not an error: the metrics are taken to be at its start. False
  // is kept for a layout that is recognised but does not hold together.
  EXPECT_TRUE(FindBootromMetrics(plain.data(), plain.size(), &offset));
  EXPECT_EQ(offset, 0u);
  Record none(4096);
  EXPECT_TRUE(FindBootromMetrics(none.data(), none.size(), &offset));
  EXPECT_EQ(offset, 0u);
}

TEST(BootromImages, SwapHelpers) {
  Record s(264);
  s.U32(260, 0xB1000000);
  EXPECT_TRUE(IsSwappedBootromImage(s.data(), 264, false));
  // The word at 260 ends at byte 264, so with 263 it can't be read and the answer is no.
  EXPECT_FALSE(IsSwappedBootromImage(s.data(), 263, false));
  s.U32(260, 0x00B10000);  // 0xB1000000 with the bytes of each half exchanged
  EXPECT_TRUE(IsSwappedBootromImage(s.data(), 264, true));
  Record p(8);
  p.U32(4, 0xE91972B1);
  EXPECT_TRUE(IsPlainBootromImage(p.data(), 8, false));
  EXPECT_FALSE(IsPlainBootromImage(p.data(), 7, false));
  // The mark 0xE91972B1 with the two bytes of each half exchanged: E919 becomes 19E9, and 72B1
  // becomes B172.
  p.U32(4, 0x19E9B172);
  EXPECT_TRUE(IsPlainBootromImage(p.data(), 8, true));

  Bytes image(2056);
  // Since 7 is odd, i * 7 repeats only after 256 bytes, so a byte moved to a wrong place nearby
  // shows up.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  Bytes work = image;
  // 2055 bytes are not a whole number of words. The refusal comes before any change, as the
  // comparison below confirms.
  EXPECT_FALSE(UnswapBootromImage(work.data(), 2055, 2053));
  EXPECT_EQ(work, image);
  EXPECT_FALSE(UnswapBootromImage(work.data(), 2056, 2044));
  // Two exchanges are undone. In the first 2048 bytes neighbouring bytes trade places, so 0 takes
  // 1 and 2047 takes 2046. From 2048 on the halves of each word trade places with their bytes in
  // order, so 2048 takes 2050 and 2055 takes 2053. The last word is handled whole although 2053
  // falls inside it.
  ASSERT_TRUE(UnswapBootromImage(work.data(), 2056, 2053));
  EXPECT_EQ(work[0], image[1]);
  EXPECT_EQ(work[2047], image[2046]);
  EXPECT_EQ(work[2048], image[2050]);
  EXPECT_EQ(work[2049], image[2051]);
  EXPECT_EQ(work[2055], image[2053]);
}

}  // namespace
