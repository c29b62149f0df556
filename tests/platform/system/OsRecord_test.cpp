/*
 * Checks that the emulated Windows version, architecture, locale and language calls answer from
 * one OsRecord, which a test can replace for the length of a scope. A ScopedOsRecord puts a
 * hand-made record in force, the win:: calls are asked, and the host's own answers return when the
 * scope ends. Two of the language tests also lean on process-wide state, the environment and the
 * list of system locale files, and set that again by hand before they finish.
 */
#include "platform/system/OsRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/LastError.h"

namespace {

TEST(OsRecord, HostLooksLikeAModernNtWorkstationNamedAfterLinux) {
  platform::OsRecord host = platform::HostOsRecord();
  EXPECT_EQ(host.platformId, win::VER_PLATFORM_WIN32_NT);
  EXPECT_GE(host.majorVersion, 6u);
  EXPECT_EQ(host.productType, win::VER_NT_WORKSTATION);
  EXPECT_FALSE(host.wow64);
  EXPECT_FALSE(host.hostName.empty());
  // With a start position of 0, rfind can match only at index 0, so this tests for a prefix.
  EXPECT_EQ(host.hostKernel.rfind("Linux ", 0), 0u);
}

TEST(OsRecord, InjectedRecordAnswersTheVersionCallsAndIsRestored) {
  platform::OsRecord xp;
  xp.majorVersion = 5;
  xp.minorVersion = 1;
  xp.buildNumber = 2600;
  xp.servicePack = "Service Pack 3";
  xp.suiteMask = win::VER_SUITE_PERSONAL;
  xp.processorArchitecture = win::PROCESSOR_ARCHITECTURE_AMD64;
  xp.wow64 = true;
  {
    platform::ScopedOsRecord scoped(xp);
    win::OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(win::GetVersionExA(&ex));
    EXPECT_EQ(ex.dwMajorVersion, 5u);
    EXPECT_EQ(ex.dwBuildNumber, 2600u);
    EXPECT_STREQ(ex.szCSDVersion, "Service Pack 3");
    EXPECT_EQ(ex.wSuiteMask, win::VER_SUITE_PERSONAL);

    BOOL wow64 = FALSE;
    ASSERT_TRUE(win::IsWow64Process(&wow64));
    EXPECT_TRUE(wow64);
    // With wow64 set on an AMD64 record the two calls must differ: the first gives the 32-bit
    // view, the second the architecture in the record.
    win::SYSTEM_INFO emulated{}, native{};
    win::GetSystemInfo(&emulated);
    win::GetNativeSystemInfo(&native);
    EXPECT_EQ(emulated.wProcessorArchitecture, win::PROCESSOR_ARCHITECTURE_INTEL);
    EXPECT_EQ(native.wProcessorArchitecture, win::PROCESSOR_ARCHITECTURE_AMD64);
  }
  // Starts as TRUE so that the check below also proves the call wrote its result.
  BOOL wow64 = TRUE;
  ASSERT_TRUE(win::IsWow64Process(&wow64));
  EXPECT_FALSE(wow64);
}

TEST(OsRecord, VersionQueryChecksTheStructureSize) {
  win::OSVERSIONINFOA plain{};
  // The size must fit the structure passed: the extended size in a plain structure is refused.
  plain.dwOSVersionInfoSize = sizeof(win::OSVERSIONINFOEXA);
  EXPECT_FALSE(win::GetVersionExA(&plain));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_TRUE(win::GetVersionExA(&plain));

  platform::OsRecord old;
  old.extendedInfo = false;
  platform::ScopedOsRecord scoped(old);
  win::OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  EXPECT_FALSE(win::GetVersionExA(&ex));
  EXPECT_TRUE(win::GetVersionExA(&plain));
}

TEST(OsRecord, LanguageIdComesFromThePosixLocaleName) {
  struct Case {
    const char* locale;
    WORD id;
  } cases[] = {
      {"", 0x0409},          {"C", 0x0409},         {"POSIX", 0x0409},     {"C.UTF-8", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"de_DE", 0x0407},   {"fr_CA.UTF-8", 0x0C0C},
      {"pt_BR.UTF-8", 0x0416}, {"zh_CN.GB18030", 0x0804}, {"de_DE@euro", 0x0407}, {"xx_YY", 0x0409},
  };
  // Encoding and modifier do not count, so de_DE and de_DE@euro both give 0x0407, but the
  // territory does: en_GB gives 0x0809, en_US 0x0409. The unknown xx_YY falls back to 0x0409.
  for (const auto& c : cases) EXPECT_EQ(platform::LanguageIdOfLocale(c.locale), c.id) << c.locale;
}

TEST(OsRecord, UiLanguageFollowsTheEnvironment) {
  const char* saved[3];
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string copies[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(vars[i]);
    // The text is copied because later setenv and unsetenv calls may invalidate the pointer from
    // getenv; afterwards saved[i] only tells whether the variable was set.
    if (saved[i]) copies[i] = saved[i];
    unsetenv(vars[i]);
  }
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(win::GetUserDefaultUILanguage(), 0x0416);
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  EXPECT_EQ(win::GetUserDefaultUILanguage(), 0x0407);
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(vars[i], copies[i].c_str(), 1);
    else
      unsetenv(vars[i]);
  }
}

}  // namespace

namespace {

TEST(OsRecord, LocaleIdsOfTheUserAndTheSystem) {
  const std::string home = std::getenv("LOADER_HOME");
  const std::string conf = home + "/locale.conf", debian = home + "/default-locale";
  {
    std::FILE* f = std::fopen(debian.c_str(), "w");
    std::fputs("# written by the installer\nLANG=\"it_IT.UTF-8\"\n", f);
    std::fclose(f);
  }
  platform::SetSystemLocaleFiles({conf, debian});  // the first is missing
  EXPECT_EQ(win::GetSystemDefaultLCID(), 0x0410u);
  {
    // This file appears after the list was set, so an answer kept from the earlier query would
    // fail the next check.
    std::FILE* f = std::fopen(conf.c_str(), "w");
    std::fputs("LANG=en_US.UTF-8\nLC_MESSAGES=fr_FR.UTF-8\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(win::GetSystemDefaultLCID(), 0x040Cu);  // messages before LANG, first file first
  EXPECT_EQ(platform::LocaleNameOfFile(home + "/none"), "");
  platform::SetSystemLocaleFiles({home + "/none"});
  EXPECT_EQ(win::GetSystemDefaultLCID(), 0x0409u);
  platform::SetSystemLocaleFiles({"/etc/locale.conf", "/etc/default/locale"});

  platform::OsRecord record;
  record.userLocale = 0x0407;
  record.systemLocale = 0x0410;
  platform::ScopedOsRecord scoped(record);
  EXPECT_EQ(win::GetUserDefaultLCID(), 0x0407u);
  EXPECT_EQ(win::GetSystemDefaultLCID(), 0x0410u);
}

}  // namespace
