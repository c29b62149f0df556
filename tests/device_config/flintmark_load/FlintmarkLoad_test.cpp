// Binding the serial programmer library: every way it can fail, then the
// binding that is kept. One test, because a bound library stays bound for
// the life of the process.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "device_config/flintmark/FlintmarkBinding.h"
#include "device_config/modules/IntelModule.h"
#include "foundation/registry/RegKey.h"
#include "platform/core/LoaderHome.h"
#include "platform/module/Library.h"

namespace fs = std::filesystem;

namespace {

std::string LibraryIn(const char* folder) { return std::string(folder) + "/libFlintmark.so"; }

bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

void SetRegistryPath(const std::string& folder) {
  RegKey key(win::HKEY_LOCAL_MACHINE, FlintmarkBinding::kRegistryKey, true, win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetString(FlintmarkBinding::kRegistryValue, folder));
}

int Bind() {
  int result = -1;
  FlintmarkBinding* binding = getFlintmark(&result);
  EXPECT_EQ(binding != nullptr, result == FlintmarkBinding::kBound);
  return result;
}

TEST(FlintmarkLoadTest, FailuresAreRetriedUntilALibraryBinds) {
  unsetenv("LOADER_LIBRARY_PATH");
  // Not in the trusted folders and not in the registry: not found, and the
  // current folder is never searched.
  const fs::path before = fs::current_path();
  fs::current_path(FLINTMARK_FAKE_COMPLETE);
  EXPECT_EQ(Bind(), FlintmarkBinding::kNotFound);
  fs::current_path(before);
  EXPECT_EQ(FlintmarkBinding::Current(), nullptr);
  EXPECT_FALSE(IntelModule("/images/os.exe").IsValid());

  // A registry folder that others can write to is not used.
  const fs::path open = platform::LoaderHomeFolder("flintmark-open");
  fs::copy_file(LibraryIn(FLINTMARK_FAKE_COMPLETE), open / "libFlintmark.so");
  fs::permissions(open, fs::perms::others_write | fs::perms::others_exec, fs::perm_options::add);
  SetRegistryPath(open.string());
  EXPECT_EQ(Bind(), FlintmarkBinding::kNotFound);
  EXPECT_FALSE(IsLoaded((open / "libFlintmark.so").string()));
  SetRegistryPath("relative/folder");
  EXPECT_EQ(Bind(), FlintmarkBinding::kNotFound);

  // Found but unusable: given back to the system each time.
  const char* unusable[] = {FLINTMARK_FAKE_NOSTART, FLINTMARK_FAKE_STARTFALSE, FLINTMARK_FAKE_REFUSING,
                            FLINTMARK_FAKE_NULLCHECK};
  for (const char* folder : unusable) {
    setenv("LOADER_LIBRARY_PATH", folder, 1);
    EXPECT_EQ(Bind(), FlintmarkBinding::kUnusable) << folder;
    EXPECT_FALSE(IsLoaded(LibraryIn(folder))) << folder;
    EXPECT_EQ(FlintmarkBinding::Current(), nullptr);
  }
  unsetenv("LOADER_LIBRARY_PATH");

  // A registry folder that only its owner writes is loaded once, and not
  // trusted afterwards.
  const fs::path owned = platform::LoaderHomeFolder("flintmark-owned");
  fs::copy_file(LibraryIn(FLINTMARK_FAKE_COMPLETE), owned / "libFlintmark.so");
  fs::permissions(owned, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  SetRegistryPath(owned.string());
  EXPECT_EQ(Bind(), FlintmarkBinding::kBound);
  FlintmarkBinding* binding = FlintmarkBinding::Current();
  ASSERT_NE(binding, nullptr);
  EXPECT_TRUE(IsLoaded((owned / "libFlintmark.so").string()));
  EXPECT_EQ(win::LoadLibraryA((owned / "libFlintmark.so").c_str()), nullptr);
  EXPECT_EQ(win::LoadLibraryA("Flintmark.DLL"), nullptr);

  // Kept: later calls give the same binding, whatever the settings say.
  SetRegistryPath("/no/such/folder");
  EXPECT_EQ(Bind(), FlintmarkBinding::kBound);
  EXPECT_EQ(getFlintmark(nullptr), binding);
  EXPECT_NE(binding->Api().GetImageFileInfo, nullptr);
  EXPECT_NE(binding->Api().ListDeviceImages, nullptr);
}

}  // namespace
