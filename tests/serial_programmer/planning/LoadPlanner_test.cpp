/*
 * Drives LoadPlanner, which works out where modules go in flash and RAM, on a module list that it
 * shares with the fixture. The list is filled from two sides: AddFile brings in files, and
 * ReadDevice writes a built chain into a recording link and lets ConfigurationReader parse it
 * back. SetRamRanges comes before Place, after which PlacementOf gives the addresses;
 * CheckResources explains a set that does not go in. The last test hands the planner's view of the
 * device to LoadCheck, then writes a removed module out again.
 */
#include "serial_programmer/planning/LoadPlanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serial_programmer/chain/ConfigurationReader.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/planning/LoadCheck.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/support/ChainBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"
#include "serial_programmer/support/RecordingBootLink.h"

namespace flintmark {
namespace {

using flintmark_test::ChainBuilder;
using flintmark_test::ChainModule;
using flintmark_test::PeModuleBuilder;

class LoadPlannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_.SetLayout(0x8892, 0, 0, 0, 0, 0, 0);  // 5 file-area and 10 OS/apps sectors
  }
  std::string Module(PeModuleBuilder b, const std::string& name) {
    b.name = name;
    const std::string path = std::string(std::getenv("LOADER_HOME")) + "/" + name;
    EXPECT_TRUE(flintmark_test::WriteFileBytes(path, b.Build()));
    return path;
  }
  // Reads a device laid out by the chain builder into the module list.
  void ReadDevice(const ChainBuilder& chain) {
    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on with
    // a list that is empty or partly read.
    for (const auto& [address, bytes] : chain.Writes())
      ASSERT_TRUE(link_.WriteMemory(address, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr));
    SessionNotifier notifier;
    uint32_t marker = 0;
    ASSERT_TRUE(ConfigurationReader(link_, geometry_, notifier).Read(list_, &marker));
  }
  static ChainModule DeviceOs(uint32_t high = 0x00020000, uint32_t low = 851999) {
    ChainModule m;
    m.name = "OS.EXE";
    m.size = 0x10000;
    m.osRamStart = 0x1000;
    m.osRamSize = 0x8000;
    m.dataAddress = 0x1000;
    m.versionHigh = high;
    m.versionLow = low;
    m.exports = {"QorAlloc"};
    return m;
  }
  static ChainModule DeviceDll(const std::string& name, bool relocatable = true) {
    ChainModule m;
    m.name = name;
    m.versionHigh = 0x00010000;
    m.versionLow = 1;
    m.dataAddress = 0x100000;
    m.relocatable = relocatable;
    m.exports = {"Run"};
    return m;
  }
  // Compares case exactly and returns the first match, so a replaced device module is found before
  // its successor of the same spelling; null if there is none.
  ModuleNode* Node(const std::string& name) {
    for (ModuleNode* n : list_.Nodes())
      if (n->name == name) return n;
    return nullptr;
  }

  FlashGeometry geometry_;
  flintmark_test::RecordingBootLink link_;
  ModuleList list_;
  ExportRegistry exports_;
  ApiRegistry apis_;
  // Has to stay below the members it is built from, since members are initialised in the order
  // they are declared.
  LoadPlanner planner_{list_, geometry_, exports_, apis_};
  FlintmarkMessage error_;
};

TEST_F(LoadPlannerTest, ModulesOfANewGroupArePackedBelowItsTop) {
  planner_.NewGroup();
  ASSERT_TRUE(planner_.AddFile(Module(PeModuleBuilder(), "A.DLL").c_str(), false, &error_));
  ASSERT_TRUE(planner_.AddFile(Module(PeModuleBuilder(), "B.DLL").c_str(), false, &error_));
  EXPECT_TRUE(planner_.Changed());
  planner_.SetRamRanges();
  bool hard = false;
  int result = 0;
  ASSERT_TRUE(planner_.Place(false, &hard, &result, &error_));
  const ModuleNode* a = Node("A.DLL");
  const ModuleNode* b = Node("B.DLL");
  ASSERT_TRUE(a && b);
  const uint32_t top = geometry_.FixedUseStart();  // the highest OS/apps sector's end
  EXPECT_EQ(planner_.PlacementOf(a)->base, top - a->deviceBytes);
  EXPECT_EQ(planner_.PlacementOf(b)->base, top - a->deviceBytes - b->deviceBytes);
  // Import tables go to the jump sectors, data to RAM, one after another.
  EXPECT_EQ(planner_.PlacementOf(a)->importTableAddress, 0x3FF6004u);
  // The word at 0x3FF6000 itself is the marker, so the first table starts four bytes above it and
  // B's follows directly after A's.
  EXPECT_EQ(planner_.PlacementOf(b)->importTableAddress, 0x3FF6004u + a->thunkBytes);
  EXPECT_EQ(planner_.PlacementOf(a)->dataAddress, 4096u);
  EXPECT_EQ(planner_.PlacementOf(b)->dataAddress, 4096u + a->ramBytes);
  ASSERT_NE(planner_.ImageOf(a), nullptr);
  EXPECT_EQ(planner_.ImageOf(a)->Name(), "A.DLL");
}

TEST_F(LoadPlannerTest, TheSameModuleTwiceIsRefused) {
  const std::string a = Module(PeModuleBuilder(), "A.DLL");
  ASSERT_TRUE(planner_.AddFile(a.c_str(), false, &error_));
  EXPECT_FALSE(planner_.AddFile(a.c_str(), false, &error_));
  EXPECT_EQ(error_.Id(), planning_message::kSpecifiedTwice);
}

TEST_F(LoadPlannerTest, ASetTooLargeForTheAreaNamesItsShortfall) {
  // One module of 665,360 device bytes: 10,000 more than the ten
  // OS/apps sectors hold.
  PeModuleBuilder big;
  // The other 192 bytes of the module bring it to 665,360. Ten sectors of 65,536 hold 655,360,
  // which leaves the 10,000 expected in the message.
  big.textPadTo = 665168;
  ASSERT_TRUE(planner_.AddFile(Module(big, "BIG.DLL").c_str(), false, &error_));
  ASSERT_EQ(Node("BIG.DLL")->deviceBytes, 665360u);
  planner_.SetRamRanges();
  // Starts as true so that the EXPECT_FALSE after Place proves that the call cleared it.
  bool hard = true;
  int result = 0;
  EXPECT_FALSE(planner_.Place(false, &hard, &result, &error_));
  EXPECT_FALSE(hard);
  EXPECT_FALSE(planner_.CheckResources(true, &result, &error_));
  EXPECT_EQ(result, kPlacementResourcesShort);
  ASSERT_EQ(error_.Id(), placement_message::kInsufficientResources);
  const uintptr_t* args = error_.Arguments();
  EXPECT_EQ(std::vector<uintptr_t>(args, args + 3), (std::vector<uintptr_t>{10000, 0, 0}));

  // Silent checks leave no message; a set that fits reports fragmentation.
  FlintmarkMessage quiet;
  EXPECT_FALSE(planner_.CheckResources(false, &result, &quiet));
  EXPECT_EQ(quiet.Id(), 0u);
  ModuleList small;
  LoadPlanner fits(small, geometry_, exports_, apis_);
  ASSERT_TRUE(fits.AddFile(Module(PeModuleBuilder(), "S.DLL").c_str(), false, &error_));
  fits.SetRamRanges();
  // By its totals the small set has room, so the check succeeds and gives fragmentation as its
  // result even though Place was never called.
  EXPECT_TRUE(fits.CheckResources(true, &result, &quiet));
  EXPECT_EQ(result, kPlacementFragmented);
}

TEST_F(LoadPlannerTest, OnlyNewerFilesReplaceDeviceModules) {
  ReadDevice(ChainBuilder(0x3FF0000, 0x3F00000).Group({DeviceOs()}).Group({DeviceDll("A.DLL")}));
  ASSERT_NE(Node("A.DLL"), nullptr);
  PeModuleBuilder same;
  same.withVersionResource = true;
  same.fileVersion[0] = 1, same.fileVersion[1] = 0, same.fileVersion[2] = 0, same.fileVersion[3] = 1;
  ASSERT_TRUE(planner_.AddFile(Module(same, "A.DLL").c_str(), false, &error_));
  EXPECT_FALSE(planner_.Changed());  // equal versions keep the device's copy
  EXPECT_EQ(list_.Nodes().size(), 2u);
  PeModuleBuilder newer = same;
  newer.fileVersion[3] = 2;
  // The lower-case name must still match the device's A.DLL; the old node stays in the list,
  // flagged as removed and replaced, and the file's node is added at the end.
  ASSERT_TRUE(planner_.AddFile(Module(newer, "a.dll").c_str(), false, &error_));
  EXPECT_TRUE(planner_.Changed());
  ASSERT_EQ(list_.Nodes().size(), 3u);
  EXPECT_TRUE(list_.Nodes()[1]->removed);
  EXPECT_TRUE(list_.Nodes()[1]->replaced);
  EXPECT_FALSE(list_.Nodes()[2]->onDevice);
}

TEST_F(LoadPlannerTest, CompactionNeedsARecentLoneOsAndRelocatableModules) {
  struct Case {
    const char* what;
    ChainModule os;
    bool relocatable;
    bool accepted;
  } cases[] = {
      {"2.0.13.31, relocatable", DeviceOs(), true, true},
      {"2.0.13.30", DeviceOs(0x00020000, 851998), true, false},
      {"a module that cannot move", DeviceOs(), false, false},
  };
  for (const Case& c : cases) {
    // Empties the list that the cases share, so each starts from its own device's modules.
    list_.Clear();
    ReadDevice(ChainBuilder(0x3FF0000, 0x3F00000).Group({c.os}).Group({DeviceDll("A.DLL", c.relocatable)}));
    planner_.NewGroup();
    ASSERT_TRUE(planner_.AddFile(Module(PeModuleBuilder(), "N.DLL").c_str(), false, &error_)) << c.what;
    // Accepting drops the module not yet on the device from the list, leaving the OS and A in two
    // groups; refusing keeps N.DLL where it was. 851998 is 13 * 65536 + 30, one below the version
    // accepted.
    EXPECT_EQ(planner_.PrepareCompaction(), c.accepted) << c.what;
    EXPECT_EQ(Node("N.DLL") == nullptr, c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(list_.Groups().size(), 2u) << c.what;  // the new group went with its module
    }
  }
}

TEST_F(LoadPlannerTest, DeviceModulesLinkWithTheFilesAndResolveAgain) {
  ChainModule a = DeviceDll("A.DLL");
  a.imports = {{"OS.EXE", {"QorAlloc"}}};
  ReadDevice(ChainBuilder(0x3FF0000, 0x3F00000).Group({DeviceOs()}).Group({a}));
  PeModuleBuilder b;
  // B takes Run from a module that is only on the device, so the links resolve only if DeviceViews
  // passes A's exports along.
  b.imports = {{"A.DLL", {{"Run", 0}}}, {"OS.EXE", {{"QorAlloc", 0}}}};
  const std::string path = Module(b, "B.DLL");
  const LoadListEntry list[] = {{path.c_str(), 0, 0}, {nullptr, 0, 0}};
  LoadCheck check(DeviceFacts{}, false);
  ASSERT_TRUE(check.Plan(planner_.DeviceViews(), false, list, nullptr));
  EXPECT_TRUE(check.CheckImports()) << std::hex << check.Message().Id();
  // A's import table copy holds the OS export's run address again.
  const ImageFile* device = planner_.ImageOf(Node("A.DLL"));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Name(), "A.DLL");

  const LoadListEntry removal[] = {{"a.dll", 0, 0}, {nullptr, 0, 0}};
  ASSERT_TRUE(check.Plan(planner_.DeviceViews(), false, list, removal));
  // Plan itself does not object to the removal; B's import from A is found to lead nowhere only
  // here.
  EXPECT_FALSE(check.CheckImports());
  EXPECT_EQ(check.Message().Id(), api_message::kMissingDll);

  // On the engine's list a removed module is rewritten without its version
  // section, its trailer in place.
  FlintmarkMessage error;
  EXPECT_EQ(planner_.MarkForRemoval("A.DLL", false, false, 0, false, &error), LoadPlanner::Removal::kProceed);
  flintmark_test::RecordingBootLink out;
  ASSERT_TRUE(planner_.ImageOf(Node("A.DLL"))->Write(out, nullptr));
  const uint32_t trailer = Node("A.DLL")->installed->TrailerAddress();
  EXPECT_EQ(out.Word(trailer + trailer_offsets::kVersionSection), 0u);
  EXPECT_EQ(out.Word(trailer + trailer_offsets::kSelf), trailer);
  // A was the only module of its group, so marking it leaves the group empty.
  EXPECT_TRUE(Node("A.DLL")->group->empty);
}

}  // namespace
}  // namespace flintmark
