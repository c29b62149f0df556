/*
 * Tests how Windows-style library calls find, refuse, count and release shared libraries on Linux.
 * The fixture clears LOADER_LIBRARY_PATH around each of its tests, so a test sees only the folders
 * it configures. The cases go from name mapping through bare names, paths and links to reference
 * counts and a load from a single folder. The last test stands outside the fixture and runs a copy
 * of this program as a child process, reading the outcome from its exit status.
 */
#include "platform/module/Library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/LastError.h"
#include "platform/core/LoaderHome.h"
#include "platform/resource/StringTable.h"

namespace fs = std::filesystem;

namespace {

// Set by the build. It must be an absolute path to a file named libProduct.so, because the tests
// load it by path, use it as a link target and expect "Product.dll" to lead to it.
const fs::path kProduct = PRODUCT_LIBRARY;
const fs::path kProductFolder = kProduct.parent_path();

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("LOADER_LIBRARY_PATH"); }
  void TearDown() override { unsetenv("LOADER_LIBRARY_PATH"); }
  static void Configure(const std::string& folders) { setenv("LOADER_LIBRARY_PATH", folders.c_str(), 1); }
};

TEST_F(LibraryTest, DllNamesStandForTheProjectsSharedLibraries) {
  EXPECT_EQ(platform::LibraryFileName("Product.dll"), "libProduct.so");
  EXPECT_EQ(platform::LibraryFileName("/opt/x/PRODUCT.DLL"), "/opt/x/libPRODUCT.so");
  EXPECT_EQ(platform::LibraryFileName("libz.so.1"), "libz.so.1");
  // With nothing before the extension there is no name to map, so the text comes back unchanged.
  EXPECT_EQ(platform::LibraryFileName(".dll"), ".dll");
}

TEST_F(LibraryTest, ABareNameIsFoundOnlyInTheConfiguredFolders) {
  // Neither the current folder nor the system's search is used.
  const fs::path before = fs::current_path();
  // The library now lies in the current folder, so a search there would find it and fail the test.
  // The old folder is put back below, as this setting belongs to the whole process.
  fs::current_path(kProductFolder);
  EXPECT_EQ(win::LoadLibraryA("Product.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  // The system's own loader would find this one, so null shows that it was not asked.
  EXPECT_EQ(win::LoadLibraryA("libc.so.6"), nullptr);
  fs::current_path(before);

  // The unusable entries stand first, to show that they are passed over and do not end the search.
  Configure("relative/folder:/no/such/folder:" + kProductFolder.string());
  HMODULE module = win::LoadLibraryA("Product.dll");
  ASSERT_NE(module, nullptr);
  auto brandId = reinterpret_cast<uint32_t (*)()>(win::GetProcAddress(module, "GetBrandID"));
  ASSERT_NE(brandId, nullptr);
  EXPECT_EQ(brandId(), 1u);
  EXPECT_EQ(win::GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(win::LoadLibraryW(u"product.dll"), nullptr);  // the file name's case counts on Linux
  // Gives the reference back; one left over would upset the exact counts that
  // TheStringTableLivesAsLongAsTheLibrary expects in the same process.
  EXPECT_TRUE(win::FreeLibrary(module));
}

TEST_F(LibraryTest, PathsMustBeAbsoluteAndInsideATrustedFolder) {
  EXPECT_EQ(win::LoadLibraryA(kProduct.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::LoadLibraryA("./libProduct.so"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::LoadLibraryA(""), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);

  // A link inside a trusted folder that leads out of it is refused.
  const fs::path trusted = platform::LoaderHomeFolder("libs");
  // The target is in a folder that is not trusted at this point. create_symlink throws if the name
  // is taken, so the folder must not hold a link from an earlier run.
  fs::create_symlink(kProduct, trusted / "libProduct.so");
  Configure(trusted.string());
  EXPECT_EQ(win::LoadLibraryA((trusted / "libProduct.so").c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // The same link is reported differently by bare name: the search yields no match, so the error
  // is "not found" and not "access denied".
  EXPECT_EQ(win::LoadLibraryA("Product.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);

  EXPECT_FALSE(platform::TrustLibraryFolder("relative"));
  // Must stay below the refusals above, which need the product folder to be untrusted.
  ASSERT_TRUE(platform::TrustLibraryFolder(kProductFolder.string()));
  // Mixes both styles: "/x/y\Product.dll" has to lead to "/x/y/libProduct.so".
  const std::string windowsShaped = kProductFolder.string() + "\\Product.dll";
  HMODULE module = win::LoadLibraryA(windowsShaped.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(win::FreeLibrary(module));
}

TEST_F(LibraryTest, TheStringTableLivesAsLongAsTheLibrary) {
  Configure(kProductFolder.string());
  HMODULE first = win::LoadLibraryA("Product.dll");
  // Loading by path after loading by name gives the same handle and a second reference, so two
  // FreeLibrary calls are needed below.
  HMODULE second = win::LoadLibraryA(kProduct.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(second, first);
  EXPECT_EQ(win::GetModuleHandleA("product.dll"), first);  // the Windows name finds it too
  char text[64];
  // The result is the length without the terminating zero: "Driftwhale" has 10 letters. An unknown
  // id gives 0.
  EXPECT_EQ(win::LoadStringA(first, 1, text, sizeof text), 10);
  EXPECT_STREQ(text, "Driftwhale");
  EXPECT_EQ(win::LoadStringA(first, 999, text, sizeof text), 0);

  EXPECT_TRUE(win::FreeLibrary(first));
  EXPECT_EQ(win::LoadStringA(first, 1, text, sizeof text), 10);  // one reference left
  EXPECT_TRUE(win::FreeLibrary(second));
  // The last reference is gone, and the strings with it. From here on the old handle must be
  // refused with an error.
  EXPECT_EQ(win::LoadStringA(first, 1, text, sizeof text), 0);
  EXPECT_FALSE(win::FreeLibrary(first));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::GetProcAddress(first, "GetBrandID"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST_F(LibraryTest, OneLoadFromAFolderLeavesTheFolderUntrusted) {
  const fs::path folder = platform::LoaderHomeFolder("oneload");
  fs::copy_file(kProduct, folder / "libProduct.so");
  // Replaces the whole mode, so that others have no access whatever the umask was. The refusals
  // further down depend on this starting point.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  HMODULE module = platform::LoadLibraryFromFolder(folder.string(), "Product.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(win::GetProcAddress(module, "GetBrandID"), nullptr);
  // Neither the bare name nor the path is found afterwards.
  EXPECT_EQ(win::LoadLibraryA((folder / "libProduct.so").c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(win::FreeLibrary(module));

  // The rows that test a bad name use the folder that has just worked, so only the name can cause
  // the refusal.
  const struct {
    std::string folder;
    const char* name;
    DWORD error;
  } refused[] = {
      {"relative", "Product.dll", win::ERROR_ACCESS_DENIED},
      {"", "Product.dll", win::ERROR_ACCESS_DENIED},
      {folder.string(), "../Product.dll", win::ERROR_ACCESS_DENIED},
      {folder.string(), "..", win::ERROR_ACCESS_DENIED},
      {folder.string(), "", win::ERROR_INVALID_PARAMETER},
      {folder.string(), "Other.dll", win::ERROR_MOD_NOT_FOUND},
      {(folder / "missing").string(), "Product.dll", win::ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(platform::LoadLibraryFromFolder(c.folder, c.name), nullptr) << c.folder << " " << c.name;
    // Read straight after the failed call, before another call can change it. The folder and name
    // are printed to tell which row failed.
    EXPECT_EQ(win::GetLastError(), c.error) << c.folder << " " << c.name;
  }

  // A library that others may replace, or a folder they may write to, is
  // never loaded.
  fs::permissions(folder / "libProduct.so", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(platform::LoadLibraryFromFolder(folder.string(), "Product.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // Undone before the folder is opened up, so that each refusal has a single cause.
  fs::permissions(folder / "libProduct.so", fs::perms::others_write, fs::perm_options::remove);
  fs::permissions(folder, fs::perms::others_write | fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(platform::LoadLibraryFromFolder(folder.string(), "Product.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  fs::permissions(folder, fs::perms::others_write | fs::perms::others_exec, fs::perm_options::remove);

  // A link that leads out of the folder is refused.
  const fs::path linked = platform::LoaderHomeFolder("oneload-link");
  fs::create_symlink(kProduct, linked / "libProduct.so");
  EXPECT_EQ(platform::LoadLibraryFromFolder(linked.string(), "Product.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

}  // namespace

namespace {

// A program in a bin/ folder finds a library in the lib/ folder beside it:
// this test program, copied into such a bin/, loads the fixture from lib/.
TEST(LibraryBesideBinTest, ProgramInBinFindsLibrariesInLibBesideIt) {
  // The same test plays two parts. With the variable set it is the child, which only tries the
  // load and returns; without that return it would start further copies of itself.
  if (const char* probe = std::getenv("LOADER_LIB_BESIDE_BIN_PROBE")) {
    // A value inherited from the caller could supply the library and hide a failed search in lib/.
    unsetenv("LOADER_LIBRARY_PATH");
    HMODULE module = win::LoadLibraryA("Beside.dll");
    ASSERT_NE(module, nullptr) << probe;
    win::FreeLibrary(module);
    return;
  }
  const fs::path root = fs::path(platform::LoaderHome()) / "beside";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  // Copied and not linked, because /proc/self/exe of a linked program would lead back to the
  // original folder and not to this bin/.
  fs::copy_file("/proc/self/exe", root / "bin" / "probe");
  fs::permissions(root / "bin" / "probe", fs::perms::owner_all);
  // The filter keeps the child to this one test. Its output is dropped, since the first run is
  // meant to fail.
  const std::string run = "LOADER_LIB_BESIDE_BIN_PROBE=1 " + (root / "bin" / "probe").string() +
                          " --gtest_filter=LibraryBesideBinTest.* > /dev/null 2>&1";
  // This failure shows that the library is not found elsewhere, so the success after the copy must
  // come from lib/.
  EXPECT_NE(std::system(run.c_str()), 0) << "nothing in lib/ yet";
  fs::copy_file(MODULE_FIXTURE, root / "lib" / "libBeside.so");
  EXPECT_EQ(std::system(run.c_str()), 0);
}

}  // namespace
