/*
 * Checks the emulated access tokens, the privileges and the restart call. Identity comes from the
 * OsRecord in force, which decides group membership, elevation and whether a linked token exists.
 * A privilege changed through a token stays changed after that token is closed, and ExitWindowsEx
 * depends on it, so the tests that enable a privilege switch it off again at the end.
 */
#include "platform/system/Token.h"

#include <gtest/gtest.h>

#include "platform/core/Handle.h"
#include "platform/core/LastError.h"
#include "platform/system/OsRecord.h"
#include "platform/system/Shutdown.h"

namespace {

struct Membership {
  bool effective;
  bool linkedExists;
};

// Puts the record in force for this call only and returns plain values, so nothing in the result
// depends on the record or the handles afterwards. If there is a linked token, it must belong to
// the administrators; if not, the failure must carry ERROR_NO_SUCH_LOGON_SESSION.
Membership Ask(DWORD major, bool elevated, bool inGroup) {
  platform::OsRecord r;
  r.majorVersion = major;
  r.elevated = elevated;
  r.adminGroupMember = inGroup;
  platform::ScopedOsRecord scoped(r);
  HANDLE token = nullptr;
  EXPECT_TRUE(win::OpenProcessToken(win::TOKEN_QUERY, &token));
  BOOL member = FALSE;
  EXPECT_TRUE(win::CheckTokenMembership(nullptr, win::WinBuiltinAdministratorsSid, &member));
  HANDLE linked = nullptr;
  bool hasLinked = win::GetTokenLinkedToken(token, &linked);
  if (hasLinked) {
    BOOL linkedMember = FALSE;
    EXPECT_TRUE(win::CheckTokenMembership(linked, win::WinBuiltinAdministratorsSid, &linkedMember));
    EXPECT_TRUE(linkedMember);
    win::CloseHandle(linked);
  } else {
    EXPECT_EQ(win::GetLastError(), win::ERROR_NO_SUCH_LOGON_SESSION);
  }
  win::CloseHandle(token);
  return {member != FALSE, hasLinked};
}

TEST(Token, AdministratorRightsFollowTheIdentityAndUac) {
  Membership m = Ask(5, false, false);  // standard user, XP
  EXPECT_FALSE(m.effective);
  EXPECT_FALSE(m.linkedExists);
  m = Ask(5, false, true);  // administrator, XP: no split token
  EXPECT_TRUE(m.effective);
  EXPECT_FALSE(m.linkedExists);
  // Only the version differs from the case before, yet the membership moves from the process's own
  // token to the linked one.
  m = Ask(6, false, true);  // administrator without elevation
  EXPECT_FALSE(m.effective);
  EXPECT_TRUE(m.linkedExists);
  // An elevated process already holds the full rights, so there is no second token to link to.
  m = Ask(10, true, true);  // elevated
  EXPECT_TRUE(m.effective);
  EXPECT_FALSE(m.linkedExists);
}

TEST(Token, ElevationNeedsQueryAccess) {
  platform::OsRecord r;
  r.elevated = true;
  platform::ScopedOsRecord scoped(r);
  HANDLE token = nullptr;
  // Opening succeeds with adjust access alone; it is the elevation query that checks for
  // TOKEN_QUERY and refuses.
  ASSERT_TRUE(win::OpenProcessToken(win::TOKEN_ADJUST_PRIVILEGES, &token));
  DWORD elevated = 0;
  EXPECT_FALSE(win::GetTokenElevation(token, &elevated));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(token);
  ASSERT_TRUE(win::OpenProcessToken(win::TOKEN_QUERY, &token));
  EXPECT_TRUE(win::GetTokenElevation(token, &elevated));
  EXPECT_EQ(elevated, 1u);
  win::CloseHandle(token);
  EXPECT_FALSE(win::OpenThreadToken(win::TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_TOKEN);
}

TEST(Token, PrivilegeIsEnabledAndItsPreviousStateRestored) {
  win::LUID luid{};
  ASSERT_TRUE(win::LookupPrivilegeValueW(nullptr, u"SeBackupPrivilege", &luid));
  EXPECT_FALSE(win::LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_SUCH_PRIVILEGE);
  // The failed lookup above was given the same luid, so it is filled again before use.
  ASSERT_TRUE(win::LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &luid));

  HANDLE token = nullptr;
  ASSERT_TRUE(win::OpenProcessToken(win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token));
  win::TOKEN_PRIVILEGES enable{1, {{luid, win::SE_PRIVILEGE_ENABLED}}};
  win::TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  ASSERT_TRUE(win::AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, &length));
  // AdjustTokenPrivileges can return success without having assigned the privilege, so the last
  // error has to be checked as well.
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  EXPECT_TRUE(platform::IsPrivilegeEnabled("SeBackupPrivilege"));
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);

  // previous holds one entry with attributes 0, so passing it back as the new state turns the
  // privilege off.
  ASSERT_TRUE(win::AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
  EXPECT_FALSE(platform::IsPrivilegeEnabled("SeBackupPrivilege"));
  win::CloseHandle(token);

  ASSERT_TRUE(win::OpenProcessToken(win::TOKEN_QUERY, &token));
  EXPECT_FALSE(win::AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  win::CloseHandle(token);
}

// Returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper but not the
// test that called it.
void SetShutdownPrivilege(bool on) {
  win::LUID luid{};
  ASSERT_TRUE(win::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid));
  HANDLE token = nullptr;
  ASSERT_TRUE(win::OpenProcessToken(win::TOKEN_ADJUST_PRIVILEGES, &token));
  win::TOKEN_PRIVILEGES state{1, {{luid, on ? win::SE_PRIVILEGE_ENABLED : 0u}}};
  ASSERT_TRUE(win::AdjustTokenPrivileges(token, FALSE, &state, 0, nullptr, nullptr));
  win::CloseHandle(token);
}

TEST(Shutdown, RestartGoesOnlyToTheHookOrTheConfiguredCommand) {
  unsetenv("LOADER_REBOOT_COMMAND");
  EXPECT_FALSE(win::ExitWindowsEx(win::EWX_REBOOT, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_PRIVILEGE_NOT_HELD);

  SetShutdownPrivilege(true);
  // The privilege is checked first: without it the error was ERROR_PRIVILEGE_NOT_HELD, and with it
  // the lack of a hook or command shows as ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(win::ExitWindowsEx(win::EWX_REBOOT, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);

  setenv("LOADER_REBOOT_COMMAND", "true", 1);
  EXPECT_TRUE(win::ExitWindowsEx(win::EWX_REBOOT, 0));
  // The commands true and false do nothing but exit with success or failure, and the call's result
  // follows that status.
  setenv("LOADER_REBOOT_COMMAND", "false ignored-argument", 1);
  EXPECT_FALSE(win::ExitWindowsEx(win::EWX_REBOOT, 0));

  UINT seenFlags = 0;
  DWORD seenReason = 0;
  // The failing command is still configured, so a TRUE result shows that the hook goes before it.
  // The hook captures locals by reference and must be cleared before they go out of scope.
  platform::SetRebootHook([&](UINT flags, DWORD reason) {
    seenFlags = flags;
    seenReason = reason;
    return true;
  });
  EXPECT_TRUE(win::ExitWindowsEx(win::EWX_REBOOT, 0x80040003));
  EXPECT_EQ(seenFlags, win::EWX_REBOOT);
  EXPECT_EQ(seenReason, 0x80040003u);
  platform::SetRebootHook(nullptr);
  unsetenv("LOADER_REBOOT_COMMAND");
  SetShutdownPrivilege(false);
}

}  // namespace
