/*
 * Checks the fts walks over folders and files on real trees built below LOADER_HOME. The fixture
 * makes the root folder and clears the report list before each test; File and Folder then add what
 * the test needs, and Capture records the callbacks. Trees are built with forward slashes, but the
 * walks join names with backslashes, so expected paths are the root followed by backslash pieces.
 */
#include "foundation/fts/FtsWalks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/filesystem/ArchiveAttribute.h"

namespace {

struct Reported {
  int32_t level, progressLevel, total, index;
  std::u16string text;
  std::string function;
};
std::vector<Reported> g_reports;

int Capture(int32_t level, int32_t progressLevel, int32_t total, int32_t index, const WCHAR* text,
            const char* function, int32_t, void*) {
  g_reports.push_back({level, progressLevel, total, index, text ? text : u"", function});
  return 0;
}

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class FtsWalks : public testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    // LOADER_HOME must be set, since a string cannot be built from a null pointer. Nothing here
    // empties the folder, so the exact results below need a home without leftovers from another
    // test.
    root_ = std::string(std::getenv("LOADER_HOME")) + "/walk";
    std::filesystem::create_directories(root_);
  }
  // Creates the parent folders first, so nested names work. The stream closes at the end of its
  // statement, so the content is on disk when a walk measures it.
  void File(const std::string& relative, const std::string& content = "data") {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative) << content;
  }
  void Folder(const std::string& relative) { std::filesystem::create_directories(root_ + "/" + relative); }
  std::string root_;
};

TEST_F(FtsWalks, TokenizeSkipsEmptyPieces) {
  EXPECT_EQ(fts::Tokenize(std::string("a;;b;"), ';'), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fts::Tokenize(std::u16string(u";x"), u';'), (std::vector<std::u16string>{u"x"}));
  EXPECT_TRUE(fts::Tokenize(std::string(";;"), ';').empty());
}

TEST_F(FtsWalks, FolderListNotRecursiveGivesTheFolderAndItsChildren) {
  Folder("Zeta/deep");
  Folder("alpha");
  // With 0 as the last argument the folder itself belongs to the result; a later test passes 2 and
  // gets only the children. Zeta/deep is missing because the walk stops after one level.
  auto folders = fts::FolderList(root_.c_str(), Capture, false, 0);
  EXPECT_EQ(folders, (std::set<std::string>{root_, root_ + "\\Zeta", root_ + "\\alpha"}));
  // Code-unit order: "Zeta" before "alpha".
  EXPECT_EQ(*std::next(folders.begin()), root_ + "\\Zeta");
  ASSERT_FALSE(g_reports.empty());
  // A total of -1 marks the closing report, which comes even when there are no subfolders.
  EXPECT_EQ(g_reports.back().total, -1);
  EXPECT_EQ(g_reports.back().level, 3);
}

TEST_F(FtsWalks, FolderListWithoutSubfoldersReportsOnlyItsEnd) {
  auto folders = fts::FolderList(root_.c_str(), Capture, false, 0);
  EXPECT_EQ(folders, (std::set<std::string>{root_}));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].total, -1);
  EXPECT_EQ(g_reports[0].progressLevel, 1);
}

TEST_F(FtsWalks, RecursiveFolderListWalksTheTreeWithProgress) {
  Folder("a/b/c");
  Folder("d");
  auto folders = fts::FolderList(W(root_).c_str(), Capture, true, 0);
  // The root, a, a\b, a\b\c and d make five.
  EXPECT_EQ(folders.size(), 5u);
  EXPECT_TRUE(folders.count(W(root_ + "\\a\\b\\c")));
  // Start report with the count of immediate subfolders, one item report each.
  EXPECT_EQ(g_reports.size() > 0 && g_reports[0].function == "fts::FolderNameList", true);
  // The total is 2 because only a and d lie directly below the root; b and c are not counted.
  bool sawStart = false;
  for (const auto& r : g_reports)
    if (r.level == 3 && r.total == 2 && r.text == W(root_)) sawStart = true;
  EXPECT_TRUE(sawStart);
}

TEST_F(FtsWalks, DeeperCallsNeitherAddTheFolderNorReportProgress) {
  Folder("x");
  auto folders = fts::FolderList(root_.c_str(), Capture, false, 2);
  EXPECT_EQ(folders, (std::set<std::string>{root_ + "\\x"}));
  for (const auto& r : g_reports) EXPECT_EQ(r.function, "fts::FolderNameList");
}

TEST_F(FtsWalks, LinkedFoldersAreNotWalked) {
  Folder("real");
  // The link leads back to the root, so a walk that followed it would go round in circles. The
  // link itself is not listed either.
  ASSERT_EQ(symlink(root_.c_str(), (root_ + "/real/loop").c_str()), 0);
  auto folders = fts::FolderList(root_.c_str(), nullptr, true, 0);
  EXPECT_EQ(folders, (std::set<std::string>{root_, root_ + "\\real"}));
}

TEST_F(FtsWalks, FilesListFiltersAndSkipsUnarchivedFiles) {
  File("a.txt");
  File("b.TXT");
  File("readme");
  File("c.log");
  File("hidden.txt");
  // With the attribute cleared, this file stays out of the results although "*.txt" matches its
  // name.
  ASSERT_TRUE(platform::SetArchiveAttribute(root_ + "/hidden.txt", false));
  Folder("sub.txt");

  // The pattern ignores case, so b.TXT is found. Neither "readme" nor "*." picks the file without
  // an extension; "readme*" below does. The folder sub.txt is no file and is left out.
  EXPECT_EQ(fts::FilesList(root_.c_str(), nullptr, "*.txt;readme;*."),
            (std::set<std::string>{"a.txt", "b.TXT"}));
  EXPECT_EQ(fts::FilesList(root_.c_str(), nullptr, "readme*"), (std::set<std::string>{"readme"}));
  // An empty filter takes every name, but still not the file whose archive attribute is cleared.
  EXPECT_EQ(fts::FilesList(root_.c_str(), nullptr, ""),
            (std::set<std::string>{"a.txt", "b.TXT", "c.log", "readme"}));
  EXPECT_TRUE(fts::FilesList(root_.c_str(), nullptr, "readme;x").empty());
}

TEST_F(FtsWalks, FileTreesGiveFullPathsAndSizes) {
  File("top.bin", "12345");
  File("sub/inner.bin", "123");
  File("sub/deeper/leaf.bin", "1");
  std::set<std::u16string> paths;
  fts::FilesList(W(root_).c_str(), Capture, true, paths, nullptr);
  EXPECT_EQ(paths, (std::set<std::u16string>{W(root_ + "\\top.bin"), W(root_ + "\\sub\\inner.bin"),
                                             W(root_ + "\\sub\\deeper\\leaf.bin")}));
  std::set<std::string> shallow;
  fts::FilesList(root_.c_str(), nullptr, false, shallow, nullptr);
  // These are top.bin and sub\inner.bin; leaf.bin lies one level too deep.
  EXPECT_EQ(shallow.size(), 2u);  // the folder and its immediate subfolders

  std::map<std::u16string, int64_t> sizes;
  // The return value is the sum of the sizes, 5 + 3 + 1.
  EXPECT_EQ(fts::FilesList(W(root_).c_str(), nullptr, true, sizes, nullptr), 9);
  EXPECT_EQ(sizes[W(root_ + "\\sub\\inner.bin")], 3);
}

TEST_F(FtsWalks, FolderSizeCountsReadableFiles) {
  File("top.bin", "12345");
  File("sub/inner.bin", "123");
  // Without recursion only the folder's own files count, so inner.bin is left out here, unlike in
  // the shallow file list above. With recursion the sum is 5 + 3.
  EXPECT_EQ(fts::FolderSize(root_.c_str(), nullptr, false), 5);
  EXPECT_EQ(fts::FolderSize(W(root_).c_str(), nullptr, true), 8);
  // The cast picks the narrow overload, which a bare null could not do. The -1 keeps the failure
  // apart from an empty folder.
  EXPECT_EQ(fts::FolderSize(static_cast<const char*>(nullptr), Capture, true), -1);
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().text, u"Directory name cannot be empty");
  EXPECT_EQ(g_reports.back().level, 1);
}

TEST_F(FtsWalks, ForceDirectoryCreatesTheMissingTail) {
  Folder("a");
  const std::string path = root_ + "\\a\\b\\c";
  // Backslashes in the path are taken as separators, as the check with forward slashes below
  // shows. Only b and c are missing at this point.
  EXPECT_TRUE(fts::ForceDirectory(path.c_str(), Capture));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/a/b/c"));
  // A folder that already exists counts as success.
  EXPECT_TRUE(fts::ForceDirectory(W(root_ + "/a/b/c").c_str(), nullptr));

  // A plain file now stands where a folder is needed, so nothing can be created below it.
  File("plain");
  const std::string blocked = root_ + "\\plain\\sub";
  EXPECT_FALSE(fts::ForceDirectory(blocked.c_str(), Capture));
  ASSERT_FALSE(g_reports.empty());
  // The text check below asks only for a match at position 0, leaving the error details after the
  // bracket open.
  EXPECT_EQ(g_reports.back().level, 1);
  // The prefix that failed is the file in the way.
  EXPECT_EQ(g_reports.back().text.find(W("Cannot create folder " + root_ + "\\plain [")), 0u);

  g_reports.clear();
  // An empty path is refused with the same text as a null one would suggest, and with exactly one
  // report.
  EXPECT_FALSE(fts::ForceDirectory("", Capture));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, u"File path is null");
}

TEST_F(FtsWalks, NullFoldersAreReported) {
  EXPECT_TRUE(fts::FolderNameList(static_cast<const WCHAR*>(nullptr), Capture).empty());
  EXPECT_TRUE(fts::FilesList(static_cast<const char*>(nullptr), Capture, nullptr).empty());
  std::map<std::u16string, int64_t> sizes;
  // This overload returns a sum, so a missing folder gives -1 where an empty set would be
  // ambiguous.
  EXPECT_EQ(fts::FilesList(static_cast<const WCHAR*>(nullptr), Capture, true, sizes, nullptr), -1);
  // One report from each of the three calls.
  EXPECT_EQ(g_reports.size(), 3u);
}

}  // namespace
