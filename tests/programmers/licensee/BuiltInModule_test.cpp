/*
 * Tests modules that stand for a licensee's OS image, or for a bare id and version. The
 * parameterised cases copy a sample plug-in into a folder tree, load it through a
 * BuiltInModuleLoader and let a BuiltInModule ask it about an image file the case has just
 * written. Results are read back from the module, from the loader's count of outstanding objects,
 * or from the journal file the plug-in appends to. The plain cases at the end work without a
 * loaded plug-in.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "device_config/LogCapture.h"
#include "programmers/licensee/BuiltInModule.h"
#include "programmers/licensee/BuiltInModuleLoader.h"
#include "programmers/licensee/LicenseeOSNames.h"
#include "programmers/licensee/LicenseeTree.h"

using licensee_test::Licensee;
using licensee_test::LicenseeTree;

namespace {

// Each case runs with the plug-in in a host process and in this process,
// for the C++ sample and the C sample.
struct Mode {
  bool isolated;
  // Sub-folder of SAMPLE_LICENSEE_DIR the plug-in is copied from.
  const char* variant;
};

class BuiltInModuleTest : public ::testing::TestWithParam<Mode> {
 protected:
  // Isolation is set before the case body creates its loader. The file name in library_ repeats
  // the default of Licensee::programmer, so the two must change together.
  void SetUp() override {
    licensee_test::UseHostFromBuild();
    licensee_test::SetIsolation(GetParam().isolated);
    folder_ = tree_.Add({.folder = "acme", .variant = GetParam().variant});
    library_ = folder_ + "/libsample_licensee.so";
  }

  LicenseeTree tree_;
  std::string folder_;
  std::string library_;
};

TEST_P(BuiltInModuleTest, AnOSImageFileMakesAValidModuleAndNamesItsId) {
  const std::string image = folder_ + "/acme_os_4.2.bin";
  licensee_test::WriteOsImage(image, 0x8C0A0003, 0x0004000200010038ull, 0x1234, 100);
  BuiltInModuleLoader loader;
  ASSERT_TRUE(loader.Load(library_));
  BuiltInModule module(&loader, image.c_str());
  EXPECT_TRUE(module.IsValid());
  EXPECT_EQ(module.GetType(), DeviceModule::kBuiltIn);
  EXPECT_TRUE(module.IsOS());
  // The id has its top bit set and is negative as an int, so the expected value gets the same
  // cast.
  EXPECT_EQ(module.GetAttribute(1), static_cast<int>(0x8C0A0003));
  EXPECT_EQ(module.GetAttribute(3), 124);
  EXPECT_EQ(module.GetAttribute(5), 0x1234);
  EXPECT_EQ(module.GetAttribute(2), 0);
  EXPECT_STREQ(module.GetName(), "acme_os_4.2.bin");
  EXPECT_EQ(module.GetPath(), image);
  EXPECT_EQ(module.GetVersion().Format(-1, ModuleVersion::kAllParts), "4.2.1.56");
  EXPECT_EQ(module.GetVersion().SignificantCount(), 4);
  // Nothing here calls SetLicenseeOSName, so the entry must come from making the module.
  EXPECT_EQ(findLicenseeOSName(0x8C0A0003), "acme_os_4.2.bin");
  module.UpdateName();
  EXPECT_STREQ(module.GetName(), "acme_os_4.2.bin");
}

TEST_P(BuiltInModuleTest, AnotherFormatMakesAnInvalidModule) {
  const std::string image = folder_ + "/other.bin";
  // Longer than the 24 header bytes, so the compare with LICOSIMG turns it down and not the length
  // check.
  licensee_test::WriteText(image, "NOTANIMAGE-------------------------");
  BuiltInModuleLoader loader;
  ASSERT_TRUE(loader.Load(library_));
  BuiltInModule module(&loader, image.c_str());
  EXPECT_FALSE(module.IsValid());
  for (int kind : {1, 3, 5}) EXPECT_EQ(module.GetAttribute(kind), 0);
  EXPECT_STREQ(module.GetName(), "");
}

// An object the plug-in gave out has its code in the library, so a reload must be refused while
// one is alive. The refused Load must also leave the loaded library usable.
TEST_P(BuiltInModuleTest, TheLibraryStaysWhileAModuleHoldsAnObject) {
  const std::string image = folder_ + "/os.bin";
  licensee_test::WriteOsImage(image, 0x8C001003, 1, 0, 0);
  BuiltInModuleLoader loader;
  ASSERT_TRUE(loader.Load(library_));
  auto module = std::make_unique<BuiltInModule>(&loader, image.c_str());
  ASSERT_TRUE(module->IsValid());
  EXPECT_FALSE(loader.Load(library_));
  EXPECT_EQ(loader.GetCore()->OutstandingCount(), 1u);
  // The old library still serves.
  BuiltInModule second(&loader, image.c_str());
  EXPECT_TRUE(second.IsValid());
  module.reset();
  // The first module is gone, but the second still holds an object, so the refusal stands.
  EXPECT_FALSE(loader.Load(library_));
}

TEST_P(BuiltInModuleTest, ReloadingWorksOnceEveryModuleIsGone) {
  const std::string image = folder_ + "/os.bin";
  licensee_test::WriteOsImage(image, 0x8C001003, 1, 0, 0);
  BuiltInModuleLoader loader;
  ASSERT_TRUE(loader.Load(library_));
  { BuiltInModule module(&loader, image.c_str()); }
  EXPECT_EQ(loader.GetCore()->OutstandingCount(), 0u);
  EXPECT_TRUE(loader.Load(library_));
  EXPECT_TRUE(BuiltInModule(&loader, image.c_str()).IsValid());
}

// Destroying the loader releases the objects of modules that are still alive. Those modules must
// notice, or their own destructors would release the same objects again.
TEST_P(BuiltInModuleTest, TheLoaderGivesBackEveryObjectAndOutlivedModulesStaySafe) {
  const std::string image = folder_ + "/os.bin";
  licensee_test::WriteOsImage(image, 0x8C001003, 1, 0, 0);
  auto loader = std::make_unique<BuiltInModuleLoader>();
  ASSERT_TRUE(loader->Load(library_));
  auto first = std::make_unique<BuiltInModule>(loader.get(), image.c_str());
  auto second = std::make_unique<BuiltInModule>(loader.get(), image.c_str());
  loader.reset();
  const std::string journal = tree_.Journal();
  size_t count = 0;
  // The count is exact, so the journal must hold no release lines from earlier cases when this one
  // starts.
  for (size_t at = journal.find("releaseOSInfo"); at != std::string::npos; at = journal.find("releaseOSInfo", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << journal;
  first.reset();
  second.reset();
  // An unchanged journal proves that neither module sent a second release.
  EXPECT_EQ(tree_.Journal(), journal);
}

// The plug-in's text contains %s and %n with no arguments. It has to pass through as plain data,
// since using it as a format string would be undefined behaviour.
TEST_P(BuiltInModuleTest, APluginLogLineIsLoggedVerbatim) {
  LogCapture log;
  BuiltInModuleLoader loader;
  ASSERT_TRUE(loader.Load(library_));
  const std::vector<std::string> texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Initialize to use with Built-In licensee DLL " + library_),
            texts.end());
  // The host forwards the line from its own process: wait for it briefly.
  for (int i = 0; i < 200; ++i) {
    // Tries 200 times with 10 ms between, so about two seconds at most; the return ends the case
    // as passed.
    for (const std::string& text : log.Texts())
      if (text.find("licensee ready %s %n") != std::string::npos) return;
    usleep(10000);
  }
  ADD_FAILURE() << "the plug-in's line was not logged";
}

INSTANTIATE_TEST_SUITE_P(Modes, BuiltInModuleTest,
                         ::testing::Values(Mode{true, "plain"}, Mode{false, "plain"}, Mode{true, "c"},
                                           Mode{false, "c"}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           // Builds the suffix of the test name from both fields, so each Mode
                           // gets its own: {true, "c"} becomes HostC and {false, "plain"} becomes
                           // InProcessCpp.
                           return std::string(info.param.isolated ? "Host" : "InProcess") +
                                  (std::string(info.param.variant) == "c" ? "C" : "Cpp");
                         });

TEST(BuiltInModule, WithoutALoaderOrLibraryIsInvalid) {
  BuiltInModuleLoader loader;
  EXPECT_EQ(loader.GetOSInfo(), 0u);
  EXPECT_FALSE(BuiltInModule(&loader, "/nowhere").IsValid());
  EXPECT_FALSE(BuiltInModule(nullptr, "/nowhere").IsValid());
  EXPECT_FALSE(BuiltInModule().IsValid());
  EXPECT_EQ(BuiltInModule().GetAttribute(1), 0);
  EXPECT_FALSE(loader.Load("/nowhere/libx.so"));
  // Neither 0 nor 42 was ever given out by this loader; releasing them must simply return.
  loader.ReleaseOSInfo(0);
  loader.ReleaseOSInfo(42);
}

TEST(BuiltInModule, FromAnIdAndVersion) {
  BuiltInModule module(0x8C001003, ModuleVersion("2.0.0.1"));
  EXPECT_TRUE(module.IsValid());
  EXPECT_EQ(module.GetAttribute(1), static_cast<int>(0x8C001003));
  EXPECT_EQ(module.GetVersion().Compare(ModuleVersion("2.0.0.1")), ModuleVersion::kEqual);
  // EXPECT_STREQ tells a null pointer from an empty text, so this also requires a non-null path.
  EXPECT_STREQ(module.GetPath(), "");
}

// These two ids appear in no other case here, so no earlier module can have named them. The
// fallback is the id as lower-case hex plus "_os", and asking twice must give the same answer.
TEST(LicenseeOSNames, AnIdWithoutEntryGivesItsHexText) {
  EXPECT_EQ(findLicenseeOSName(0x8C000F03), "8c000f03_os");
  EXPECT_EQ(findLicenseeOSName(0x8C000F03), "8c000f03_os");
  SetLicenseeOSName(0x8C000F04, "named.bin");
  EXPECT_EQ(findLicenseeOSName(0x8C000F04), "named.bin");
  BuiltInModule module(0x8C000F03, ModuleVersion("1.0"));
  module.UpdateName();
  EXPECT_STREQ(module.GetName(), "8c000f03_os");
}

}  // namespace
