/*
 * Exercises LoadCheck, which judges a load from a list of files, a view of the device's modules
 * and a list of removals, without a link to a device. The fixture builds OS images and modules as
 * real files under LOADER_HOME and hands their paths to Plan, which reads them, settles the
 * resulting set and sums its flash and import table bytes. CheckImports then works on the set of
 * the last successful Plan. Either call leaves its reason for failing in Message, as an id with
 * arguments that are texts or numbers depending on the id.
 */
#include "serial_programmer/planning/LoadCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "serial_programmer/images/ImageVersion.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/support/OsImageBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"

namespace flintmark {
namespace {

using flintmark_test::OsImageBuilder;
using flintmark_test::PeModuleBuilder;

class LoadCheckTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return std::string(std::getenv("LOADER_HOME")) + "/" + name; }
  // Calls without a file name overwrite the same os.bin, so a path returned earlier then leads to
  // the new image.
  std::string WriteOs(const OsImageBuilder& b, const std::string& file = "os.bin") {
    EXPECT_TRUE(flintmark_test::WriteFileBytes(Path(file), b.Build()));
    return Path(file);
  }
  // The builder is taken by value: setting the name here leaves the caller's copy alone, so one
  // builder can serve for several modules.
  std::string WriteModule(PeModuleBuilder b, const std::string& name) {
    b.name = name;
    EXPECT_TRUE(flintmark_test::WriteFileBytes(Path(name), b.Build()));
    return Path(name);
  }
  static PeModuleBuilder Linked() {
    PeModuleBuilder b;
    b.imports = {{"OS.EXE", {{"QorAlloc", 0}, {"", 2}}}};
    return b;
  }
  // Plans the files (kept alive by `paths_`) and returns the result.
  bool Plan(const std::vector<std::string>& files, const std::vector<DeviceModuleView>& device = {},
            bool startEmpty = true, const std::vector<std::string>& removals = {}) {
    // The list entries hold pointers into these strings, so the copies must be complete before the
    // first c_str and stay unchanged until the next Plan. An entry with a null name ends each
    // list.
    paths_ = files;
    list_.clear();
    for (const std::string& p : paths_) list_.push_back({p.c_str(), 0, 0});
    list_.push_back({nullptr, 0, 0});
    removalNames_ = removals;
    removal_.clear();
    for (const std::string& r : removalNames_) removal_.push_back({r.c_str(), 0, 0});
    removal_.push_back({nullptr, 0, 0});
    return check_.Plan(device, startEmpty, list_.data(), removal_.data());
  }
  // Fits only arguments that are texts; the OS version messages carry plain numbers, which must
  // not be read as pointers.
  std::string Text(size_t i) { return reinterpret_cast<const char*>(check_.Message().Arguments()[i]); }

  DeviceFacts facts_;
  LoadCheck check_{facts_, false};
  std::vector<std::string> paths_, removalNames_;
  std::vector<LoadListEntry> list_, removal_;
};

TEST_F(LoadCheckTest, SumsTheSetAndLinksIt) {
  OsImageBuilder os;
  const std::string osPath = WriteOs(os);
  const std::string a = WriteModule(Linked(), "A.DLL"), b = WriteModule(Linked(), "B.DLL");
  ASSERT_TRUE(Plan({osPath, "new group", a, b})) << std::hex << check_.Message().Id();
  PeModule probe;
  std::shared_ptr<FileBytes> bytes;
  ASSERT_EQ(ReadImageFile(a.c_str(), &bytes), ImageFileRead::kRead);
  ASSERT_TRUE(probe.Open(bytes, false));
  // A and B come from the same builder, so one probe gives the size of both; the "new group" entry
  // adds nothing.
  EXPECT_EQ(check_.DeviceBytes(), os.length + 2u * probe.DeviceSize());
  EXPECT_EQ(check_.ThunkBytes(), 2u * probe.ThunkBytes());
  EXPECT_TRUE(check_.CheckImports()) << std::hex << check_.Message().Id();
}

TEST_F(LoadCheckTest, AnImportNoExportResolvesNamesItsModule) {
  OsImageBuilder os;
  const std::string osPath = WriteOs(os);
  PeModuleBuilder b;
  b.imports = {{"OS.EXE", {{"Gone", 0}}}};
  const std::string a = WriteModule(b, "A.DLL");
  ASSERT_TRUE(Plan({osPath, a}));
  EXPECT_FALSE(check_.CheckImports());
  EXPECT_EQ(check_.Message().Id(), planning_message::kUnresolvedImports);
  EXPECT_EQ(Text(0), "A.DLL");

  // The import "Gone" is still exported by nobody, yet the check passes once the OS exports this
  // name.
  os.exports.push_back({"QorCatastrophicAPIFailure", 0x3F80200});
  WriteOs(os);
  ASSERT_TRUE(Plan({osPath, a}));
  EXPECT_TRUE(check_.CheckImports());

  PeModuleBuilder declares = Linked(), again = Linked();
  declares.withQordep = again.withQordep = true;
  // Both modules carry the same "Net" entry. Plan accepts the set, and the clash comes out only in
  // CheckImports.
  declares.dependencies = again.dependencies = {{false, "Net", 1, 9, 1, 0}};
  ASSERT_TRUE(Plan({osPath, WriteModule(declares, "N1.DLL"), WriteModule(again, "N2.DLL")}));
  EXPECT_FALSE(check_.CheckImports());
  EXPECT_EQ(check_.Message().Id(), api_message::kCollision);
}

TEST_F(LoadCheckTest, FilesThatCannotBeLoadedSayWhy) {
  ASSERT_TRUE(flintmark_test::WriteFileBytes(Path("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'}));
  EXPECT_FALSE(Plan({Path("notes.txt")}));
  EXPECT_EQ(check_.Message().Id(), planning_message::kInvalidFileType);
  EXPECT_FALSE(Plan({Path("missing.dll")}));
  EXPECT_EQ(check_.Message().Id(), planning_message::kCannotOpen);
  EXPECT_EQ(Text(0), Path("missing.dll"));
  PeModuleBuilder other;
  // The length 4 keeps the terminating zero as the fourth byte; a plain literal would give three.
  other.family = std::string("QOX", 4);
  EXPECT_FALSE(Plan({WriteModule(other, "X.DLL")}));
  EXPECT_EQ(check_.Message().Id(), kModuleAcceptanceMessage);
  const std::string a = WriteModule(Linked(), "A.DLL");
  EXPECT_FALSE(Plan({a, a}));
  EXPECT_EQ(check_.Message().Id(), planning_message::kSpecifiedTwice);
  EXPECT_EQ(Text(0), "A.DLL");
}

TEST_F(LoadCheckTest, OsImagesMustSuitTheDevice) {
  struct Case {
    const char* what;
    OsImageBuilder os;
    DeviceFacts device;
    uint32_t id;
    std::vector<uintptr_t> numbers;
  };
  std::vector<Case> cases;
  {
    Case c{"scrambled OS on boot code 0x1050", {}, {}, planning_message::kNoScrambledOs, {}};
    c.os.scrambled = true;
    c.device.acceptsScrambledOs = false;
    cases.push_back(c);
  }
  {
    Case c{"below the minimum 2.0.0.0", {}, {}, planning_message::kOsTooOld, {2, 0, 0, 0}};
    // Read as 1.9, which is below 2.0 whatever the low half holds; the message's numbers are the
    // minimum demanded, not the image's own version.
    c.os.versionHigh = 0x00010009;
    c.device.hasMinimumOs = true;
    c.device.minimumOs = MakeVersion(0x00020000, 0);
    cases.push_back(c);
  }
  {
    Case c{"device size 0x18000", {}, {}, planning_message::kOsNeedsNewerProgrammer, {2, 0, 13, 31}};
    c.os.length = 0x18000;
    cases.push_back(c);
  }
  {
    Case c{"20-byte record with thunk blocks", {}, {}, planning_message::kThunkRefused, {}};
    c.os.recordLength = 20;
    c.device.thunkBlocks = 2;
    cases.push_back(c);
  }
  for (Case& c : cases) {
    LoadCheck check(c.device, false);
    const std::string path = WriteOs(c.os);
    const LoadListEntry list[] = {{path.c_str(), 0, 0}, {nullptr, 0, 0}};
    EXPECT_FALSE(check.Plan({}, true, list, nullptr)) << c.what;
    EXPECT_EQ(check.Message().Id(), c.id) << c.what;
    const uintptr_t* args = check.Message().Arguments();
    // The whole vector is compared, so a case with no numbers also proves that the message has no
    // arguments.
    std::vector<uintptr_t> numbers(args, args + check.Message().ArgumentCount());
    EXPECT_EQ(numbers, c.numbers) << c.what;
  }
  OsImageBuilder fine;
  fine.length = 0x20000;
  DeviceFacts withThunks;
  withThunks.thunkBlocks = 2;
  withThunks.hasMinimumOs = true;
  withThunks.minimumOs = MakeVersion(0x00020000, 0);
  LoadCheck check(withThunks, false);
  const std::string path = WriteOs(fine);
  const LoadListEntry list[] = {{path.c_str(), 0, 0}, {nullptr, 0, 0}};
  ASSERT_TRUE(check.Plan({}, true, list, nullptr));
  // 0x20000 for the OS and 0x10000 for each of the two thunk blocks.
  EXPECT_EQ(check.DeviceBytes(), 0x40000u);  // the thunk blocks lie below the OS
}

TEST_F(LoadCheckTest, OnlyNewerFilesReplaceTheDevicesModules) {
  PeModuleBuilder b = Linked();
  b.withVersionResource = true;  // 1.2.3.4
  const std::string a = WriteModule(b, "A.DLL");
  auto device = [](uint64_t version) {
    // The device spells the DLL's name in lower case, and the file A.DLL must still be matched
    // with it.
    return std::vector<DeviceModuleView>{{"OS.EXE", MakeVersion(0x20000, 1), 0x10000, 0, 0x40000, false, nullptr},
                                         {"a.dll", version, 5000, 8, 0, false, nullptr}};
  };
  ASSERT_TRUE(Plan({a}, device(MakeVersion(0x00010002, 0x00030004)), false));
  EXPECT_EQ(check_.DeviceBytes(), 0x10000u + 5000u);  // the same version stays
  ASSERT_TRUE(Plan({a}, device(MakeVersion(0x00010002, 0x00030003)), false));
  EXPECT_NE(check_.DeviceBytes(), 0x10000u + 5000u);
  EXPECT_EQ(check_.ThunkBytes(), 12u);  // two imports and the table's end
  ASSERT_TRUE(Plan({}, device(1), false, {"A.DLL"}));
  EXPECT_EQ(check_.DeviceBytes(), 0x10000u);
  ASSERT_TRUE(Plan({a}, device(1), true));
  EXPECT_EQ(check_.ThunkBytes(), 12u);
}

}  // namespace
}  // namespace flintmark
