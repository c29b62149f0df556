/*
 * Runs the host's module group calls against a simulated Java device and checks what ends up on
 * the device, on disk, in the log and on the console. Each test makes its device, connects to it
 * by the same number, and then writes, reads or erases groups through the loader calls. Group
 * records travel as bytes, so the tests compare them raw and also after parsing. The frame journal
 * shows which commands were sent, and the fixture's log shows which records were found damaged.
 * Files for descriptors and cods live below the fixture folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MorrowkitTestSupport.h"
#include "platform/devsim/java/JavaVmState.h"
#include "programmers/morrowkit/files/MorrowkitFiles.h"
#include "programmers/morrowkit/groups/MorrowkitJad.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"
#include "programmers/support/CodForms.h"
#include "programmers/support/FileFixture.h"

namespace {

using namespace morrowkit_test;
using file_fixture::WriteFile;

// Groups come from the loader calls as raw pointers and are released with their own Destroy(), so
// tests wrap them in a Group as soon as they have one and a failing ASSERT cannot leak them.
struct Destroyer {
  void operator()(MorrowkitModuleGroup* g) const {
    if (g) g->Destroy();
  }
};
using Group = std::unique_ptr<MorrowkitModuleGroup, Destroyer>;

std::vector<uint8_t> Cod(const std::string& name) {
  cod_forms::CodForm form;
  form.names = {name};
  return cod_forms::BuildCod(form);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Host commands in the order the device saw them.
std::vector<uint8_t> HostCommands(const std::string& device) {
  std::vector<uint8_t> out;
  // Frames going to the host and command 104 are left out, so that what remains can be compared as
  // a plain sequence.
  for (const auto& r : devsim::JavaFrameJournal(device))
    if (!r.toHost && r.command != 104) out.push_back(r.command);
  return out;
}

class ModuleGroupDevice : public MorrowkitFixture {
 protected:
  // Looks the name up for its handle, then fetches the group by that handle. Failures are only
  // recorded, since ASSERT cannot be used in a function that returns a value; the caller may then
  // get an empty Group.
  Group DeviceGroup(const char* name) {
    uint16_t handle = 0;
    EXPECT_EQ(loaderGetModuleGroupHandle(name, &handle), 0) << name;
    MorrowkitModuleGroup* g = nullptr;
    EXPECT_EQ(loaderGetModuleGroup(handle, &g), 0);
    return Group(g);
  }
  std::vector<std::string> GroupLog() {
    std::vector<std::string> out;
    for (const std::string& line : Log())
      if (line.find("Module group") != std::string::npos) out.push_back(line);
    return out;
  }
  uint32_t GroupCount() {
    // There is room for 64 handles, far more than these tests put on a device.
    uint16_t handles[64];
    uint32_t count = 0;
    EXPECT_EQ(loaderGetModuleGroupHandles(handles, 64, &count), 0);
    return count;
  }
};

TEST_F(ModuleGroupDevice, WrittenGroupsReadBackByteForByte) {
  auto device = MakeJava("groups", 0x7201);
  ASSERT_EQ(loaderConnect(3, 0x7201, -1, nullptr), 0);
  MorrowkitModuleGroup* made = nullptr;
  ASSERT_EQ(loaderNewModuleGroup("Suite", 7, &made), 0);
  Group group(made);
  group->AddModule("suite");
  group->AddNameIn(1033, "The Suite");
  group->AddProperty("GroupType", "System");
  ASSERT_EQ(loaderWriteModuleGroup(group.get()), 0);
  uint32_t size = 0;
  // The pointer leads to bytes the group holds, so they are compared before the group is changed
  // again.
  const uint8_t* record = group->Finish(&size);
  uint16_t handle = 0;
  ASSERT_EQ(loaderGetModuleGroupHandle("Suite", &handle), 0);
  std::vector<uint8_t> raw;
  ASSERT_EQ(loaderGetModuleGroup(handle, &raw), 0);
  EXPECT_EQ(raw, std::vector<uint8_t>(record, record + size));
  Group back = DeviceGroup("Suite");
  EXPECT_EQ(back->GetFlags(), 7u);
  EXPECT_STREQ(back->GetNameIn(1033), "The Suite");
  EXPECT_STREQ(back->GetProperty("GroupType"), "System");
  // An intact record is read without a word in the log; the next test shows the line that a wrong
  // check value causes.
  EXPECT_TRUE(GroupLog().empty());

  // With a fault set for command 133, the same write that worked above returns 23.
  AddFault(device, devsim::kFaultJavaAnswer, {133, 113, 1});
  EXPECT_EQ(loaderWriteModuleGroup(group.get()), 23);
}

TEST_F(ModuleGroupDevice, DamagedDeviceRecordsAreLoggedAndWalkedWithinThemselves) {
  auto device = MakeJava("planted", 0x7202);
  devsim::JavaVmState state("planted");
  MorrowkitModuleGroup* made = nullptr;
  ASSERT_EQ(loaderNewModuleGroup("Bad", 1, &made), 0);
  Group group(made);
  group->AddModule("one");
  uint32_t size = 0;
  const uint8_t* finished = group->Finish(&size);
  std::vector<uint8_t> wrongCheck(finished, finished + size);
  // Bytes 4 to 7 hold the check value. Changing one of them leaves the flags at 8 and the name at
  // 12 intact, so the record still parses and only the check fails.
  wrongCheck[4] ^= 0x5A;
  uint16_t bad = state.PlantGroup(wrongCheck);
  // The last module's text runs to the record's end without a NUL.
  std::vector<uint8_t> cut = devsim::BuildGroupRecord("Cut", 0);
  // Twelve header bytes and "Cut" with its NUL make 16, so this keeps the header and name and
  // drops whatever followed them.
  cut.resize(16);
  for (uint8_t b : std::vector<uint8_t>{0, 0, 'a', 0, 0, 0, 'b', 'c'}) cut.push_back(b);
  uint16_t truncated = state.PlantGroup(cut);
  ASSERT_EQ(loaderConnect(3, 0x7202, -1, nullptr), 0);

  MorrowkitModuleGroup* got = nullptr;
  ASSERT_EQ(loaderGetModuleGroup(bad, &got), 0);
  Group used(got);
  EXPECT_STREQ(used->GetName(), "Bad");
  EXPECT_STREQ(used->GetModule(0), "one");
  // Counted before the cut record is read, so the one line can only be about "Bad". A wrong check
  // value is logged but does not fail the read.
  ASSERT_EQ(GroupLog().size(), 1u);
  EXPECT_NE(GroupLog()[0].find("check value"), std::string::npos) << GroupLog()[0];

  ASSERT_EQ(loaderGetModuleGroup(truncated, &got), 0);
  Group walked(got);
  EXPECT_STREQ(walked->GetModule(0), "a");
  EXPECT_EQ(walked->GetModule(1), nullptr);
}

TEST_F(ModuleGroupDevice, JadLoadReplacesTheGroupAndSavesStayInTheirFolder) {
  auto device = MakeJava("jad", 0x7203);
  ASSERT_EQ(loaderConnect(3, 0x7203, -1, nullptr), 0);
  // An older group of the same name is on the device.
  MorrowkitModuleGroup* made = nullptr;
  // The descriptor below yields the same name, MIDlet-Name and MIDlet-Vendor joined by a colon,
  // which is why its load meets this group.
  ASSERT_EQ(loaderNewModuleGroup("Game:Acme", 0, &made), 0);
  Group old(made);
  ASSERT_EQ(loaderWriteModuleGroup(old.get()), 0);

  std::filesystem::create_directories(file_fixture::Folder() + "/suite/sub");
  WriteFile("suite/app.cod", Cod("app"));
  WriteFile("suite/sub/lib.cod", Cod("lib"));
  std::string jad = WriteFile("suite/game.jad", Bytes("MIDlet-Name: Game\nMIDlet-Vendor: Acme\nMIDlet-Version: 2.0\n"
                                                     "QOR-COD-URL: app.cod\nQOR-COD-URL-2: sub/lib.cod\n"
                                                     "QOR-COD-URL-3: missing.cod\n"));
  // Writing the old group also sent commands; they must not be counted as part of the load.
  devsim::ClearJavaFrameJournal("jad");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A missing cod does not fail the load as long as others were loaded; it is only named on
  // stderr.
  ASSERT_EQ(loaderLoadJad(jad.c_str(), false, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " app.cod loaded\n sub/lib.cod loaded\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nCould not load: missing.cod\n");
  std::vector<uint8_t> commands = HostCommands("jad");
  // The group is dealt with after the cods, so its commands are the last four in the journal.
  std::vector<uint8_t> groupPart(commands.end() - 4, commands.end());
  EXPECT_EQ(groupPart, (std::vector<uint8_t>{130, 132, 134, 133}));
  // Still one group, so the old one was replaced and not joined by a second of the same name.
  EXPECT_EQ(GroupCount(), 1u);
  Group replaced = DeviceGroup("Game:Acme");
  EXPECT_STREQ(replaced->GetVersion(0), "2.0");
  // The module name is the URL without ".cod", with its folder kept.
  EXPECT_STREQ(replaced->GetModule(1), "sub/lib");

  // A descriptor whose cods cannot be loaded changes nothing.
  std::string none = WriteFile("suite/none.jad", Bytes("MIDlet-Name: X\nQOR-COD-URL: missing.cod\n"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(loaderLoadJad(none.c_str(), false, nullptr), 33);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(GroupCount(), 1u);

  // Saving: values that leave the descriptor's folder are refused before
  // anything is written.
  for (const char* value : {"../x.cod", "/x.cod", "c:x.cod", "sub/../../x.cod", "\\x.cod"}) {
    // The good value out.cod comes first, so a save that checked each value only on reaching it
    // would already have written that file. In "sub/../../x.cod" the first ".." only returns to
    // the suite folder and the second leaves it.
    std::string bad = WriteFile("suite/bad.jad", Bytes(std::string("MIDlet-Name: Game\nMIDlet-Vendor: Acme\n"
                                                                   "QOR-COD-URL: out.cod\nQOR-COD-URL-1: ") +
                                                       value + "\n"));
    EXPECT_EQ(loaderSaveJad(bad.c_str(), nullptr), 8) << value;
    EXPECT_FALSE(std::filesystem::exists(file_fixture::Folder() + "/suite/out.cod"));
    EXPECT_FALSE(std::filesystem::exists(file_fixture::Folder() + "/x.cod"));
  }
  // Removed so that the file found afterwards must have come from the device. It is saved even
  // though the call reports 15 for another entry.
  std::filesystem::remove(file_fixture::Folder() + "/suite/app.cod");
  ASSERT_EQ(loaderSaveJad(jad.c_str(), nullptr), 15);  // missing.cod is not on the device
  EXPECT_EQ(file_fixture::ReadFile(file_fixture::Folder() + "/suite/app.cod"), Cod("app"));

  ASSERT_EQ(loaderEraseJad(none.c_str(), false), 15);  // no group "X:" on the device
  std::string two = WriteFile("suite/two.jad", Bytes("MIDlet-Name: Game\nMIDlet-Vendor: Acme\nQOR-COD-URL: app.cod\n"
                                                     "QOR-COD-URL-2: lib.cod\n"));
  ASSERT_EQ(loaderEraseJad(two.c_str(), true), 0);
  EXPECT_EQ(GroupCount(), 0u);
  uint16_t handles[8];
  // Starts at a wrong value, so the zero below must have been written by the call.
  uint32_t count = 9;
  ASSERT_EQ(loaderGetModuleHandles(handles, 8, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(ModuleGroupDevice, GroupModulesAreSavedUnderSafeNamesInTheCurrentFolder) {
  auto device = MakeJava("bygroup", 0x7204);
  ASSERT_EQ(loaderConnect(3, 0x7204, -1, nullptr), 0);
  // The device knows a module by the name inside the cod, "../a" here, and not by the file's name.
  ASSERT_EQ(loaderLoadModule(WriteFile("dots.cod", Cod("../a")).c_str(), false, nullptr), 0);
  ASSERT_EQ(loaderLoadModule(WriteFile("plain.cod", Cod("b")).c_str(), false, nullptr), 0);
  MorrowkitModuleGroup* made = nullptr;
  ASSERT_EQ(loaderNewModuleGroup("G", 0, &made), 0);
  Group group(made);
  group->AddModule("../a");
  group->AddModule("b");
  ASSERT_EQ(loaderWriteModuleGroup(group.get()), 0);

  std::string here = file_fixture::Folder() + "/here";
  std::filesystem::create_directories(here);
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(here);
  int rc = loaderSaveModuleGroup("G", nullptr);
  // The current folder belongs to the whole process, so it is put back before the result is
  // asserted; a failing ASSERT would leave the test at once and the later tests in the wrong
  // folder.
  std::filesystem::current_path(before);
  ASSERT_EQ(rc, 0);
  // The slash becomes an underscore. Kept as it was, "../a.cod" would have landed one folder
  // above, which the last check rules out.
  EXPECT_EQ(file_fixture::ReadFile(here + "/.._a.cod"), Cod("../a"));
  EXPECT_EQ(file_fixture::ReadFile(here + "/b.cod"), Cod("b"));
  EXPECT_FALSE(std::filesystem::exists(file_fixture::Folder() + "/a.cod"));

  ASSERT_EQ(loaderEraseModuleGroup("G", false), 0);
  EXPECT_EQ(GroupCount(), 0u);
  EXPECT_EQ(loaderSaveModuleGroup("G", nullptr), 15);
}

}  // namespace
