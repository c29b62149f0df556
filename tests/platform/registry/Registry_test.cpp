/*
 * Exercises the registry calls and the database behind them. The fixture tests share an open
 * HKCU\Software\Test key and cover creation, lookup, typed queries, text conversion, enumeration,
 * deletion and access rights. The store tests look at the file permissions, at switching
 * LOADER_HOME while the process runs, and at changes made by a second process. For the last one
 * the test binary starts itself again with a filter that selects RegistryChildProcess.WriteValue,
 * and an environment variable tells that test it is the child.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/RegistryStore.h"

extern char** environ;

namespace {

using namespace win;

// TearDown closes the handle but deletes nothing, so what a test writes is not undone here.
// QueryInfoCountsAndLongestLengths expects exactly one sub-key and one value, and so depends on
// starting with an empty key.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  // The registry counts data in bytes, terminator included: a one-character text is stored as 4
  // bytes.
  void SetString(const char16_t* name, std::u16string text) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryTest, CreateReportsDispositionAndOpenMatchesWithoutCase) {
  HKEY sub = nullptr;
  DWORD disposition = 0;
  // Creates the missing parent Alpha along with Beta; the disposition speaks for the last part of
  // the path.
  ASSERT_EQ(RegCreateKeyExA(key_, "Alpha\\Beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(sub);
  // The same path in other letter case must find the existing key, not create a second one.
  ASSERT_EQ(RegCreateKeyExA(key_, "ALPHA\\beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(sub);

  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\TEST\\alpha\\BETA", 0, KEY_READ, &sub),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegOpenKeyExA(key_, "Alpha\\Gamma", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
  // The hives are separate.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &sub),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesRootIsLocalMachineSoftwareClasses) {
  HKEY sub = nullptr;
  // Created through one root and opened through another: HKEY_CLASSES_ROOT has to lead to the same
  // stored key as Software\Classes under HKEY_LOCAL_MACHINE, not to a copy.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ".cod", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.COD", 0, KEY_READ, &sub),
            ERROR_SUCCESS);
  RegCloseKey(sub);
}

TEST_F(RegistryTest, QueryGivesSizeMoreDataAndTypedData) {
  DWORD number = 0x12345678;
  ASSERT_EQ(RegSetValueExA(key_, "Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With a null data pointer the call succeeds and reports just type and size.
  ASSERT_EQ(RegQueryValueExA(key_, "COUNT", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  BYTE small[2];
  size = sizeof small;
  // Two bytes cannot hold a DWORD. The call fails but still sets size to the 4 bytes needed, so a
  // caller can enlarge its buffer and retry.
  EXPECT_EQ(RegQueryValueExA(key_, "Count", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  DWORD read = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExA(key_, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(read, number);
  EXPECT_EQ(RegQueryValueExA(key_, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is refused, since the call could not know how much room
  // there is.
  EXPECT_EQ(RegQueryValueExA(key_, "Count", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, StringsAreUtf16AndConvertedForNarrowCalls) {
  SetString(u"Greek", u"\u0391\u03B2");  // Alpha, beta
  char narrow[16] = {};
  DWORD size = sizeof narrow, type = 0;
  // Narrow calls use UTF-8. Each Greek letter takes two bytes there, which gives the size of 5
  // with the terminator, whereas the stored UTF-16 form has 6 bytes.
  ASSERT_EQ(RegQueryValueExA(key_, "Greek", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 5u);  // four bytes and the terminator
  EXPECT_STREQ(narrow, "\xCE\x91\xCE\xB2");

  const char text[] = "plain";
  // The opposite direction: 6 narrow bytes with terminator come back as 12 wide bytes.
  // REG_EXPAND_SZ is converted like REG_SZ and keeps its type.
  ASSERT_EQ(RegSetValueExA(key_, "Plain", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof text),
            ERROR_SUCCESS);
  char16_t wide[16] = {};
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key_, u"plain", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(size, sizeof text * 2);
  EXPECT_EQ(std::u16string(wide), u"plain");
}

TEST_F(RegistryTest, EnumeratesKeysSortedAndValuesInCreationOrder) {
  for (const char* name : {"beta", "Alpha", "gamma"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key_, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  std::vector<std::string> keys;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // The length goes in as the room in the buffer and comes out as the name's length without
    // terminator, so it has to be reset before each call.
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(length, strlen(name));
    keys.emplace_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  SetString(u"zeta", u"1");
  SetString(u"Alpha", u"2");
  SetString(u"ZETA", u"3");  // rewrite keeps the place
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name, type = 0, size = 0;
    LONG rc = RegEnumValueA(key_, i, name, &length, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    // The data size is reported in narrow form for the A call: one character and its terminator,
    // though 4 bytes are stored.
    EXPECT_EQ(size, 2u);
    values.emplace_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha"}));

  DWORD length = 3;  // "zeta" needs 5
  EXPECT_EQ(RegEnumValueA(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // "Alpha" sorts first and has 5 characters, so a buffer of 5 lacks room for the terminator.
  length = 5;
  EXPECT_EQ(RegEnumKeyExA(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST_F(RegistryTest, QueryInfoCountsAndLongestLengths) {
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(key_, "Longer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  SetString(u"N", u"\u00E9t\u00E9");  // 8 bytes wide, 6 narrow
  DWORD keys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &keys, &longestKey, nullptr, &values,
                             &longestName, &longestData, nullptr, nullptr),
            ERROR_SUCCESS);
  // Name lengths are in characters without terminator, 6 for "Longer" and 1 for "N", while the
  // data length is in bytes and includes the terminator.
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(longestKey, 6u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(longestName, 1u);
  EXPECT_EQ(longestData, 8u);
  // The A form measures the text as it would be after conversion: two bytes for each accented
  // letter, one for the t and one for the terminator.
  ASSERT_EQ(RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &longestData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(longestData, 6u);
}

TEST_F(RegistryTest, DeleteValueKeyAndTree) {
  SetString(u"v", u"x");
  EXPECT_EQ(RegDeleteValueA(key_, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key_, "V"), ERROR_FILE_NOT_FOUND);

  HKEY sub = nullptr, held = nullptr;
  // Handles to the deepest key and to the top one stay open across the deletion, to show what
  // happens to both.
  ASSERT_EQ(RegCreateKeyExA(key_, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(key_, "A", 0, KEY_READ, &held), ERROR_SUCCESS);
  // A plain delete refuses a key with sub-keys and leaves it whole, so the tree delete that
  // follows still finds everything.
  EXPECT_EQ(RegDeleteKeyA(key_, "A"), ERROR_ACCESS_DENIED);  // has sub-keys
  EXPECT_EQ(RegDeleteTreeA(key_, "A"), ERROR_SUCCESS);
  DWORD size = 0;
  // An open handle stays a valid handle after its key is gone, but using it reports
  // ERROR_KEY_DELETED instead of a missing value. It still has to be closed.
  EXPECT_EQ(RegQueryValueExA(held, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExA(sub, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExA(key_, "A", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  RegCloseKey(sub);
  RegCloseKey(held);
  EXPECT_EQ(RegDeleteTreeA(key_, "A"), ERROR_FILE_NOT_FOUND);
  // An empty name means the given key itself, and a root cannot be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
}

// Rights belong to the handle, not to the key: the key that key_ may write is refused through a
// handle opened with KEY_READ, both for setting values and for creating sub-keys.
TEST_F(RegistryTest, AccessRightsAreChecked) {
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(readOnly, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  EXPECT_EQ(RegOpenKeyExA(nullptr, "x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
}

TEST(RegistryStoreTest, DatabaseIsOwnerOnly) {
  HKEY key = nullptr;
  // Creating a key makes sure the database file and its folder exist before their modes are read.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  struct stat st {};
  auto path = platform::RegistryStore::DatabasePath();
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others. The folder also needs the execute bit to be entered.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The open database serves accesses only while LOADER_HOME names its home:
// another home gets a store of its own, and the first one's values are
// there again on the way back.
TEST(RegistryStoreTest, FollowsTheHomeBetweenAccesses) {
  // LOADER_HOME must already be set here, because a std::string cannot be built from a null
  // pointer.
  const std::string first = std::getenv("LOADER_HOME");
  const std::string second = first + "/second-home";
  // Opens the key anew for each access, so no handle is carried from one home to the other.
  // ASSERT_EQ works here because the lambda returns nothing.
  auto setValue = [](DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Homes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Which", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  };
  // Gives 0 when the key or the value is missing, which is why the test writes only nonzero
  // numbers.
  auto value = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Homes", 0, KEY_READ, &key) != ERROR_SUCCESS) return DWORD(0);
    DWORD read = 0, size = 4;
    if (RegQueryValueExA(key, "Which", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) != ERROR_SUCCESS)
      read = 0;
    RegCloseKey(key);
    return read;
  };
  setValue(1);
  setenv("LOADER_HOME", second.c_str(), 1);
  // The second home has no Homes key yet; seeing 1 here would mean the first database was still in
  // use.
  EXPECT_EQ(value(), 0u);
  setValue(2);
  struct stat st {};
  EXPECT_EQ(stat((second + "/registry/registry.db").c_str(), &st), 0);
  setenv("LOADER_HOME", first.c_str(), 1);
  EXPECT_EQ(value(), 1u);
  setenv("LOADER_HOME", second.c_str(), 1);
  EXPECT_EQ(value(), 2u);
  // Puts the first home back, so that tests running later in this process do not use the second
  // one.
  setenv("LOADER_HOME", first.c_str(), 1);
}

// Run in a second process by the test below.
TEST(RegistryChildProcess, WriteValue) {
  const char* home = std::getenv("REGISTRY_CHILD_HOME");
  // In an ordinary run the variable is absent and the test skips itself without touching the
  // registry.
  if (!home) GTEST_SKIP() << "only run as the child of SeesWritesOfAnotherProcess";
  // Must come before the first registry access, so that the child opens the parent's database
  // whatever LOADER_HOME it has at this point.
  setenv("LOADER_HOME", home, 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD value = 42;
  ASSERT_EQ(RegSetValueExA(key, "FromChild", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryStoreTest, SeesWritesOfAnotherProcess) {
  HKEY key = nullptr;
  // The parent opens the key and queries it before the child runs. The later read therefore goes
  // through a handle and a database that were already in use when the other process wrote.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "FromChild", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  std::string home = std::getenv("LOADER_HOME");
  std::string envHome = "REGISTRY_CHILD_HOME=" + home;
  // Holds pointers, not copies: the strings of environ and envHome have to stay alive until the
  // spawn. The list must end with a null pointer.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(envHome.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=RegistryChildProcess.WriteValue";
  // The path resolves to the running test binary in the spawned process too, so the binary's
  // location need not be known.
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A failed check in the child gives a nonzero exit code, but a skipped test also exits with 0.
  // The value read below is what proves the write took place.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  DWORD value = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "FromChild", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
  RegCloseKey(key);
}

}  // namespace
