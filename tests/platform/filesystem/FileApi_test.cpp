/*
 * Checks the Win32-style file calls on a POSIX file system. The tests open, read, write, move and
 * delete files through handles, then look at the result with native calls, so that contents,
 * permission bits and links are seen from outside as well. Later tests cover how Windows paths map
 * to native ones below the loader's home, how names are matched without regard to case, and how
 * access entries and wide names are stored. Failures are checked by their Win32 error code, which
 * has to be read before another call replaces it.
 */
#include "platform/filesystem/FileApi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/LoaderHome.h"
#include "platform/filesystem/FileSecurity.h"
#include "platform/filesystem/PathMapping.h"

namespace fs = std::filesystem;

namespace {

// The tests share one folder and keep apart by using different file names. Several of them create
// with CREATE_NEW or expect a file to be missing, so the folder must hold nothing from an earlier
// run.
class FileApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::LoaderHomeFolder("files");
    base_ = root_.string();
  }
  std::string At(const std::string& name) const { return base_ + "/" + name; }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  std::string base_;
};

TEST_F(FileApiTest, DispositionsCreateOpenAndTruncateAsWin32) {
  const std::string path = At("d.txt");
  HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);

  h = win::CreateFileA(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(win::WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  win::CloseHandle(h);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A new file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(win::CreateFileA(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);

  h = win::CreateFileA(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  // The open succeeds and still sets an error code: that is how a caller learns that the file was
  // there before and was not created.
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // The end of "hello" is position 5. OPEN_ALWAYS keeps the content, so the write that follows
  // appends to it.
  EXPECT_EQ(win::SetFilePointer(h, 0, nullptr, win::FILE_END), 5u);
  EXPECT_TRUE(win::WriteFile(h, "!", 1, &written, nullptr));
  win::CloseHandle(h);
  EXPECT_EQ(Read(path), "hello!");

  h = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0,
                       nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // CREATE_ALWAYS reports the existing file in the same way but empties it.
  EXPECT_EQ(win::GetFileSize(h, nullptr), 0u);
  win::CloseHandle(h);

  EXPECT_EQ(win::CreateFileA(At("missing/x.txt").c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win::CreateFileA(nullptr, win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

TEST_F(FileApiTest, ReadsSeeksAndReportsEndOfFile) {
  Write(At("r.bin"), "0123456789");
  HANDLE h = win::CreateFileA(At("r.bin").c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                              win::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD read = 0;
  // Three back from the end of ten bytes is position 7, which leaves "789" to read.
  EXPECT_EQ(win::SetFilePointer(h, -3, nullptr, win::FILE_END), 7u);
  EXPECT_TRUE(win::ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "789");
  // Reading at the end of the file succeeds with zero bytes, so a caller must test the count and
  // not the result.
  EXPECT_TRUE(win::ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);
  // A position before the start is refused with an error code of its own.
  EXPECT_EQ(win::SetFilePointer(h, -1, nullptr, win::FILE_BEGIN), win::INVALID_SET_FILE_POINTER);
  EXPECT_EQ(win::GetLastError(), win::ERROR_NEGATIVE_SEEK);
  DWORD written = 0;
  // The handle was opened for reading only, so the write is denied by the handle's access,
  // whatever the file's own permissions are.
  EXPECT_FALSE(win::WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(h);
  EXPECT_FALSE(win::ReadFile(win::INVALID_HANDLE_VALUE, buffer, 1, &read, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST_F(FileApiTest, CreationNeverFollowsALink) {
  Write(At("victim.txt"), "keep");
  ASSERT_EQ(symlink(At("victim.txt").c_str(), At("link.txt").c_str()), 0);
  // These are the three dispositions that may create a file. With a link at the name, each must
  // fail, even the two that would accept an existing file.
  for (DWORD disposition : {win::CREATE_NEW, win::CREATE_ALWAYS, win::OPEN_ALWAYS}) {
    EXPECT_EQ(win::CreateFileA(At("link.txt").c_str(), win::GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr),
              win::INVALID_HANDLE_VALUE)
        << disposition;
  }
  // Checked after the loop, this shows that CREATE_ALWAYS did not empty the file behind the link
  // before failing.
  EXPECT_EQ(Read(At("victim.txt")), "keep");
}

TEST_F(FileApiTest, ReadOnlyMeansNoWriteBit) {
  const std::string path = At("ro.txt");
  Write(path, "x");
  EXPECT_EQ(win::GetFileAttributesA(path.c_str()) & win::FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(win::SetFileAttributesA(path.c_str(), win::FILE_ATTRIBUTE_READONLY));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(win::GetFileAttributesA(path.c_str()) & win::FILE_ATTRIBUTE_READONLY, 0u);

  // POSIX lets a file without write bits be unlinked if its folder is writable, so the call has to
  // check for the read-only state itself.
  EXPECT_FALSE(win::DeleteFileA(path.c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::CreateFileA(path.c_str(), win::GENERIC_WRITE, 0, nullptr, win::OPEN_EXISTING, 0, nullptr),
            win::INVALID_HANDLE_VALUE);

  // NORMAL gives the write bit back, and without that the delete below would be refused again.
  ASSERT_TRUE(win::SetFileAttributesA(path.c_str(), win::FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(win::DeleteFileA(path.c_str()));
  EXPECT_EQ(win::GetFileAttributesA(path.c_str()), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  EXPECT_NE(win::GetFileAttributesA(base_.c_str()) & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FileApiTest, AFileHeldWithoutShareDeleteCannotBeDeletedOrMoved) {
  const std::string path = At("held.txt");
  Write(path, "x");
  // The handle shares reading but not deletion, and that blocks a rename as well as a delete for
  // as long as it is open.
  HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(win::DeleteFileA(path.c_str()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(win::MoveFileExA(path.c_str(), At("moved.txt").c_str(), 0));
  win::CloseHandle(h);

  // With deletion shared, the move goes through while the handle is still open.
  h = win::CreateFileA(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_DELETE, nullptr, win::OPEN_EXISTING, 0,
                       nullptr);
  EXPECT_TRUE(win::MoveFileExA(path.c_str(), At("moved.txt").c_str(), 0));
  win::CloseHandle(h);
  // A new file "y" now stands at the old name and "x" at the moved one. The final read tells which
  // of them survived: the plain move must refuse, and the replacing one must put "x" back.
  Write(path, "y");
  EXPECT_FALSE(win::MoveFileExA(At("moved.txt").c_str(), path.c_str(), 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(win::MoveFileExA(At("moved.txt").c_str(), path.c_str(), win::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(path), "x");
}

TEST_F(FileApiTest, WindowsPathsMapBelowTheDriveAndNetworkRoots) {
  // The drive letter becomes a folder in lower case, and a server path goes below "network". A
  // relative path just has its backslashes turned.
  EXPECT_EQ(platform::NativePath("C:\\data\\a.txt"), (platform::LoaderHome() / "drives/c/data/a.txt").string());
  EXPECT_EQ(platform::NativePath("d:"), (platform::LoaderHome() / "drives/d").string());
  EXPECT_EQ(platform::NativePath("\\\\server\\share\\x.log"),
            (platform::LoaderHome() / "network/server/share/x.log").string());
  EXPECT_EQ(platform::NativePath("rel\\sub/file"), "rel/sub/file");
  // A server alone, or a server and a share, counts as a root, with or without a trailing
  // backslash. One more component, or a native path, does not.
  EXPECT_TRUE(platform::IsNetworkRootPath("\\\\server"));
  EXPECT_TRUE(platform::IsNetworkRootPath("\\\\server\\share\\"));
  EXPECT_FALSE(platform::IsNetworkRootPath("\\\\server\\share\\dir"));
  EXPECT_FALSE(platform::IsNetworkRootPath("/server/share"));

  fs::create_directories(platform::LoaderHome() / "drives/c/Data");
  Write((platform::LoaderHome() / "drives/c/Data/Settings.XML").string(), "s");
  // The exact name first, then a case-insensitive match in its folder.
  EXPECT_EQ(platform::ResolvePath("C:\\data\\settings.xml"),
            (platform::LoaderHome() / "drives/c/Data/Settings.XML").string());
  // Parts that exist take their spelling on disk, so DATA becomes Data; new\file.txt does not
  // exist and stays as given. A file created through such a path thus lands in the existing
  // folder.
  EXPECT_EQ(platform::ResolvePath("c:\\DATA\\new\\file.txt"),
            (platform::LoaderHome() / "drives/c/Data/new/file.txt").string());
  // The attribute call must resolve names in the same way as ResolvePath.
  EXPECT_NE(win::GetFileAttributesA("C:\\DATA\\SETTINGS.xml"), win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileApiTest, AnExistingFileIsOpenedByItsExactNameElseWithoutRegardToCase) {
  fs::create_directories(root_ / "Case");
  Write(At("Case/Name.txt"), "upper");
  // Returns the content, or "error" and the code, so that success and failure can be compared as
  // one string. The buffer takes 16 bytes, enough for the short texts used here.
  auto readAll = [](const std::string& path, DWORD disposition, DWORD access) -> std::string {
    HANDLE h = win::CreateFileA(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) return "error " + std::to_string(win::GetLastError());
    char buffer[16] = {};
    DWORD read = 0;
    win::ReadFile(h, buffer, sizeof buffer, &read, nullptr);
    win::CloseHandle(h);
    return std::string(buffer, read);
  };
  EXPECT_EQ(readAll(At("case/NAME.TXT"), win::OPEN_EXISTING, win::GENERIC_READ), "upper");
  // A second file whose name differs in case alone needs a file system that tells the two apart.
  // With both present, the exact name must win each time.
  Write(At("Case/name.txt"), "lower");
  EXPECT_EQ(readAll(At("Case/name.txt"), win::OPEN_EXISTING, win::GENERIC_READ), "lower");
  EXPECT_EQ(readAll(At("Case/Name.txt"), win::OPEN_EXISTING, win::GENERIC_READ), "upper");
  // A trailing backslash asks for a folder, so a plain file does not match.
  EXPECT_EQ(readAll(At("Case/Name.txt\\"), win::OPEN_EXISTING, win::GENERIC_READ),
            "error " + std::to_string(win::ERROR_PATH_NOT_FOUND));
  // The errors are those of the name resolved.
  EXPECT_EQ(readAll(At("CASE/missing.txt"), win::OPEN_EXISTING, win::GENERIC_READ),
            "error " + std::to_string(win::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(readAll(At("nowhere/missing.txt"), win::OPEN_EXISTING, win::GENERIC_READ),
            "error " + std::to_string(win::ERROR_PATH_NOT_FOUND));
  // The folder is found in spite of its case, but a folder cannot be opened as a file, which Win32
  // reports as access denied.
  EXPECT_EQ(readAll(At("CASE"), win::OPEN_EXISTING, win::GENERIC_READ),
            "error " + std::to_string(win::ERROR_ACCESS_DENIED));
  // Truncation finds the file the same way.
  Write(At("Case/Only.txt"), "only");
  // The empty string means that the open succeeded and nothing was left to read; a failure would
  // give "error" and a code.
  EXPECT_EQ(readAll(At("case/ONLY.TXT"), win::TRUNCATE_EXISTING, win::GENERIC_READ | win::GENERIC_WRITE), "");
  EXPECT_EQ(Read(At("Case/Only.txt")), "");
  EXPECT_EQ(Read(At("Case/Name.txt")), "upper");
  EXPECT_EQ(Read(At("Case/name.txt")), "lower");
}

TEST_F(FileApiTest, DriveLettersFollowTheConfiguredRoot) {
  // The variable is set just around the one call that needs it, and is removed before the
  // assertion, so a failure cannot leave the changed root to later tests.
  setenv("LOADER_DRIVES", base_.c_str(), 1);
  fs::create_directories(root_ / "e");
  HANDLE h = win::CreateFileA("E:\\mapped.txt", win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
  unsetenv("LOADER_DRIVES");
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  EXPECT_TRUE(fs::exists(root_ / "e/mapped.txt"));
}

TEST_F(FileApiTest, SecurityEntriesBecomeAnAccessList) {
  const std::string path = At("protected.bin");
  win::SECURITY_DESCRIPTOR descriptor;
  // The first entry names the user running the test, who also owns the new file. It is not
  // expected back as an entry of its own, so of the two only group 4242 is read.
  descriptor.entries = {{win::FileAccessEntry::Kind::User, static_cast<uint32_t>(geteuid())},
                        {win::FileAccessEntry::Kind::Group, 4242}};
  win::SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_WRITE, 0, &attributes, win::CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  const auto entries = platform::ReadAccessEntries(path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, win::FileAccessEntry::Kind::Group);
  EXPECT_EQ(entries[0].id, 4242u);
}

TEST_F(FileApiTest, WideNamesAreUtf8OnDisk) {
  // The name has one character that takes two bytes in UTF-8 and one outside the 16-bit range.
  // U+00E9 is stored as C3 A9, and U+1F600, a surrogate pair in UTF-16, as F0 9F 98 80.
  const std::u16string name = u"caf\u00e9-\U0001F600.txt";
  const std::u16string wide = platform::NarrowPathToWide(base_) + u"/" + name;
  HANDLE h = win::CreateFileW(reinterpret_cast<const WCHAR*>(wide.c_str()), win::GENERIC_WRITE, 0, nullptr,
                              win::CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  EXPECT_TRUE(fs::exists(At("caf\xc3\xa9-\xf0\x9f\x98\x80.txt")));
  // 0xD800 is the first half of a surrogate pair with no second half. It has no UTF-8 form, so the
  // name is refused.
  const WCHAR lone[] = {u'a', 0xD800, 0};
  EXPECT_EQ(win::CreateFileW(lone, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr),
            win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
}

}  // namespace
