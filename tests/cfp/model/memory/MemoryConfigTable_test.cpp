/*
 * Checks how MemoryConfigTable loads, walks and prints a binary table of typed entries. Load takes
 * the bytes it is given or, when they lack the magic, a default picked by hardware ID; the
 * expected defaults and the hand-built tables come from the test helpers. The entry functions and
 * Dump work on what the last Load left behind, so a refused load has to leave no data and no
 * entries. Dump writes to a RecordingNotifier, whose collected text is compared with the expected
 * lines.
 */
#include "cfp/model/memory/MemoryConfigTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cfp/model/ResultCodes.h"
#include "cfp/support/ByteBuilders.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using QOR_CFP::MemoryConfigTable;
using namespace cfp_test;

// Works on a refused table too: GetData is then null with length 0, so both ends of the range are
// equal and the result is empty.
Bytes Copy(const MemoryConfigTable& t) { return Bytes(t.GetData(), t.GetData() + t.GetLength()); }

TEST(MemoryConfigTable, DefaultsByHardwareId) {
  struct Case {
    uint32_t hardwareId;
    int result;
    Bytes expected;
  };
  const Case cases[] = {
      {0x00000105, 0, Default8MBTable()}, {0x00000405, 0, Default8MBTable()},
      {0x00000504, 0, Default8MBTable()}, {0x00000304, 0, Default4MBTable()},
      {0x00000104, 8, {}},                {0x00000205, 8, {}},
  };
  for (const auto& c : cases) {
    MemoryConfigTable t;
    // With null data only the hardware ID decides. An ID without a default gives 8, and the table
    // must then behave as empty.
    EXPECT_EQ(t.Load(nullptr, 0, c.hardwareId), c.result) << std::hex << c.hardwareId;
    EXPECT_EQ(Copy(t), c.expected) << std::hex << c.hardwareId;
    EXPECT_EQ(t.IsValid(), c.result == 0);
    if (c.result != 0) {
      EXPECT_EQ(t.FindEntry(QOR_CFP::kAnyMCTEntry), nullptr);
      EXPECT_EQ(t.CountEntries(QOR_CFP::MCT_FLASH_CHIP), 0);
      continue;
    }
    EXPECT_EQ(t.GetLength(), 84u);
    EXPECT_EQ(t.GetVersion(), 0x00010000u);
  }
  // The stored CRCs are zlib's CRC of the 72 bytes before them.
  const Bytes big = Default8MBTable(), small = Default4MBTable();
  // Bytes 72 to 83 stay outside the sum: the CRC entry starts at 72, its value is at 76, and four
  // bytes follow it.
  EXPECT_EQ(ZlibCrc32(big.data(), 72), 0xD00BFA97u);
  EXPECT_EQ(ZlibCrc32(small.data(), 72), 0x4DA3FC56u);
  // Data without the magic fall back to the default too.
  const uint8_t junk[16] = {1, 2, 3};
  MemoryConfigTable t(junk, sizeof junk, 0x00000304);
  EXPECT_EQ(Copy(t), Default4MBTable());
}

TEST(MemoryConfigTable, EntriesInOrder) {
  MemoryConfigTable t(nullptr, 0, 0x00000105);
  t.Load(nullptr, 0, 0x00000105);
  const uint8_t* e = t.FindEntry(QOR_CFP::kAnyMCTEntry);
  std::vector<int> types;
  // Passing the previous entry resumes the search behind it, and null ends the walk. The CRC
  // entry, type 9, is visited like the others, which is why the count below is 6.
  for (; e; e = t.FindEntry(QOR_CFP::kAnyMCTEntry, e)) types.push_back(e[0]);
  EXPECT_EQ(types, (std::vector<int>{3, 10, 8, 2, 5, 9}));
  const uint8_t* chip = t.FindEntry(QOR_CFP::MCT_FLASH_CHIP);
  ASSERT_NE(chip, nullptr);
  // Offset 8 counts from the entry's first byte: a four-byte head, the first address at 4, the
  // last address at 8.
  EXPECT_EQ(MemoryConfigTable::EntryWord(chip, 8), 0x017FFFFFu);
  EXPECT_EQ(t.FindEntry(QOR_CFP::MCT_FLASH_CHIP, chip), nullptr);
  EXPECT_EQ(t.CountEntries(QOR_CFP::kAnyMCTEntry), 6);
  const uint8_t outside[4] = {};
  // A resume pointer that does not lie in the table finds nothing instead of being followed.
  EXPECT_EQ(t.FindEntry(QOR_CFP::kAnyMCTEntry, outside), nullptr);
}

TEST(MemoryConfigTable, LoadRefusals) {
  MemoryConfigTable t;
  const Bytes good = MctBuilder().FlashChip(0, 0, 0x01000000, 0x017FFFFF).Build();
  // This load must succeed first, so that the refusal after it shows the old table being dropped
  // and not merely a table that was never filled.
  ASSERT_EQ(t.Load(good.data(), static_cast<uint32_t>(good.size()), 0), 0);

  const Bytes major2 = MctBuilder(0x00020000).FlashChip(0, 0, 0x01000000, 0x017FFFFF).Build();
  // Hardware ID 0x105 has a default, so a refusal here and in the loop below also proves that data
  // carrying the magic never falls back to it.
  EXPECT_EQ(t.Load(major2.data(), static_cast<uint32_t>(major2.size()), 0x105), QOR_CFP::kUnsupportedLayout);
  EXPECT_FALSE(t.IsValid());
  EXPECT_EQ(t.GetData(), nullptr);

  // The CRC entry that Build adds comes after the end mark here, where it no longer counts.
  const Bytes afterEnd = MctBuilder().FlashChip(0, 0, 1, 2).End().Build();
  // The second byte of an entry is its length. With 0 a walk would never move on, so the table is
  // refused.
  const Bytes zeroLength = MctBuilder().Raw({7, 0, 0, 0}).Build();
  Bytes flipped = good;
  // The CRC word takes the eighth to fifth bytes from the end, so this hits its third byte.
  flipped[good.size() - 6] ^= 0x01;  // one bit of the CRC word
  const Bytes noCrc = MctBuilder().FlashChip(0, 0, 1, 2).Build(false, true);
  const Bytes shortEntry = MctBuilder().Raw({3, 8, 0, 0, 0, 0, 0, 1}).Build();  // a chip entry needs 12
  const Bytes pastTable = MctBuilder().Raw({3, 200, 0, 0}).Build();
  const uint8_t tiny[8] = {0x4A, 0x56, 0xBE, 0x92, 0, 0, 1, 0};
  for (const Bytes& bad : {afterEnd, zeroLength, flipped, noCrc, shortEntry, pastTable, Bytes(tiny, tiny + 8),
                           Bytes(tiny, tiny + 4)}) {
    EXPECT_EQ(t.Load(bad.data(), static_cast<uint32_t>(bad.size()), 0x105), QOR_CFP::kRegionNotFound);
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.CountEntries(QOR_CFP::MCT_FLASH_CHIP), 0);
  }
  // Every truncation of a valid table either still holds the CRC entry or
  // is refused; nothing past the given length is read (AddressSanitizer).
  for (size_t n = 0; n < good.size(); ++n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    std::memcpy(exact.get(), good.data(), n);
    // ID 0x104 has no default, so falling back gives 8 and can't be mistaken for a table that
    // loaded.
    const int result = t.Load(exact.get(), static_cast<uint32_t>(n), 0x104);
    // Below 4 bytes the magic is incomplete and the default is sought, giving 8. From 4 bytes on
    // the table is recognised but its CRC entry is cut off, giving 43. The last four bytes follow
    // the CRC entry, so losing them does no harm.
    EXPECT_EQ(result, n >= good.size() - 4 ? 0 : (n < 4 ? 8 : 43)) << n;
  }
}

TEST(MemoryConfigTable, ErasedEntriesMatchAnyType) {
  const Bytes table = MctBuilder().Raw({0, 4, 0, 0}).FlashChip(0, 0, 1, 2).Build();
  MemoryConfigTable t(table.data(), static_cast<uint32_t>(table.size()));
  ASSERT_TRUE(t.IsValid());
  const uint8_t* first = t.FindEntry(QOR_CFP::kAnyMCTEntry);
  ASSERT_NE(first, nullptr);
  // The wildcard and MCT_ERASED are different values: the wildcard stops at this type 0 entry,
  // while counting MCT_ERASED gives 1 although the table also holds a chip and a CRC entry.
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(t.CountEntries(QOR_CFP::MCT_ERASED), 1);
}

TEST(MemoryConfigTable, DumpOfThe8MBDefault) {
  MemoryConfigTable t(nullptr, 0, 0);
  t.Load(nullptr, 0, 0x105);
  RecordingNotifier n;
  // Level 1 prints nothing, and a null notifier is accepted at level 2.
  t.Dump(&n, 1);
  t.Dump(nullptr, 2);
  EXPECT_EQ(n.printed, "");
  t.Dump(&n, 2);
  EXPECT_EQ(n.printed,
            "\n    Mem Config Table (ver 1.0):\n"
            "        Flash Chip:   0x01000000-0x017FFFFF Chip 0, Sub 0\n"
            "        Password:     0x017F4000\n"
            "        FS Dynamic:   0x???????\?-0x017EFFFF Virt 65536, Phys 65536\n"
            "        OS Dynamic:   0x01010000-0x????????\n"
            "        OS NV:        0x017F0000-0x017F3FFF Virt 8192, Phys 8192, Sectors 2\n"
            "        CRC:          0xD00BFA97\n"
            "\n");
  n.Clear();
  t.Dump(&n, 2, "device");
  // The title line is 42 characters long, counting both line breaks.
  EXPECT_EQ(n.printed.substr(0, 42), "\n    Mem Config Table (ver 1.0) (device):\n");
}

TEST(MemoryConfigTable, DumpLinesOfEveryKind) {
  const Bytes table = MctBuilder()
                          .Entry(1, 0, 0, {0x01000000, 0x010FFFFF})
                          .Entry(5, 0, 0, {0x2000, 0x100, 0x1FF, 0})  // virt 0: no division
                          .Entry(14, 0, 0, {0x100, 0x2FF, 0x100})
                          .HWV(0x11, 1)
                          .Entry(28, 0, 0, {10, 19})
                          .Entry(35, 40, 0, {0x08000000, 0x08FFFFFF})
                          .Entry(38, 1, 2, {2048, 0x20000})
                          .Entry(13, 0, 0, {})
                          .Build();
  MemoryConfigTable t(table.data(), static_cast<uint32_t>(table.size()));
  ASSERT_TRUE(t.IsValid());
  RecordingNotifier n;
  t.Dump(&n, 2);
  // The derived numbers count both ends of a range: 0x01000000 to 0x010FFFFF is 0x100000 bytes or
  // 1024 kB, 0x100 to 0x2FF is 512 bytes or 2 sectors of 256, and blocks 10 to 19 are 10. The NAND
  // type joins two head bytes, 2 x 256 + 1 = 513. Type 13 has no format of its own and prints as
  // unknown.
  for (const char* line : {"        OS Fixed:     0x01000000-0x010FFFFF Size 1024kB\n",
                           "        OS NV:        0x00000100-0x000001FF Virt 0, Phys 8192, Sectors 0\n",
                           "        AppStore:     0x00000100-0x000002FF Phys 256, Sectors 2\n",
                           "        HWV Entry:    0011 - 0001\n",
                           "        FS Fixed:     blocks 10-19, total = 10\n",
                           "        RAM Chip:     0x08000000-08FFFFFF, Bank Size 0\n",
                           "        NAND Config:  type 513, data 0x00000800 0x00020000\n",
                           "        Unknown Entry: 13\n"})
    EXPECT_NE(n.printed.find(line), std::string::npos) << line << n.printed;
}

}  // namespace
