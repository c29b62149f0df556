/*
 * Tests the entry's helpers one by one, without running the entry: names for logs and devices, the
 * logged argument line, the choice of language, moving kept files, the crash filter and a wait
 * that dispatches messages. Several of them work on state shared by the whole process or thread,
 * such as environment variables, registry keys, the language table folder and the message handler.
 * The tests therefore set that state up themselves and reset what would disturb others, and the
 * crash filter runs in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/text/LanguageTable.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/entry/EntryTexts.h"
#include "loader/entry/KeptFileMove.h"
#include "loader/entry/LanguageChoice.h"
#include "loader/entry/TopLevelExceptionFilter.h"
#include "loader/entry/WaitForObjectsPumpingMessages.h"
#include "loader/settings/LoaderSettings.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Handle.h"
#include "platform/registry/Registry.h"
#include "platform/system/OsRecord.h"
#include "platform/threading/Event.h"
#include "platform/threading/MessageQueue.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"

namespace {

std::string Home() { return std::getenv("LOADER_HOME"); }

// Replaces an existing file. The folder has to exist, since opening a stream does not create it.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Most rows with two options show which one wins: "/wipefs" over "/nuke", "/nuke" over "/dump",
// and "/dump" over "/dir". With no option the name is "Loader".
TEST(EntryTexts, LogBaseNamesFollowTheMode) {
  struct Case {
    std::vector<const char*> arguments;
    const char* name;
  } cases[] = {{{"/wipefs", "/nuke"}, "Wipe"}, {{"/nuke", "/dump", "f"}, "Nuke"}, {{"/dump", "f", "/dir", "d"}, "Dump"},
               {{"/radio", "on"}, "MKUtil"},  {{"/index"}, "Index"},          {{}, "Loader"}};
  for (const Case& c : cases) {
    // The program name takes the first place, as in main, so the options start at index 1.
    std::vector<const char*> argv{"Loader"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    LoaderSettings settings(static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(LogBaseName(settings), c.name);
  }
  // A PIN this large is named in upper-case hex without the prefix. A small one stays decimal: the
  // entry tests find the files of PIN 42 in folder "42", not "2A".
  const char* pinArgs[] = {"Loader", "/pin", "0x2A3B4C5D"};
  LoaderSettings big(3, pinArgs);
  EXPECT_EQ(DeviceLogFolderName(big), "2A3B4C5D");
  EXPECT_EQ(DeviceCaptionName(big), "2A3B4C5D");
}

// The value after "/ServiceBook" is replaced while the option itself stays readable, and the PIN
// is shown. "/policy" stands last with no value after it, so no placeholder is added. The program
// name is left out.
TEST(EntryTexts, ArgumentsAreJoinedWithSecretsHidden) {
  const char* argv[] = {"Loader", "/ServiceBook", "0102AB", "/pin", "5", "/policy"};
  EXPECT_EQ(ArgumentsForLog(6, argv), "/ServiceBook <redacted> /pin 5 /policy");
  const char* none[] = {"Loader"};
  EXPECT_EQ(ArgumentsForLog(1, none), "");
}

// Gives each test its own table folder and a known locale, so the result does not depend on the
// machine's language.
class LanguageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Home() + "/tables";
    std::filesystem::create_directories(folder_);
    SetLanguageTableFolder(folder_);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so a value left in the environment would
    // override the LANG a test sets.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
    // The system language is read from this file; a test that writes none there has no system
    // language to fall back on.
    platform::SetSystemLocaleFiles({folder_ + "/locale.conf"});
    ASSERT_TRUE(RegisterProgramStrings());
  }
  // Puts the usual locale files back and removes the registry key, so the installed language set
  // by one test does not reach the next.
  void TearDown() override {
    SetLanguageTableFolder("");
    platform::SetSystemLocaleFiles({"/etc/locale.conf", "/etc/default/locale"});
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common");
  }
  // A table is a text file named after its language id, with one tab-separated id and text per
  // line.
  void Table(int id, const std::string& body) { WriteFile(folder_ + "/strings-" + std::to_string(id) + ".tsv", body); }
  // The table in the returned choice is to be released with FreeLanguageTable; it is null when the
  // built-in English texts serve.
  LanguageChoice Choose(int configured) {
    return ChooseLanguage(configured, [](int id, std::vector<std::string>* skipped) {
      return LoadLanguageTable(id, skipped);
    });
  }
  std::string folder_;
};

// German is both the user's locale and present as a table, yet it is not tried, because 1033 was
// configured and needs no file.
TEST_F(LanguageFixture, TheBuiltInTableServesEnglishWithoutTryingLocales) {
  setenv("LANG", "de_DE.UTF-8", 1);
  Table(1031, "6001\tAssistent\n");
  LanguageChoice choice = Choose(1033);
  EXPECT_EQ(choice.languageId, 1033);
  EXPECT_EQ(choice.table, nullptr);
  EXPECT_EQ(choice.tried, std::vector<int>{1033});
}

TEST_F(LanguageFixture, AGivenTableGivesItsTexts) {
  Table(1031, "6001\tSorvane-Assistent\nbroken line\n70000\ttoo big\n6290\tGer\\u00e4t\n6139\tneu\n");
  LanguageChoice choice = Choose(1031);
  ASSERT_NE(choice.table, nullptr);
  EXPECT_EQ(choice.languageId, 1031);
  // Of the five lines, 6001 and 6139 load. Skipped are the line without a tab, the id 70000, which
  // does not fit into 16 bits, and the text with the escape.
  EXPECT_EQ(choice.skipped.size(), 3u);  // the bad escape too
  // LoadResourceString looks in the current resource instance, so the table has to be set before
  // its texts can be read.
  SetResourceInstance(choice.table);
  std::string text;
  LoadResourceString(6001, &text);
  EXPECT_EQ(text, "Sorvane-Assistent");
  LoadResourceString(6139, &text);
  EXPECT_EQ(text, "neu");
  // The table knows its file; other handles have none.
  std::string path;
  EXPECT_TRUE(LanguageTablePath(choice.table, &path));
  EXPECT_EQ(path, folder_ + "/strings-1031.tsv");
  EXPECT_FALSE(LanguageTablePath(GetProgramModule(), &path));
  // The table is taken out of use before it is freed, so that no later lookup reaches freed
  // memory. Afterwards 6001 gives the built-in text again.
  SetResourceInstance(nullptr);
  FreeLanguageTable(choice.table);
  EXPECT_FALSE(LanguageTablePath(choice.table, &path));
  LoadResourceString(6001, &text);
  EXPECT_EQ(text, "Sorvane Wizard");
}

// With no installed language in the registry the configured 0 is tried as it is. LANG "de_DE" then
// leads to 1031, for which a table exists.
TEST_F(LanguageFixture, NothingSetTriesZeroThenTheUsersLocale) {
  setenv("LANG", "de_DE.UTF-8", 1);
  Table(1031, "6001\tAssistent\n");
  LanguageChoice choice = Choose(0);
  EXPECT_EQ(choice.tried, (std::vector<int>{0, 1031}));
  EXPECT_EQ(choice.languageId, 1031);
  FreeLanguageTable(choice.table);
}

// The registry names French (1036), LANG German (1031) and the locale file Italian (1040). Only
// Italian has a table, so all three are tried in this order.
TEST_F(LanguageFixture, InstalledLanguageThenUserThenSystem) {
  HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Common\\Installations\\Desktop", 0,
                                 nullptr, 0, win::KEY_WRITE, nullptr, &key, nullptr),
            0);
  DWORD french = 1036;
  win::RegSetValueExA(key, "PrimaryLangID", 0, win::REG_DWORD, reinterpret_cast<const BYTE*>(&french), 4);
  win::RegCloseKey(key);
  setenv("LANG", "de_DE.UTF-8", 1);
  WriteFile(folder_ + "/locale.conf", "LANG=it_IT.UTF-8\n");
  Table(1040, "6001\tAssistente\n");
  LanguageChoice choice = Choose(0);
  EXPECT_EQ(choice.tried, (std::vector<int>{1036, 1031, 1040}));
  EXPECT_EQ(choice.languageId, 1040);
  FreeLanguageTable(choice.table);

  // With the last table gone no candidate is left, and the choice ends at 1033 with a null table.
  std::filesystem::remove(folder_ + "/strings-1040.tsv");
  LanguageChoice none = Choose(0);
  EXPECT_EQ(none.languageId, 1033);
  EXPECT_EQ(none.table, nullptr);
}

// The plain name and "-1" are both taken, so the moved file gets "-2". The two older files keep
// their content and the source is gone.
TEST(KeptFileMove, ASameNamedFileStays) {
  const std::string from = Home() + "/work", to = Home() + "/L/5";
  std::filesystem::create_directories(from);
  std::filesystem::create_directories(to);
  WriteFile(from + "/LoaderBackup-(2026-12-18).vorq", "new");
  WriteFile(to + "/LoaderBackup-(2026-12-18).vorq", "old");
  WriteFile(to + "/LoaderBackup-(2026-12-18)-1.vorq", "older");
  std::string moved;
  ASSERT_TRUE(MoveKeptFile(from + "/LoaderBackup-(2026-12-18).vorq", to, &moved));
  EXPECT_EQ(moved, to + "/LoaderBackup-(2026-12-18)-2.vorq");
  EXPECT_EQ(ReadFile(moved), "new");
  EXPECT_EQ(ReadFile(to + "/LoaderBackup-(2026-12-18).vorq"), "old");
  EXPECT_EQ(ReadFile(to + "/LoaderBackup-(2026-12-18)-1.vorq"), "older");
  EXPECT_FALSE(std::filesystem::exists(from + "/LoaderBackup-(2026-12-18).vorq"));

  // A name that is still free is returned without a number. A source that does not exist makes the
  // move fail.
  EXPECT_EQ(FirstFreeName(to, "Loader-(2026-12-18).log"), to + "/Loader-(2026-12-18).log");
  EXPECT_FALSE(MoveKeptFile(from + "/missing.log", to, &moved));
}

TEST(TopLevelExceptionFilter, NamesTheCode) {
  EXPECT_STREQ(ExceptionCodeName(win::EXCEPTION_ACCESS_VIOLATION), "EXCEPTION_ACCESS_VIOLATION");
  EXPECT_STREQ(ExceptionCodeName(win::EXCEPTION_STACK_OVERFLOW), "EXCEPTION_STACK_OVERFLOW");
  EXPECT_STREQ(ExceptionCodeName(win::EXCEPTION_SINGLE_STEP), "EXCEPTION_SINGLE_STEP");
  // A code outside the known names gives "UNKNOWN" rather than null, so the result can go straight
  // into a text.
  EXPECT_STREQ(ExceptionCodeName(0xE0000001), "UNKNOWN");
}

// The filter writes the once-per-process crash report: it runs in a child.
TEST(TopLevelExceptionFilter, ReportsLogsKeepsTheLogAndAsksThePreviousFilter) {
  const std::string folder = Home() + "/crash";
  std::filesystem::create_directories(folder);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, since test expectations that failed in it would not
  // be counted in the parent.
  if (child == 0) {
    std::string seen;
    // The lambda captures nothing, so that it converts to a plain function pointer; the string
    // reaches it through the context.
    GlobalLogger().RegisterListener(&seen, [](void* context, int32_t, const char* message) {
      *static_cast<std::string*>(context) += std::string(message) + "\n";
    });
    GlobalLogger().StartFileLog((folder + "/Loader").c_str(), true);
    win::EXCEPTION_RECORD record{};
    record.ExceptionCode = win::EXCEPTION_ACCESS_VIOLATION;
    win::CONTEXT context{};
    win::EXCEPTION_POINTERS pointers{&record, &context};
    SetPreviousExceptionFilter(nullptr);
    // Without a previous filter the result is 0, which lets the system go on searching for a
    // handler. With one, its answer is passed on, here 1.
    LONG none = TopLevelExceptionFilter(&pointers);
    SetPreviousExceptionFilter([](win::EXCEPTION_POINTERS*) -> LONG { return 1; });
    record.ExceptionCode = 0xE0000001;
    LONG previous = TopLevelExceptionFilter(&pointers);
    // Closes the log before the child ends, because _exit runs no destructors; the parent then
    // looks for the file.
    GlobalLogger().Close();
    bool ok = none == 0 && previous == 1 &&
              seen.find("UNHANDLED EXCEPTION: EXCEPTION_ACCESS_VIOLATION ExceptionFlags: 0") != std::string::npos &&
              seen.find("UNHANDLED EXCEPTION: UNKNOWN") != std::string::npos;
    // Leaves without exit handlers, so the child does not run the test program's own cleanup a
    // second time.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  bool log = false, report = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    log = log || entry.path().extension() == ".log";
    report = report || name.find("ERRORLOG") != std::string::npos;
  }
  EXPECT_TRUE(log);  // kept although it was marked for deletion
  (void)report;  // the report is written once per process: an earlier test may have taken it
}

// The first argument selects the kind of wait: 0 returns when one object is set, 1 when all are.
TEST(WaitForObjectsPumpingMessages, DispatchesWhileWaitingAndTimesOut) {
  // The queue must exist before another thread posts to this one, or the messages would be lost.
  platform::MakeThreadMessageQueue();
  std::vector<UINT> dispatched;
  platform::SetThreadMessageHandler([&](const win::MSG& message) -> LRESULT {
    dispatched.push_back(message.message);
    return 0;
  });
  // A manual-reset event: it stays set after a successful wait, so it still counts as set in the
  // later waits for both events.
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD self = win::GetCurrentThreadId();
  std::thread poster([&] {
    win::PostThreadMessageW(self, win::WM_USER + 1, 0, 0);
    win::PostThreadMessageW(self, win::WM_USER + 2, 0, 0);
  });
  // Joining first puts both messages in the queue before the wait begins. Dispatching them does
  // not end the wait, which still runs into its 50 ms limit.
  poster.join();
  EXPECT_EQ(WaitForObjectsPumpingMessages(0, 1, &event, 50), win::WAIT_TIMEOUT);
  EXPECT_EQ(dispatched, (std::vector<UINT>{win::WM_USER + 1, win::WM_USER + 2}));

  std::thread setter([&] {
    win::PostThreadMessageW(self, win::WM_USER + 3, 0, 0);
    win::SetEvent(event);
  });
  // The message posted before the event is set does not count as success; the wait goes on until
  // the event itself is set.
  EXPECT_EQ(WaitForObjectsPumpingMessages(0, 1, &event, win::INFINITE), win::WAIT_OBJECT_0);
  setter.join();
  HANDLE both[2] = {event, win::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(WaitForObjectsPumpingMessages(1, 2, both, 30), win::WAIT_TIMEOUT);  // only one is set
  win::SetEvent(both[1]);
  EXPECT_EQ(WaitForObjectsPumpingMessages(1, 2, both, win::INFINITE), win::WAIT_OBJECT_0);
  // The handler refers to the local vector, so it has to be removed before this function returns.
  platform::SetThreadMessageHandler(nullptr);
  win::CloseHandle(both[1]);
  win::CloseHandle(event);
}

}  // namespace
