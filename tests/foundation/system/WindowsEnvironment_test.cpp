/*
 * Checks what the system query functions answer for a Windows version, account or registry state
 * chosen by the test. Most tests fill an OsRecord, install it with a ScopedOsRecord and then call
 * functions that read that record, so the results do not hang on the machine that runs them. A
 * record holds while its scoped object lives, which is why inner blocks and loop bodies bound each
 * case. The installed version and UAC tests also write registry values, so their steps build on
 * one another and must stay in order.
 */
#include "foundation/system/WindowsEnvironment.h"

#include <gtest/gtest.h>

#include "foundation/registry/RegKey.h"
#include "platform/debug/DebugOutput.h"
#include "platform/system/OsRecord.h"
#include "platform/system/Shutdown.h"
#include "platform/system/Token.h"

namespace {

// Fields without a parameter, such as platformId and extendedInfo, keep the defaults of OsRecord,
// and the display name tests rely on those defaults.
platform::OsRecord Windows(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD arch,
                           WORD suite = 0, const char* servicePack = "") {
  platform::OsRecord r;
  r.majorVersion = major;
  r.minorVersion = minor;
  r.buildNumber = build;
  r.productType = productType;
  r.processorArchitecture = arch;
  r.suiteMask = suite;
  r.servicePack = servicePack;
  return r;
}

TEST(WindowsEnvironment, SystemErrorTextFallsBackToTheHexCode) {
  // Bit 29 is set in this code. Windows reserves that bit for application-defined errors, so no
  // system text can exist and the fallback has to appear.
  EXPECT_EQ(GetSystemErrorText(0x20000001), "Unknown Error. [20000001]");
  EXPECT_EQ(GetSystemErrorText(0xABCDEF12u), "Unknown Error. [abcdef12]");
  // The system texts come back with their closing CR LF, so callers that build a line from them
  // must expect the break.
  EXPECT_EQ(GetSystemErrorText(2), "The system cannot find the file specified.\r\n");
  std::string text = "old";
  GetSystemErrorText(5, text);
  EXPECT_EQ(text, "Access is denied.\r\n");
}

TEST(WindowsEnvironment, OsDisplayNameNamesTheEdition) {
  const WORD x86 = win::PROCESSOR_ARCHITECTURE_INTEL, amd64 = win::PROCESSOR_ARCHITECTURE_AMD64,
             ia64 = win::PROCESSOR_ARCHITECTURE_IA64;
  const BYTE ws = win::VER_NT_WORKSTATION, server = win::VER_NT_SERVER;
  // The rows show which parts depend on the version. The service pack stands between name and
  // build, the ", 32-bit" or ", 64-bit" ending appears on the version 6 rows for x86 and amd64,
  // and the 5.x rows name x64 within the edition instead. A version or processor without a name
  // leaves its place empty, hence the two blanks in "Microsoft  (build 9200), 64-bit".
  struct Case {
    platform::OsRecord record;
    const char* expected;
  } cases[] = {
      {Windows(5, 2, 3790, server, x86), "Microsoft Standard Edition (build 3790)"},
      {Windows(5, 2, 3790, server, x86, win::VER_SUITE_BLADE), "Microsoft Web Edition (build 3790)"},
      {Windows(5, 2, 3790, server, amd64, win::VER_SUITE_ENTERPRISE),
       "Microsoft Enterprise x64 Edition (build 3790)"},
      {Windows(5, 2, 3790, server, ia64), "Microsoft  (build 3790)"},
      {Windows(5, 2, 3790, ws, amd64, 0, "Service Pack 2"),
       "Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
      {Windows(5, 1, 2600, ws, x86, 0, "Service Pack 3"),
       "Microsoft Windows XP Professional Service Pack 3 (build 2600)"},
      {Windows(5, 1, 2600, ws, x86, win::VER_SUITE_PERSONAL), "Microsoft Windows XP Home Edition (build 2600)"},
      {Windows(5, 0, 2195, server, x86, win::VER_SUITE_DATACENTER),
       "Microsoft Windows 2000 Datacenter Server (build 2195)"},
      {Windows(6, 0, 6002, server, x86, 0, "Service Pack 2"),
       "Microsoft Windows Server 2008 Service Pack 2 (build 6002), 32-bit"},
      {Windows(6, 1, 7601, ws, amd64, 0, "Service Pack 1"),
       "Microsoft Windows 7 Service Pack 1 (build 7601), 64-bit"},
      {Windows(6, 2, 9200, ws, amd64), "Microsoft  (build 9200), 64-bit"},
      {Windows(6, 3, 9600, ws, ia64), "Microsoft  (build 9600)"},
  };
  for (const auto& c : cases) {
    // Built inside the loop so that each record is gone before the next one is installed.
    platform::ScopedOsRecord scoped(c.record);
    std::string text;
    ASSERT_TRUE(GetOsDisplayName(text));
    EXPECT_EQ(text, c.expected);
  }
}

TEST(WindowsEnvironment, OsDisplayNameRefusesOldOrUnreadableVersions) {
  // A refusal must leave the caller's text alone; the last line of the test checks this after both
  // refusals.
  std::string text = "kept";
  platform::OsRecord nt4 = Windows(4, 0, 1381, win::VER_NT_WORKSTATION, 0);
  {
    platform::ScopedOsRecord scoped(nt4);
    EXPECT_FALSE(GetOsDisplayName(text));
  }
  // Version 10 is not the old case tested above. Here the refusal comes from extendedInfo being
  // false, which stands for a system that gives just the short version form.
  platform::OsRecord old = Windows(10, 0, 1, win::VER_NT_WORKSTATION, 0);
  old.extendedInfo = false;
  platform::ScopedOsRecord scoped(old);
  EXPECT_FALSE(GetOsDisplayName(text));
  EXPECT_EQ(text, "kept");
}

TEST(WindowsEnvironment, OsDisplayNameOfALinuxHostKeepsTheShape) {
  // Starts from the record of the real host and then overwrites each field that shows up in the
  // name, so the expected text is the same on any machine.
  platform::OsRecord host = platform::HostOsRecord();
  host.hostName = "Debian GNU/Linux 12 (bookworm)";
  host.hostKernel = "Linux 6.1.0-18-amd64";
  host.buildNumber = 1;
  host.processorArchitecture = win::PROCESSOR_ARCHITECTURE_AMD64;
  platform::ScopedOsRecord scoped(host);
  std::string text;
  ASSERT_TRUE(GetOsDisplayName(text));
  EXPECT_EQ(text, "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 (build 1), 64-bit");
}

// A language id holds the primary language in its low 10 bits and the variant above them. Chinese
// (0x04) and Portuguese (0x16) keep their variant, while others are brought to variant 1: 0x0C0C &
// 0x3FF is 0x00C, and with 0x0400 added it becomes 0x040C.
TEST(WindowsEnvironment, UiLanguageKeepsChineseAndPortugueseVariants) {
  struct Case {
    WORD system, expected;
  } cases[] = {{0x0804, 0x0804}, {0x0404, 0x0404}, {0x0416, 0x0416}, {0x0816, 0x0816},
               {0x0C0C, 0x040C}, {0x0809, 0x0409}, {0x0407, 0x0407}};
  for (const auto& c : cases) {
    platform::OsRecord r;
    r.uiLanguage = c.system;
    platform::ScopedOsRecord scoped(r);
    EXPECT_EQ(GetUiLanguage(), c.expected) << std::hex << c.system;
  }
}

TEST(WindowsEnvironment, AdministratorElevationAndServerFollowTheRecord) {
  // In these rows admin follows group membership alone, even without elevation. processElevated
  // follows the elevated flag from version 6 on and is true below it, where there is no elevation
  // to ask about.
  struct Case {
    DWORD major;
    bool elevated, inGroup;
    bool admin, processElevated;
  } cases[] = {
      {5, false, false, false, true},  // standard user on XP: no elevation before Windows 6
      {5, false, true, true, true},
      {6, false, true, true, false},  // administrator without elevation
      {10, false, false, false, false},
      {10, true, true, true, true},
  };
  for (const auto& c : cases) {
    platform::OsRecord r;
    r.majorVersion = c.major;
    r.elevated = c.elevated;
    r.adminGroupMember = c.inGroup;
    platform::ScopedOsRecord scoped(r);
    // Starts as the opposite of the expected answer, so a CheckAdministrator that never writes its
    // result cannot pass.
    bool flag = !c.admin;
    // The return value is a status, 0 even for a user outside the group; the answer itself arrives
    // through the pointer.
    EXPECT_EQ(CheckAdministrator(&flag), 0);
    EXPECT_EQ(flag, c.admin) << c.major << c.elevated << c.inGroup;
    EXPECT_EQ(IsAdministrator(), c.admin);
    EXPECT_EQ(IsProcessElevated(), c.processElevated);
    EXPECT_EQ(IsWindows6OrLater(), c.major >= 6);
  }
  platform::OsRecord dc;
  // A domain controller has a product type of its own, different from VER_NT_SERVER, and must
  // count as a server too.
  dc.productType = win::VER_NT_DOMAIN_CONTROLLER;
  {
    platform::ScopedOsRecord scoped(dc);
    EXPECT_TRUE(IsServerWindows());
  }
  dc.extendedInfo = false;  // the short form reads as product type 0
  platform::ScopedOsRecord scoped(dc);
  EXPECT_FALSE(IsServerWindows());
}

TEST(WindowsEnvironment, Wow64ComesFromTheRecord) {
  EXPECT_FALSE(IsWow64());
  platform::OsRecord r;
  r.wow64 = true;
  platform::ScopedOsRecord scoped(r);
  EXPECT_TRUE(IsWow64());
  // A non-null start value that is no real address; the test just hands on to RevertFsRedirection
  // whatever DisableFsRedirection leaves here.
  void* saved = reinterpret_cast<void*>(1);
  EXPECT_TRUE(DisableFsRedirection(&saved));
  EXPECT_TRUE(RevertFsRedirection(saved));
}

TEST(WindowsEnvironment, RebootGoesThroughTheHookWithThePlannedUpgradeReason) {
  // A command inherited from the environment would count as a way to reboot and spoil the next
  // check.
  unsetenv("LOADER_REBOOT_COMMAND");
  EXPECT_FALSE(RebootWindows());  // neither a hook nor a command: nothing happens
  DWORD reason = 0;
  // The hook captures the local variable reason by reference, so it has to be replaced or cleared
  // before the test returns.
  platform::SetRebootHook([&](UINT, DWORD r) {
    reason = r;
    return true;
  });
  EXPECT_TRUE(RebootWindows());
  EXPECT_EQ(reason, 0x80040003u);
  // The hook's own result decides what RebootWindows reports.
  platform::SetRebootHook([](UINT, DWORD) { return false; });
  EXPECT_FALSE(RebootWindows());
  platform::SetRebootHook(nullptr);
}

TEST(WindowsEnvironment, FormatMessageTextFillsInserts) {
  std::string text = "old";
  // Inserts are picked by number, not by position, so the second argument is printed first. The hu
  // format keeps the low 16 bits: 70000 - 65536 = 4464.
  EXPECT_TRUE(FormatMessageText(text, "%2 of %1!hu!", 70000, "part"));
  EXPECT_EQ(text, "part of 4464");
  // An unknown insert format fails and empties the text rather than keeping the former one.
  EXPECT_FALSE(FormatMessageText(text, "%1!z!", 1));
  EXPECT_EQ(text, "");
  std::u16string wide;
  EXPECT_TRUE(FormatMessageTextW(wide, u"[%1!s!]", u"x"));
  EXPECT_EQ(wide, u"[x]");
  // In message syntax %0 ends the text without a line break. The result is empty yet counts as
  // success, so an empty text alone is no sign of failure.
  EXPECT_TRUE(FormatMessageTextW(wide, u"%0"));
  EXPECT_EQ(wide, u"");
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves just this helper, and the
// calling test goes on.
void WriteInstalledVersion(const char* text) {
  RegKey key(win::HKEY_CLASSES_ROOT, "CLSID\\{bdc67890-4fc0-11d0-a805-00aa006d2ea4}\\InstalledVersion", true,
             win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetString("", text));
}

TEST(WindowsEnvironment, InstalledVersionMattersOnlyOnOldWindows) {
  EXPECT_TRUE(IsInstalledVersionCurrent());  // NT: no registry read, and there is no value
  platform::OsRecord win98;
  win98.platformId = win::VER_PLATFORM_WIN32_WINDOWS;
  win98.majorVersion = 4;
  win98.minorVersion = 10;
  platform::ScopedOsRecord scoped(win98);
  // Must run before the first WriteInstalledVersion, since a written value stays for the rest of
  // the test.
  EXPECT_FALSE(IsInstalledVersionCurrent());  // no value
  WriteInstalledVersion("");
  EXPECT_FALSE(IsInstalledVersionCurrent());
  WriteInstalledVersion("4,71,0,3327");
  EXPECT_FALSE(IsInstalledVersionCurrent());
  // The lowest version that passes. The four numbers weigh from left to right, so 4,72,0,0 passes
  // as well although its last number is smaller than 3328.
  WriteInstalledVersion("4,71,0,3328");
  EXPECT_TRUE(IsInstalledVersionCurrent());
  WriteInstalledVersion("4,72,0,0");
  EXPECT_TRUE(IsInstalledVersionCurrent());

  // Puts back a value that was refused above, so the change of record below is the sole reason for
  // the new answer.
  WriteInstalledVersion("4,71,0,3327");
  platform::OsRecord secondEdition = win98;
  // The blanks around the letter must not matter. With this service pack Windows 98 passes
  // whatever the registry says.
  secondEdition.servicePack = " A ";
  platform::ScopedOsRecord second(secondEdition);
  EXPECT_TRUE(IsInstalledVersionCurrent());
}

TEST(WindowsEnvironment, UacFollowsEnableLuaOnWindows6AndLater) {
  EXPECT_FALSE(IsUacEnabled());  // no value
  RegKey key(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", true,
             win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetDWORD("EnableLUA", 1));
  EXPECT_TRUE(IsUacEnabled());
  // Shows that the value is compared with 1 and not merely tested for being nonzero.
  ASSERT_TRUE(key.SetDWORD("EnableLUA", 2));
  EXPECT_FALSE(IsUacEnabled());
  // Back to the value that enabled UAC above, so that the false answer below comes from the
  // version in the record.
  ASSERT_TRUE(key.SetDWORD("EnableLUA", 1));
  platform::OsRecord xp;
  xp.majorVersion = 5;
  xp.minorVersion = 1;
  platform::ScopedOsRecord scoped(xp);
  EXPECT_FALSE(IsUacEnabled());
}

TEST(WindowsEnvironment, ErrorMessageBoxShowsTheSystemText) {
  platform::DebugOutputCapture capture;
  ShowErrorMessage(5);
  // ShowLastErrorMessage takes no code and reads the thread's last error, so no call that could
  // change it may come in between.
  win::SetLastError(2);
  ShowLastErrorMessage();
  EXPECT_NE(capture.Text().find("MessageBox [Error] Access is denied."), std::string::npos);
  EXPECT_NE(capture.Text().find("MessageBox [Error] The system cannot find the file specified."),
            std::string::npos);
}

}  // namespace
