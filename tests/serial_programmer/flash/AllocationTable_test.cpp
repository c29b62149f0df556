/*
 * Plants 48-byte allocation entries in simulated flash, lets the table code read, judge and
 * rewrite them, and checks the resulting division, the message identifiers and the flash journal.
 * The table and the tests share one geometry object: reading the table or allocating anew changes
 * it, and the tests look there for the outcome. Setting up connects the link but does not read the
 * table, so each test that allocates reads it first.
 */
#include "serial_programmer/flash/AllocationTable.h"

#include <gtest/gtest.h>

#include <functional>

#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/support/LinkTestSupport.h"

namespace {

using flintmark::AllocationEntry;
using flintmark_test::Bytes;
using flintmark_test::SimulatedLinkTest;
namespace msg = flintmark::allocation_messages;

class AllocationTableTest : public SimulatedLinkTest {
 protected:
  void SetUp() override {
    ServeSynchronised();
    table_ = std::make_unique<flintmark::AllocationTable>(*link_, geometry_);
  }
  // Gives a valid, committed entry: six file sectors, one unused and eight OS sectors. With recrc
  // the change is made before encoding, so the CRC matches it and only the changed field can be at
  // fault. Without recrc the changed bytes are combined with the CRC of the unchanged entry, in
  // bytes 40 to 43.
  std::vector<uint8_t> Entry(const std::function<void(AllocationEntry&)>& change = nullptr, bool recrc = true) {
    AllocationEntry e;
    e.magic = flintmark::kAllocationMagic;
    e.fileStart = 0x3F00000;
    e.fileEnd = 0x3F60000;
    e.osStart = 0x3F70000;
    e.osEnd = 0x3FF0000;
    e.status = 2;
    std::vector<uint8_t> bytes(48);
    if (change && recrc) change(e);
    flintmark::EncodeAllocationEntry(e, bytes.data());
    if (change && !recrc) {
      change(e);
      std::vector<uint8_t> again(48);
      flintmark::EncodeAllocationEntry(e, again.data());
      std::copy(again.begin(), again.begin() + 40, bytes.begin());  // the old CRC stays
      std::copy(again.begin() + 44, again.end(), bytes.begin() + 44);
    }
    return bytes;
  }
  // Entry n lies at the table address plus 48 * n, so entry 3 is at 0x3FF40A0. Fewer than 48 bytes
  // may be given to spoil just the start of an entry. A failed assertion here ends this helper,
  // not the calling test.
  void Plant(int index, const std::vector<uint8_t>& entry) {
    ASSERT_TRUE(fixture_->WriteMemory(flintmark::kAllocationTableAddress + index * 48, entry));
  }
  size_t FlashChanges() { return fixture_->FlashJournal().size(); }
  // Searches the whole journal for an erase that starts exactly at this address, so an erase from
  // an earlier step of the test counts as well.
  bool Erased(uint32_t address) {
    for (const auto& e : fixture_->FlashJournal())
      if (e.erased && e.address == address) return true;
    return false;
  }
  // Returns 0 on success and checks that the result and the message agree. The argument is stored
  // only if the message has exactly one; otherwise the caller's value stays.
  uint32_t Allocate(int f, int a, int k1, int k4, int t, bool modules = false, uint32_t* argument = nullptr) {
    flintmark::FlintmarkMessage error;
    bool ok = table_->Allocate(f, a, k1, k4, t, modules, &error);
    EXPECT_EQ(ok, error.Empty());
    if (argument && error.ArgumentCount() == 1) *argument = static_cast<uint32_t>(error.Arguments()[0]);
    return error.Id();
  }

  flintmark::FlashGeometry geometry_;
  std::unique_ptr<flintmark::AllocationTable> table_;
};

TEST_F(AllocationTableTest, HighestValidEntryGivesTheDivision) {
  table_->ReadTable(0x8892);
  EXPECT_EQ(table_->ValidIndex(), 0);
  // Entry 0 remains valid, but entry 3 wins, and slots 1 and 2 without a valid entry do not end
  // the search.
  Plant(3, Entry([](AllocationEntry& e) { e.thunkBlocks = 2; }));
  table_->ReadTable(0x8892);
  EXPECT_EQ(table_->ValidIndex(), 3);
  EXPECT_EQ(geometry_.FileSectors(), 6);
  EXPECT_EQ(geometry_.UnusedSectors(), 1);
  EXPECT_EQ(geometry_.OsSectors(), 8);
  EXPECT_EQ(geometry_.ThunkBlocks(), 2);
}

TEST_F(AllocationTableTest, NoValidEntryOrNoTableGivesTheDefaults) {
  Plant(0, Bytes({0x00}));  // entry 0's magic spoilt
  // A division unlike the default of 5 and 10 sectors, so the checks show that ReadTable put the
  // defaults back.
  geometry_.SetLayout(0x8892, 7, 1, 7, 0, 0, 0);
  table_->ReadTable(0x8892);
  EXPECT_EQ(table_->ValidIndex(), -1);
  EXPECT_EQ(geometry_.FileSectors(), 5);
  EXPECT_EQ(geometry_.OsSectors(), 10);

  fixture_->AddFault(devsim::kFaultSerialBootRefuse, {0x52});
  // This entry is valid, so the index of -1 below cannot come from a table without entries.
  Plant(5, Entry());
  geometry_.SetLayout(0x8892, 7, 1, 7, 0, 0, 0);
  table_->ReadTable(0);
  EXPECT_EQ(table_->ValidIndex(), -1);
  EXPECT_EQ(geometry_.FileSectors(), 5);
}

TEST_F(AllocationTableTest, UncommittedEntryIsAbandonedOnTheDevice) {
  Plant(2, Entry([](AllocationEntry& e) { e.status = 0xFFFFFFFF; }));
  table_->ReadTable(0x8892);
  EXPECT_EQ(table_->ValidIndex(), 0);
  // Reading the table also writes to the device: the status word of entry 2, at 0x3FF409C, goes
  // from 0xFFFFFFFF to 1, which marks it abandoned.
  EXPECT_EQ(fixture_->ReadMemory(0x3FF403C + 2 * 48, 4), Bytes({1, 0, 0, 0}));
}

TEST_F(AllocationTableTest, EachFlawMakesAnEntryInvalid) {
  struct Case {
    const char* what;
    std::function<void(AllocationEntry&)> change;
    bool recrc = true;
  };
  const Case cases[] = {
      {"crc", [](AllocationEntry& e) { e.blocks1K = 1; }, false},
      {"magic", [](AllocationEntry& e) { e.magic = 0xF50AA05E; }},
      {"word 4", [](AllocationEntry& e) { e.zero = 1; }},
      {"alignment", [](AllocationEntry& e) { e.osStart += 2; }},
      {"file end above os start", [](AllocationEntry& e) { e.fileEnd = 0x3F80000; }},
      {"os end at the top", [](AllocationEntry& e) { e.osEnd = 0x4000000; }},
      {"file start below the base", [](AllocationEntry& e) { e.fileStart = 0x3E00000; }},
      {"os end in the fixed use", [](AllocationEntry& e) { e.osEnd = 0x3FF2000; }},
      {"abandoned", [](AllocationEntry& e) { e.status = 1; }},
  };
  // Each entry goes into the next higher slot: 1 for the low start, 2 to 10 for the cases, 11 for
  // the status fault and 12 for the good one. As the highest valid entry wins, a flawed one that
  // was accepted would show up in place of index 0.
  int index = 1;
  // Low, on a 16 MB flash whose base is 0x3000000: still below 0x3800000.
  Plant(index, Entry([](AllocationEntry& e) { e.fileStart = 0x37F0000; }));
  // The file start 0x37F0000 is above this flash's base, so a check against the base alone would
  // accept it.
  table_->ReadTable(0x0100);
  EXPECT_EQ(geometry_.Base(), 0x3000000u);
  EXPECT_EQ(table_->ValidIndex(), 0);
  ++index;
  for (const Case& c : cases) {
    Plant(index, Entry(c.change, c.recrc));
    table_->ReadTable(0x8892);
    EXPECT_EQ(table_->ValidIndex(), 0) << c.what;
    ++index;
  }
  // A committed status that does not stay committed when rewritten.
  fixture_->AddFault(devsim::kFaultSerialBootProgramZero, {0x3FF403C + index * 48});
  Plant(index, Entry());
  table_->ReadTable(0x8892);
  EXPECT_EQ(table_->ValidIndex(), 0);
  ++index;
  Plant(index, Entry());
  table_->ReadTable(0x8892);
  EXPECT_EQ(table_->ValidIndex(), index) << "the same entry unspoilt is valid";
}

TEST_F(AllocationTableTest, RequestsRefusedBeforeAnythingIsWritten) {
  table_->ReadTable(0x8892);
  const size_t before = FlashChanges();
  // Six file and ten OS sectors make sixteen, one more than the fifteen between 0x3F00000 and
  // 0x3FF0000.
  struct Case {
    int f, a, k1, k4, t;
    bool modules;
    uint32_t id;
  } cases[] = {
      {1, 0, -1, -1, -1, false, msg::kFileAreaTooSmall}, {0, 1, -1, -1, -1, false, msg::kOsAreaTooSmall},
      {6, 10, -1, -1, -1, false, msg::kTooLarge},        {0, 0, 128, -1, -1, false, msg::kReservedRamRange},
      {0, 0, -1, 128, -1, false, msg::kReservedRamRange}, {0, 0, -1, -1, 1, true, msg::kThunkUnchanged},
  };
  for (const Case& c : cases) EXPECT_EQ(Allocate(c.f, c.a, c.k1, c.k4, c.t, c.modules), c.id) << c.f << c.a;
  uint32_t kb = 0;
  EXPECT_EQ(Allocate(0, 0, -1, -1, 4, false, &kb), msg::kTooManyThunkBlocks);
  EXPECT_EQ(kb, 256u);

  // This is the fifth file sector. Going down to four would drop it from the file area, so it must
  // be blank.
  ASSERT_TRUE(fixture_->WriteMemory(0x3F40000, Bytes({0})));
  EXPECT_EQ(Allocate(4, 10, -1, -1, -1), msg::kFileSectorNotBlank);
  // This is the first OS sector. A file area of six would take it over, which is refused while it
  // holds data.
  ASSERT_TRUE(fixture_->WriteMemory(0x3F50000, Bytes({0})));
  EXPECT_EQ(Allocate(6, 9, -1, -1, -1), msg::kOsSectorNotBlank);
  EXPECT_EQ(FlashChanges(), before + 2) << "only the two planted bytes";
}

TEST_F(AllocationTableTest, ShrunkFileAreaKeepsABlankSector) {
  table_->ReadTable(0x8892);
  // Each of the four sectors that would remain gets one programmed byte. The fifth stays blank, so
  // giving it up is allowed and the refusal comes from the lack of a blank sector among those
  // kept.
  for (uint32_t a = 0x3F00000; a < 0x3F40000; a += 0x10000) ASSERT_TRUE(fixture_->WriteMemory(a, Bytes({0})));
  EXPECT_EQ(Allocate(4, 10, -1, -1, -1), msg::kNoBlankFileSector);
}

TEST_F(AllocationTableTest, TableSectorThatWillNotEraseIsReadAgain) {
  table_->ReadTable(0x8892);
  fixture_->AddFault(devsim::kFaultSerialBootEraseFail, {0x3FF4000});
  // The old table survives the failed erase, so reading it again restores entry 0 and the five
  // file sectors.
  EXPECT_EQ(Allocate(4, 10, -1, -1, -1), msg::kTableNotErased);
  EXPECT_EQ(table_->ValidIndex(), 0);
  EXPECT_EQ(geometry_.FileSectors(), 5);
}

TEST_F(AllocationTableTest, EntryThatDoesNotReadBackFailsTheCommit) {
  table_->ReadTable(0x8892);
  fixture_->AddFault(devsim::kFaultSerialBootProgramZero, {0x3FF4010});
  // The fault hits the first word of entry 0. By then the sector has been erased, so no older
  // entry is left to fall back on and the index becomes -1.
  EXPECT_EQ(Allocate(4, 10, -1, -1, -1), msg::kCommitFailed);
  EXPECT_EQ(table_->ValidIndex(), -1);
}

TEST_F(AllocationTableTest, NewDivisionIsWrittenFoundAgainAndJoinedSectorsErased) {
  table_->ReadTable(0x8892);
  EXPECT_EQ(Allocate(4, 10, -1, -1, -1), 0u);
  EXPECT_TRUE(Erased(0x3FF4000));
  // Words are stored lowest byte first: magic, zero, file start and end, OS start and end, then
  // zeros, the CRC at byte 40 and the status 2 at byte 44. The OS area still starts at 0x3F50000,
  // which leaves the sector at 0x3F40000 unused.
  const std::vector<uint8_t> expected =
      Bytes({0x5F, 0xA0, 0x0A, 0xF5, 0, 0, 0, 0, 0x00, 0x00, 0xF0, 0x03, 0x00, 0x00, 0xF4, 0x03,
             0x00, 0x00, 0xF5, 0x03, 0x00, 0x00, 0xFF, 0x03, 0,    0,    0,    0,    0,    0,    0,    0,
             0,    0,    0,    0,    0,    0,    0,    0,    0x07, 0x7F, 0x3D, 0x1C, 2,    0,    0,    0});
  EXPECT_EQ(fixture_->ReadMemory(0x3FF4010, 48), expected);
  EXPECT_EQ(fixture_->ReadMemory(0x3FF4040, 16), std::vector<uint8_t>(16, 0xFF)) << "the rest is erased";
  EXPECT_EQ(geometry_.FileSectors(), 4);
  EXPECT_EQ(geometry_.UnusedSectors(), 1);
  EXPECT_EQ(geometry_.OsSectors(), 10);
  // A fresh geometry and table prove that the division comes from flash and not from what the
  // first object remembers.
  flintmark::FlashGeometry again;
  flintmark::AllocationTable reread(*link_, again);
  reread.ReadTable(0x8892);
  EXPECT_EQ(reread.ValidIndex(), 0);
  EXPECT_EQ(again.FileSectors(), 4);
  EXPECT_EQ(again.UnusedSectors(), 1);

  // An unused sector may hold data: when it joins the file area it is erased, where an OS sector
  // in the same state would be refused.
  ASSERT_TRUE(fixture_->WriteMemory(0x3F40000, Bytes({0x12})));
  EXPECT_EQ(Allocate(5, 10, -1, -1, -1), 0u);
  EXPECT_TRUE(Erased(0x3F40000)) << "the sector joined the file area";
  EXPECT_EQ(fixture_->ReadMemory(0x3F40000, 1), Bytes({0xFF}));
}

}  // namespace
