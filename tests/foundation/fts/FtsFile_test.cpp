/*
 * Checks the fts helpers for paths, files and module versions against the real file system,
 * environment and dynamic loader. Before each test the fixture writes a five-byte file into the
 * loader home folder and empties the report list that Collect fills, so a test sees only its own
 * reports. Outputs are preset to marker values where it matters whether a failing call writes
 * them. Environment variables set here stay set for the rest of the process.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/fts/FtsUtilities.h"
#include "platform/core/LoaderHome.h"

namespace {

namespace fs = std::filesystem;

// Copies each byte into one UTF-16 unit without decoding, so the result is right only for ASCII
// text.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Report {
  int32_t level;
  std::u16string text;
  std::string function;
};
std::vector<Report> g_reports;

// Copies the strings so that a report can be checked after the reporting call has returned. Null
// pointers become empty strings, since a string cannot be built from null.
int Collect(int32_t level, int32_t, int32_t, int32_t, const WCHAR* text, const char* function, int32_t, void*) {
  g_reports.push_back({level, text ? text : u"", function ? function : ""});
  return 0;
}

class FtsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = platform::LoaderHome();
    file_ = home_ / "five.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads its size.
    std::ofstream(file_) << "12345";
    g_reports.clear();
  }
  fs::path home_;
  fs::path file_;
};

TEST_F(FtsFile, ExpandPathResolvesDotsAndVariables) {
  fs::path saved = fs::current_path();
  fs::current_path(home_);
  WCHAR out[300];
  // The leading dot resolves against the current folder, hence the change of folder above.
  // Variable expansion below keeps the backslash as written.
  ASSERT_TRUE(fts::ExpandPath(u".\\x", out, 300));
  EXPECT_EQ(fs::path(std::u16string(out)), home_ / "x");
  fs::current_path(saved);

  setenv("TEMP", "/var/tmp/loader", 1);
  ASSERT_TRUE(fts::ExpandPath(u"%TEMP%\\x", out, 300));
  EXPECT_EQ(std::u16string(out), u"/var/tmp/loader\\x");
  ASSERT_TRUE(fts::ExpandPath(u"%NoSuchLoaderVar%\\x", out, 300));
  EXPECT_EQ(std::u16string(out), u"%NoSuchLoaderVar%\\x");
  // The capacity counts the terminator: 4 leaves room for "/ab", and the cut result still counts
  // as success.
  ASSERT_TRUE(fts::ExpandPath(u"/abcdef", out, 4));
  EXPECT_EQ(std::u16string(out), u"/ab");

  out[0] = u'k';
  // With no capacity the buffer stays untouched, while empty input fails but still writes a
  // terminator.
  EXPECT_FALSE(fts::ExpandPath(u"/a", out, 0));
  EXPECT_EQ(out[0], u'k');
  EXPECT_FALSE(fts::ExpandPath(u"", out, 300));
  EXPECT_EQ(out[0], 0);
  setenv("LOADER_TEST_HUGE", std::string(400, 'h').c_str(), 1);
  EXPECT_FALSE(fts::ExpandPath(u"%LOADER_TEST_HUGE%", out, 300));

  char narrow[8];
  // The expansion has 17 characters; 7 of them and the terminator fill the 8 bytes.
  ASSERT_TRUE(fts::ExpandPath("%TEMP%\\x", narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "/var/tm");
  EXPECT_FALSE(fts::ExpandPath(static_cast<const char*>(nullptr), narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "");
}

TEST_F(FtsFile, ExistenceAndSize) {
  const std::string file = file_.string(), folder = home_.string();
  EXPECT_TRUE(fts::FileExists(file.c_str()));
  EXPECT_FALSE(fts::FileExists(folder.c_str()));
  EXPECT_TRUE(fts::DirectoryExists(Wide(folder).c_str()));
  EXPECT_FALSE(fts::DirectoryExists(Wide(file).c_str()));
  EXPECT_FALSE(fts::FileExists((folder + "/missing").c_str()));
  EXPECT_FALSE(fts::FileExists(""));
  EXPECT_FALSE(fts::DirectoryExists(static_cast<const WCHAR*>(nullptr)));

  EXPECT_EQ(fts::FileSize(file.c_str()), 5);
  EXPECT_EQ(fts::FileSize(Wide(file).c_str()), 5);
  // Folders, missing files and empty names give -1, which no real size can be.
  EXPECT_EQ(fts::FileSize(folder.c_str()), -1);
  EXPECT_EQ(fts::FileSize((folder + "/missing").c_str()), -1);
  EXPECT_EQ(fts::FileSize(""), -1);
}

TEST_F(FtsFile, DiskFreeSpaceOnlyForFolders) {
  uint64_t free = 0;
  EXPECT_TRUE(fts::DiskFreeSpace(home_.string().c_str(), free));
  EXPECT_GT(free, 0u);
  // The marker 7 must survive both failing calls.
  free = 7;
  EXPECT_FALSE(fts::DiskFreeSpace(file_.string().c_str(), free));
  EXPECT_FALSE(fts::DiskFreeSpace(u"", free));
  EXPECT_EQ(free, 7u);
}

TEST_F(FtsFile, ModuleVersionsOfLoadedAndUnloadedLibraries) {
  const std::string fixture = MODULE_FIXTURE;
  const std::u16string base = Wide(fs::path(fixture).filename().string());
  DWORD a = 9, b = 9, c = 9, d = 9;
  // This must run before dlopen below, because a bare name is found only once the library is
  // loaded. The full path works either way.
  EXPECT_FALSE(fts::GetModuleVersionExt(base.c_str(), a, b, c, d, Collect));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].level, 2);
  EXPECT_EQ(g_reports[0].function, "fts::GetModuleVersionExt");
  // The system message ends with its own period, so the period of the surrounding text doubles it.
  EXPECT_EQ(g_reports[0].text, u"Cannot get module name [" + base +
                                   u"], the function returns error: The specified module could not be "
                                   u"found.. code (126)");
  EXPECT_FALSE(fts::GetModuleVersionExt(base.c_str(), a, b, c, d, nullptr));  // silent

  ASSERT_TRUE(fts::GetModuleVersion(fixture.c_str(), a, b, c, d));
  // 60000 does not fit a signed 16-bit number; a part read that way would come out as -5536.
  EXPECT_EQ((std::vector<DWORD>{a, b, c, d}), (std::vector<DWORD>{4, 5, 60000, 7}));

  void* library = dlopen(fixture.c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr);
  // Zeroed so that the numbers checked next can only come from this call.
  a = b = c = d = 0;
  EXPECT_TRUE(fts::GetModuleVersionExt(base.c_str(), a, b, c, d, Collect));
  EXPECT_EQ((std::vector<DWORD>{a, b, c, d}), (std::vector<DWORD>{4, 5, 60000, 7}));
  a = 0;
  EXPECT_TRUE(fts::GetModuleVersion(base.c_str(), a, b, c, d));  // by name while loaded
  EXPECT_EQ(a, 4u);
  dlclose(library);

  g_reports.clear();
  EXPECT_FALSE(fts::GetModuleVersionExt(u"", a, b, c, d, Collect));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, u"Module name is empty");
}

TEST_F(FtsFile, FileVersionPartsExpandVariablesAndFailWithoutAResource) {
  const fs::path fixture = MODULE_FIXTURE;
  setenv("LOADER_FIXTURE_DIR", fixture.parent_path().string().c_str(), 1);
  const std::u16string viaVariable = u"%LOADER_FIXTURE_DIR%/" + Wide(fixture.filename().string());
  DWORD a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(fts::GetFileVersionParts(viaVariable.c_str(), a, b, c, d));
  EXPECT_EQ(c, 60000u);
  // Set to 5 first, so the zeros below prove that a failing call clears all four parts.
  a = b = c = d = 5;
  EXPECT_FALSE(fts::GetFileVersionParts(Wide(file_.string()).c_str(), a, b, c, d));
  EXPECT_EQ((std::vector<DWORD>{a, b, c, d}), (std::vector<DWORD>{0, 0, 0, 0}));
}

}  // namespace
