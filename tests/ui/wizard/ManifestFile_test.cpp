// The manifest of the new configuration: when it is written, its name and
// lines, and a name taken by a link or a folder that cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "device_config/DeviceConfig.h"
#include "foundation/registry/RegKey.h"
#include "packages/database/PackageTestKit.h"
#include "ui/support/UiLogCapture.h"
#include "ui/wizard/configuration/ManifestFile.h"

namespace {

namespace fs = std::filesystem;

// Writes manifests from a configuration of two modules and compares the exact bytes on disk. The
// fixture fills the configuration and creates the target folder, whose path it takes from
// ManifestFileName itself. Writing depends on a registry value, so a test that expects a file has
// to call Generate(1) before WriteManifestFile.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ManifestTest : public ::testing::Test {
 protected:
  ManifestTest() {
    config.SetParameter(DeviceConfig::kVendorID, 102);
    config.AddModule(pkgkit::Module(DeviceModule::kJava, "net_app", "1.0", {{3, 20500}}));
    config.AddModule(pkgkit::Module(DeviceModule::kJava, "lib.jar", "1.0", {{3, 4096}}));
    fs::create_directories(Folder());
  }
  // Returns nothing because ASSERT_TRUE needs a void function. A failure here ends this helper,
  // not the test that called it.
  static void Generate(DWORD value) {
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetDWORD("GenerateManifest", value));
  }
  // Only the folder part is used, so any vendor number would do.
  static fs::path Folder() { return fs::path(ManifestFileName(0)).parent_path(); }

  UiLogCapture log;
  DeviceConfig config;
};

TEST_F(ManifestTest, NamesEveryModuleWithItsSizeInTheUsersTemporaryFolder) {
  const fs::path file = ManifestFileName(102);
  EXPECT_EQ(file.filename(), "LoaderManifest_VENDOR102.txt");
  EXPECT_EQ(Folder(), fs::path(std::getenv("LOADER_HOME")) / "tmp");
  EXPECT_EQ(fs::path(ManifestFileName(-5)).filename(), "LoaderManifest_VENDOR-5.txt");

  WriteManifestFile(config);  // no registry value: nothing
  EXPECT_FALSE(fs::exists(file));
  Generate(0);
  WriteManifestFile(config);
  EXPECT_FALSE(fs::exists(file));

  Generate(1);
  WriteManifestFile(config);
  // 20500 bytes are 20 K and 20 bytes over, and the rest is dropped. A module name without an
  // extension gains .cod, while lib.jar keeps its own.
  EXPECT_EQ(Read(file), "net_app.cod,20K\nlib.jar,4K\n");
  // All permission bits are compared, so access for the group or for others fails the check.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(log.Has("Generating manifest file in " + file.string(), 20));

  // The parameter is unsigned and holds 4294967291, yet the file name must show -5, so the number
  // has to be read back as signed.
  config.SetParameter(DeviceConfig::kVendorID, static_cast<uint32_t>(-5));
  WriteManifestFile(config);
  EXPECT_TRUE(fs::exists(Folder() / "LoaderManifest_VENDOR-5.txt"));
}

TEST_F(ManifestTest, ALinkAtTheNameIsReplacedAndAnUnwritableFolderGetsNothing) {
  Generate(1);
  const fs::path file = ManifestFileName(102);
  const fs::path elsewhere = fs::path(std::getenv("LOADER_HOME")) / "elsewhere.txt";
  std::ofstream(elsewhere) << "kept";
  // Writing through the link would overwrite the file it points to. The checks below want a
  // regular file here and the target unchanged.
  fs::create_symlink(elsewhere, file);
  WriteManifestFile(config);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(Read(file), "net_app.cod,20K\nlib.jar,4K\n");
  EXPECT_EQ(Read(elsewhere), "kept");

  // The temporary folder's name taken by a file: nothing anywhere, also
  // not in the current folder.
  const fs::path folder = Folder();
  fs::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  WriteManifestFile(config);
  EXPECT_EQ(Read(folder), "not a folder");
  EXPECT_FALSE(fs::exists(fs::current_path() / "LoaderManifest_VENDOR102.txt"));
  // A file left under this name would make create_directories fail in a later fixture with the
  // same home.
  fs::remove(folder);
}

}  // namespace
