/*
 * Plants module chains in a simulated device's flash and checks the list that ConfigurationReader
 * makes of them. Connect comes first, because it starts the link and fills the geometry that Read
 * hands to the reader. A test then plants a chain and calls Read, which leaves its result in list_
 * and marker_ and its error in notifier_. For damaged chains the journal of the link also shows
 * which addresses were asked for, so a read outside the permitted ranges fails the test.
 */
#include "serial_programmer/chain/ConfigurationReader.h"

#include <gtest/gtest.h>

#include <functional>

#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/flash/AllocationTable.h"
#include "serial_programmer/support/ChainBuilder.h"
#include "serial_programmer/support/LinkTestSupport.h"

namespace {

using flintmark::ModuleNode;
using flintmark_test::ChainBuilder;
using flintmark_test::ChainModule;

// 0x8892 with the default division: flash from 0x3F00000, five file
// sectors, the OS/apps area the ten sectors below the fixed use.
constexpr uint32_t kFlashBase = 0x3F00000;
// Five file sectors above the flash base: 0x3F00000 + 5 * 0x10000.
constexpr uint32_t kAreaStart = 0x3F50000;
constexpr uint32_t kAreaEnd = 0x3FF0000;

ChainModule Os(uint32_t size = 0x10000) {
  ChainModule m;
  m.name = "OS.EXE";
  m.size = size;
  m.osRamStart = 0x1000;
  m.osRamSize = 0x8000;
  // Each word holds two 16-bit parts: 0x00020000 and 0x000D001F together are version 2.0.13.31.
  m.versionHigh = 0x00020000;
  m.versionLow = 0x000D001F;
  m.exports = {"QorCatastrophicAPIFailure", "Open"};
  return m;
}

ChainModule Dll(const std::string& name, uint32_t size = 0x800) {
  ChainModule m;
  m.name = name;
  m.size = size;
  m.exports = {"Run"};
  // Open is among the exports of Os, so the import can be matched when both are planted.
  m.imports = {{"OS.EXE", {"Open"}}};
  return m;
}

class ConfigurationReaderTest : public flintmark_test::SimulatedLinkTest {
 protected:
  void Connect() {
    ServeSynchronised();
    flintmark::AllocationTable table(*link_, geometry_);
    // Fills geometry_ through the reference, so the division stays known after the local table is
    // gone.
    table.ReadTable(0x8892);
    ASSERT_EQ(geometry_.SectorAddress(geometry_.FileSectors() + geometry_.UnusedSectors()), kAreaStart);
  }
  bool Read() {
    // Drops the traffic of connecting, erasing and planting, so that Reads reports this run alone;
    // the error of an earlier run goes too.
    fixture_->ClearJournal();
    notifier_.ClearError();
    flintmark::ConfigurationReader reader(*link_, geometry_, notifier_);
    return reader.Read(list_, &marker_);
  }
  void Plant(const ChainBuilder& chain) { ASSERT_TRUE(chain.Plant(*fixture_)); }
  // Every address the host asked to read, with its length.
  std::vector<std::pair<uint32_t, uint32_t>> Reads() {
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    const auto units = HostUnits();
    // A read is the unit 1, 'R', 4 followed by a unit of six bytes: a four-byte address and a
    // two-byte length, low byte first. For example 00 60 FF 03 04 00 asks for 4 bytes at
    // 0x3FF6000.
    for (size_t i = 0; i + 1 < units.size(); ++i)
      if (units[i] == flintmark_test::Bytes({1, 'R', 4}) && units[i + 1].size() == 6) {
        const auto& u = units[i + 1];
        reads.emplace_back(u[0] | u[1] << 8 | u[2] << 16 | uint32_t{u[3]} << 24, u[4] | u[5] << 8);
      }
    return reads;
  }
  std::vector<std::vector<std::string>> GroupNames() const {
    std::vector<std::vector<std::string>> groups;
    for (const flintmark::ModuleGroup& g : list_.Groups()) {
      groups.emplace_back();
      // A group with a sector address begins with "sector" and that address in decimal; the others
      // hold just module names.
      if (g.sectorAddress) groups.back().push_back("sector " + std::to_string(g.sectorAddress));
      for (const auto& n : g.modules) groups.back().push_back(n->name);
    }
    return groups;
  }

  flintmark::FlashGeometry geometry_;
  flintmark::SessionNotifier notifier_;
  flintmark::ModuleList list_;
  uint32_t marker_ = 0;
};

TEST_F(ConfigurationReaderTest, ErasedAreaIsAnEmptyDevice) {
  Connect();
  ASSERT_TRUE(Read());
  EXPECT_TRUE(list_.Empty());
  EXPECT_EQ(marker_, 0xFFFFFFFEu);  // a new device's
  EXPECT_EQ(notifier_.Error().Id(), 0u);
}

TEST_F(ConfigurationReaderTest, GroupsFollowTheChainsAndFreeSectors) {
  Connect();
  ChainBuilder chain(kAreaEnd, kFlashBase);
  chain.Group({Os()}).Group({Dll("B.DLL"), Dll("C.DLL", 0x1000)}).EmptySector().Group({Dll("D.DLL")});
  Plant(chain);
  ASSERT_TRUE(Read()) << std::hex << notifier_.Error().Id();
  // Groups are laid out downwards from 0x3FF0000: the OS fills the sector at 0x3FE0000, B and C
  // share the one at 0x3FD0000, and the empty one follows at 0x3FC0000.
  const uint32_t emptySector = 0x3FD0000 - 0x10000;
  EXPECT_EQ(GroupNames(), (std::vector<std::vector<std::string>>{
                              {"OS.EXE"}, {"B.DLL", "C.DLL"}, {"sector " + std::to_string(emptySector)}, {"D.DLL"}}));
  std::vector<ModuleNode*> nodes = list_.Nodes();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0]->deviceBytes, 0x10000u);
  EXPECT_EQ(nodes[0]->fixedRam, 0x8000u);
  EXPECT_EQ(nodes[0]->versionHigh, 0x00020000u);
  EXPECT_EQ(nodes[1]->deviceBytes, 0x800u);
  EXPECT_EQ(nodes[2]->deviceBytes, 0x1000u);
  // B takes the 0x800 bytes below 0x3FE0000 and C the 0x1000 below that, hence 0x1800.
  EXPECT_EQ(nodes[2]->installed->Base(), 0x3FE0000u - 0x1800);
  EXPECT_EQ(nodes[1]->thunkBytes, 8u);
  // The import tables start right after the four-byte marker at 0x3FF6000; B's single import takes
  // 8 bytes, so C's table begins at 0x3FF600C.
  EXPECT_EQ(nodes[1]->installed->ImportTableAddress(), 0x3FF6004u);
  EXPECT_EQ(nodes[2]->installed->ImportTableAddress(), 0x3FF600Cu);
  for (ModuleNode* n : nodes) {
    EXPECT_TRUE(n->onDevice);
    EXPECT_FALSE(n->removed);
    EXPECT_TRUE(n->installed->Relocatable());
  }
  EXPECT_FALSE(list_.Groups().begin()->empty);
  EXPECT_TRUE(std::next(list_.Groups().begin(), 2)->empty);
}

TEST_F(ConfigurationReaderTest, VersionsComeFromTheRecordOrTheCrc) {
  Connect();
  // A 36-byte record supplies both version words and a 20-byte one just the low word, with high 0.
  // If the low word is 0xFFFFFFFF or there is no record, the CRC stands in as the low word and
  // high becomes 0xFFFFFFFF.
  struct Case {
    int recordLength;
    uint32_t low;
    uint32_t expectLow, expectHigh;
  } cases[] = {
      {36, 7, 7, 0x00010000},
      {20, 7, 7, 0},
      {20, 0xFFFFFFFF, 0x5EEDC0DE, 0xFFFFFFFF},
      {0, 7, 0x5EEDC0DE, 0xFFFFFFFF},
  };
  ChainBuilder chain(kAreaEnd, kFlashBase);
  std::vector<ChainModule> group;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ChainModule m = Dll("M" + std::to_string(i) + ".DLL");
    m.recordLength = cases[i].recordLength;
    m.versionLow = cases[i].low;
    group.push_back(m);
  }
  // A removed module still gets its node, marked as removed, after the four cases.
  ChainModule removed = Dll("GONE.DLL");
  removed.removed = true;
  group.push_back(removed);
  Plant(chain.Group(group));
  ASSERT_TRUE(Read()) << std::hex << notifier_.Error().Id();
  std::vector<ModuleNode*> nodes = list_.Nodes();
  ASSERT_EQ(nodes.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes[i]->versionLow, cases[i].expectLow);
    EXPECT_EQ(nodes[i]->versionHigh, cases[i].expectHigh);
    EXPECT_FALSE(nodes[i]->removed);
  }
  EXPECT_TRUE(nodes.back()->removed);
  EXPECT_EQ(nodes.back()->name, "GONE.DLL");
}

TEST_F(ConfigurationReaderTest, AnOsWhoseSizeIsNotWholeSectorsNeedsANewerProgrammer) {
  Connect();
  // 0x18000 is one and a half sectors. The error carries the OS version as its four arguments,
  // here 2, 0, 13 and 31.
  Plant(ChainBuilder(kAreaEnd, kFlashBase).Group({Os(0x18000)}));
  EXPECT_FALSE(Read());
  const flintmark::FlintmarkMessage& error = notifier_.Error();
  EXPECT_EQ(error.Id(), 0xc0000048u);
  ASSERT_EQ(error.ArgumentCount(), 4u);
  EXPECT_EQ(std::vector<uint32_t>({error.NumberAt(0), error.NumberAt(1), error.NumberAt(2), error.NumberAt(3)}),
            (std::vector<uint32_t>{2, 0, 13, 31}));
}

TEST_F(ConfigurationReaderTest, ABrokenChainIsUnreadableAndNoReadLeavesTheArea) {
  Connect();
  // Each case spoils one field of the middle module, which has 0x800 bytes ending at 0x3FE0000.
  // Its 72-byte trailer therefore starts at 0x3FE0000 - 72, the address the second case links back
  // to; an export size of 0x900 runs past the module's end.
  struct Case {
    const char* what;
    std::function<void(ChainModule&)> damage;
  } cases[] = {
      {"next link pointing up", [](ChainModule& m) { m.next = kAreaEnd - 72; }},
      {"next link to its own trailer", [](ChainModule& m) { m.next = 0x3FE0000 - 0x800 - 72 + 0x800; }},
      {"next link below the area", [](ChainModule& m) { m.next = kAreaStart - 0x100; }},
      {"base above its trailer", [](ChainModule& m) { m.base = 0x3FE0000 - 8; }},
      {"base below the area", [](ChainModule& m) { m.base = kAreaStart - 0x10000; }},
      {"import region of 16 MiB", [](ChainModule& m) { m.importRegionSize = 16u << 20; }},
      {"export directory past the module", [](ChainModule& m) { m.exportSize = 0x900; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from erased flash each time.
    for (uint32_t sector = kAreaStart; sector < kAreaEnd; sector += 0x10000) ASSERT_TRUE(link_->EraseSector(sector, nullptr));
    ChainModule damaged = Dll("BAD.DLL");
    c.damage(damaged);
    // The damaged module sits between two sound ones, so the reader gets to it through a good OS.
    Plant(ChainBuilder(kAreaEnd, kFlashBase).Group({Os(), damaged, Dll("LOW.DLL")}));
    EXPECT_FALSE(Read());
    EXPECT_EQ(notifier_.Error().Id(), 0xc000002bu);
    // Besides the area itself, two ranges are permitted: the marker word at 0x3FF6000 and the
    // 16380 thunk bytes from 0x3FF6004 up to 0x3FFA000. Checking the end of each read as well
    // catches one that starts inside and runs out.
    for (const auto& [address, length] : Reads()) {
      const bool marker = address == 0x3FF6000 && length == 4;
      const bool thunks = address >= 0x3FF6004 && address + length <= 0x3FFA000;
      EXPECT_TRUE(marker || thunks || (address >= kAreaStart && address + length <= kAreaEnd))
          << std::hex << address << " " << length;
    }
  }
}

}  // namespace
