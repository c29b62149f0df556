/*
 * Covers saving a registry tree to a file and restoring it, the 64-bit view flag, and change
 * notifications. The hive tests share one scratch file name and depend on two privileges in the
 * process token, which the fixture turns on beforehand and a test turns off to see the refusal.
 * Results are read back through newly opened keys, not through the handles that wrote them. The
 * notification tests tie a registration to an event and wait on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Handle.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryHive.h"
#include "platform/registry/RegistryNotify.h"
#include "platform/system/Token.h"
#include "platform/threading/Event.h"
#include "platform/threading/Wait.h"

namespace {

using namespace win;

// Creates missing keys along the path as well, which the nested test keys rely on. A failure is
// recorded without ending the test. The caller closes the key.
HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

// A fatal failure in here leaves just this helper; the calling test goes on.
void SetDword(HKEY key, const char* name, DWORD value) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
}

// False covers a missing key, a missing value and a value of another type alike. The key is closed
// before the result is judged, so no path leaks it.
bool ReadDword(const char* path, const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 4, type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD;
}

void Privilege(const char* name, bool on) {
  LUID luid{};
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, name, &luid));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(TOKEN_ADJUST_PRIVILEGES, &token));
  // One entry in the list; attributes of 0 turn the privilege off. The change stays with the
  // process after the token handle is closed, so a test that needs it on must set it again.
  TOKEN_PRIVILEGES state{1, {{luid, on ? SE_PRIVILEGE_ENABLED : 0u}}};
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr));
  CloseHandle(token);
}

class RegistryHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Privilege("SeBackupPrivilege", true);
    Privilege("SeRestorePrivilege", true);
    file_ = platform::RegistryHiveScratchFile().string();
  }
  // Doesn't mind a file that was never made, and takes away a symbolic link itself, not what it
  // points to.
  void TearDown() override { std::filesystem::remove(file_); }
  std::string file_;
};

TEST_F(RegistryHiveTest, SavedTreeRestoresIntoAnotherKey) {
  HKEY source = Create("Software\\HiveSrc");
  SetDword(source, "Top", 1);
  HKEY child = Create("Software\\HiveSrc\\Child\\Grand");
  SetDword(child, "Deep", 3);
  const WCHAR text[] = u"wide \u00e9";
  // The size is in bytes and includes the terminator: seven characters of two bytes, 14.
  ASSERT_EQ(RegSetValueExW(child, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  RegCloseKey(child);

  ASSERT_EQ(RegSaveKeyA(source, file_.c_str(), nullptr), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The saved tree is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing file is never overwritten by a save, so the scratch name must be free beforehand.
  EXPECT_EQ(RegSaveKeyA(source, file_.c_str(), nullptr), ERROR_ALREADY_EXISTS);

  HKEY destination = Create("Software\\HiveDst");
  // This value isn't in the saved tree. It has to be gone afterwards, which shows that a restore
  // replaces the contents and doesn't merge them.
  SetDword(destination, "Old", 9);
  EXPECT_EQ(RegRestoreKeyA(destination, file_.c_str(), REG_FORCE_RESTORE), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_FALSE(ReadDword("Software\\HiveDst", "Old", &value));
  EXPECT_TRUE(ReadDword("Software\\HiveDst", "Top", &value));
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(ReadDword("Software\\HiveDst\\Child\\Grand", "Deep", &value));
  EXPECT_EQ(value, 3u);
  HKEY grand = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\HiveDst\\Child\\Grand", 0, KEY_READ, &grand),
            ERROR_SUCCESS);
  WCHAR read[32] = {};
  DWORD size = sizeof read;
  EXPECT_EQ(RegQueryValueExW(grand, u"Text", nullptr, nullptr, reinterpret_cast<BYTE*>(read), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(read), u"wide \u00e9");
  RegCloseKey(grand);
  // Without the force flag a key with sub-keys is refused.
  EXPECT_EQ(RegRestoreKeyA(destination, file_.c_str(), 0), ERROR_ACCESS_DENIED);
  RegCloseKey(destination);
  RegCloseKey(source);
}

TEST_F(RegistryHiveTest, NeedsThePrivilegesAndRefusesDamagedFilesAndLinks) {
  HKEY key = Create("Software\\HivePriv");
  SetDword(key, "A", 1);
  Privilege("SeBackupPrivilege", false);
  EXPECT_EQ(RegSaveKeyA(key, file_.c_str(), nullptr), ERROR_PRIVILEGE_NOT_HELD);
  // The privilege is checked before the file is made, so a refused save leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(file_));
  Privilege("SeBackupPrivilege", true);
  ASSERT_EQ(RegSaveKeyA(key, file_.c_str(), nullptr), ERROR_SUCCESS);

  Privilege("SeRestorePrivilege", false);
  EXPECT_EQ(RegRestoreKeyA(key, file_.c_str(), REG_FORCE_RESTORE), ERROR_PRIVILEGE_NOT_HELD);
  Privilege("SeRestorePrivilege", true);

  // Cut the file short: nothing of the key changes.
  auto size = std::filesystem::file_size(file_);
  std::filesystem::resize_file(file_, size - 1);
  // Set after the save, so a restore that went through would remove it. That it is still there
  // shows the damaged file was rejected before the key was touched.
  SetDword(key, "B", 2);
  EXPECT_EQ(RegRestoreKeyA(key, file_.c_str(), REG_FORCE_RESTORE), ERROR_BADDB);
  DWORD value = 0;
  EXPECT_TRUE(ReadDword("Software\\HivePriv", "B", &value));

  // A symbolic link at the scratch name is neither followed nor replaced.
  std::filesystem::remove(file_);
  std::string target = file_ + ".target";
  // The link's target doesn't exist. A save that followed the link would create it, which the
  // check below would notice.
  std::filesystem::create_symlink(target, file_);
  EXPECT_NE(RegSaveKeyA(key, file_.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(target));
  RegCloseKey(key);
}

TEST(RegistryView, SixtyFourBitFlagIsAcceptedAndKept) {
  HKEY key = Create("Software\\View", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  ASSERT_NE(key, nullptr);
  // The handle remembers the view flag along with the rights it was opened with.
  EXPECT_EQ(platform::RegistryKeyAccess(key), KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\View", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Opening the same key without the flag gives the plain rights, so the flag belongs to the
  // handle and not to the key.
  EXPECT_EQ(platform::RegistryKeyAccess(key), KEY_READ);
  RegCloseKey(key);
}

TEST(RegistryNotify, EventIsSetOnceOnAChangeOfWhatTheFilterCovers) {
  HKEY key = Create("Software\\Watched");
  HKEY writer = Create("Software\\Watched\\Sub");
  // Manual reset: once set, the event stays set through a wait. It is cleared before each new
  // registration so that an old signal can't pass for a new one.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  SetDword(writer, "NotWatched", 1);  // below the key, and the watch is not a subtree one
  // A short wait, since nothing is meant to happen and its full length is spent on each run. The
  // later waits end as soon as the event is set.
  EXPECT_EQ(WaitForSingleObject(event, 300), WAIT_TIMEOUT);
  SetDword(key, "Watched", 1);
  EXPECT_EQ(WaitForSingleObject(event, 10000), 0u);

  ResetEvent(event);
  // A registration is used up by the change it reports, so watching further takes a new call, this
  // time with the subtree included.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  SetDword(writer, "NowWatched", 2);
  EXPECT_EQ(WaitForSingleObject(event, 10000), 0u);

  ResetEvent(event);
  // No name changes after this call, so closing the key is what sets the event.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_SUCCESS);
  RegCloseKey(key);  // closing the handle ends the registration and sets the event
  EXPECT_EQ(WaitForSingleObject(event, 10000), 0u);
  RegCloseKey(writer);
  CloseHandle(event);
}

TEST(RegistryNotify, RefusesBadArgumentsAndKeysWithoutNotifyRight) {
  HKEY key = Create("Software\\Watched2");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // An asynchronous registration without an event would have no way to report a change.
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0x100, event, TRUE), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  // Opened again with the right to query values and nothing more. The filter and event are valid
  // this time, so the refusal comes from the missing notify right.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Watched2", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  CloseHandle(event);
}

}  // namespace
