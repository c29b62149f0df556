// The launcher with the stand-in host library: what it hands the HTML
// application and in which order, the parent window numbers, the engine's
// mode, and the hosts it refuses.

#include "rpc/htmlfrontend/LoaderExtLauncher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "foundation/text/LanguageTable.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/settings/LoaderSettings.h"
#include "loader/support/EngineFakes.h"
#include "platform/module/Module.h"
#include "tarnwick/Tarnwick.h"

namespace {

using Lines = std::vector<std::string>;

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterProgramStrings());
    home = std::getenv("LOADER_HOME");
    journal = home + "/velcrest-journal.txt";
    // A journal left by an earlier test would mix its lines with the new ones, and the exact
    // comparisons would fail.
    std::filesystem::remove(journal);
    setenv("VELCREST_TEST_JOURNAL", journal.c_str(), 1);
    // Without this variable the host runs no session of calls, so its journal holds just the
    // parameters and its start and end.
    unsetenv("VELCREST_TEST_SESSION");
    Host(VELCREST_HOST_DIR);
    engine = std::make_unique<Loader>(rig.Environment(), Loader::Arguments());
    // A null module stands for the program itself, so the expected path is that of this test
    // program.
    ASSERT_TRUE(platform::ModuleFileName(nullptr, program));
  }
  void TearDown() override {
    unsetenv("LOADER_LIBRARY_PATH");
    unsetenv("VELCREST_TEST_JOURNAL");
  }
  static void Host(const char* folder) {
    // A null folder removes the variable, which is how a test takes the host away.
    if (folder) {
      setenv("LOADER_LIBRARY_PATH", folder, 1);
    } else {
      unsetenv("LOADER_LIBRARY_PATH");
    }
  }
  // LaunchExt with these options after the program name; the result.
  int Launch(std::vector<std::string> options) {
    std::vector<const char*> argv{"Loader"};
    std::string commandLine;
    for (const std::string& option : options) {
      argv.push_back(option.c_str());
      commandLine += (commandLine.empty() ? "" : " ") + option;
    }
    LoaderSettings settings(static_cast<int>(argv.size()), argv.data());
    // Each launch has its own settings and launcher, both gone on return, while the engine stays.
    // That is why tests can read the engine's mode afterwards.
    LoaderExtLauncher launcher(settings, *engine);
    return launcher.LaunchExt(commandLine);
  }
  Lines Journal() const {
    Lines lines;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The launcher also hands over numbers 2, 3 and 4 on a plain launch. They are filtered out so
  // that just the two parent window numbers are compared, and the space after the digit makes the
  // match exact.
  Lines Numbers() const {
    Lines numbers;
    for (const std::string& line : Journal())
      if (line.rfind("number 0 ", 0) == 0 || line.rfind("number 1 ", 0) == 0) numbers.push_back(line);
    return numbers;
  }
  // At priority 1 under the launcher's component.
  bool Logged(const std::string& text) {
    // The text must appear both as a line at priority 1 and in the log file under the component's
    // name; either alone is not enough.
    bool atOne = false;
    for (const LogCapture::Line& line : log.Lines()) atOne = atOne || (line.text == text && line.priority == 1);
    return atOne && log.FileHas("LoaderExtLauncher::LauchExt", text);
  }

  // The capture is declared first, so it is in place before the rig and the engine are made and
  // ends after them.
  LogCapture log;
  EngineTestRig rig;
  std::unique_ptr<Loader> engine;
  std::string home, journal, program;
};

TEST_F(LauncherTest, TheHostGetsTheApplicationsParametersInOrderThenRunsAndIsFreed) {
  EXPECT_EQ(Launch({"/newui"}), 0);
  // String 6, the argument string, comes after the other strings and the numbers, just before the
  // start. At the end the parameters are released before the library is unloaded, since their code
  // lives in it.
  const Lines expected = {"create",
                          "string 0 " + program,
                          "string 1 " + program,
                          "string 2 Sorvane",
                          "string 3 IDI_APP",
                          "string 4 sorvane.html",
                          "string 5 sorvane.dll",
                          "string 7 Software\\Orvanta\\Driftwhale\\Loader",
                          "number 2 0x031801E0",
                          "number 3 0x03180000",
                          "number 4 0x00000001",
                          "string 6 WEVON:\"0\"INVOKER:\"0\"",
                          "start",
                          "end",
                          "release",
                          "unload"};
  EXPECT_EQ(Journal(), expected);
  // 7 is the mode of a launch without a device mode switch; the second launch below has one and
  // gives 8.
  EXPECT_EQ(engine->GetInvocationMode(), 7);

  // With a language table in use, string 0 is the table's file.
  const std::string tables = home + "/tables";
  std::filesystem::create_directories(tables);
  // The file is named after the language number that LoadLanguageTable is given, and it has one id
  // and text per line, split by a tab.
  std::ofstream(tables + "/strings-1031.tsv") << "6001\tSorvane-Assistent\n";
  SetLanguageTableFolder(tables);
  HMODULE table = LoadLanguageTable(1031, nullptr);
  ASSERT_NE(table, nullptr);
  SetResourceInstance(table);
  // The first launch's lines have to go, or the indexes below would point at them.
  std::filesystem::remove(journal);
  EXPECT_EQ(Launch({"/newui", "/switchdevicemode", "2"}), 0);
  // The table is taken out of use before it is freed, so nothing is left referring to it. The
  // folder is reset too, because these settings outlive the test.
  SetResourceInstance(nullptr);
  FreeLanguageTable(table);
  SetLanguageTableFolder("");
  const Lines lines = Journal();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "string 0 " + tables + "/strings-1031.tsv");
  // The language table changes string 0 alone; string 1 is still the program.
  EXPECT_EQ(lines[2], "string 1 " + program);
  EXPECT_EQ(engine->GetInvocationMode(), 8);
}

TEST_F(LauncherTest, TheParentWindowNumbersFollowTheOptions) {
  // "1A2B" is read as hexadecimal, giving 0x00001A2B. A parent class without a matching handle
  // gives window 0, and number 1 is 1 unless "/nonmodal" is there, which leaves it out. "zz" is no
  // hexadecimal number, so neither is set.
  const struct {
    std::vector<std::string> options;
    Lines numbers;
  } cases[] = {
      {{"/newui", "/parentclass", "X"}, {"number 0 0x00000000", "number 1 0x00000001"}},
      {{"/newui", "/parentclass", "X", "/nonmodal"}, {"number 0 0x00000000"}},
      {{"/newui", "/parenthwnd", "1A2B"}, {"number 0 0x00001A2B", "number 1 0x00000001"}},
      {{"/newui"}, {}},
      {{"/newui", "/parenthwnd", "zz"}, {}},  // no window given
  };
  for (const auto& c : cases) {
    // The journal is cleared for every case, so the numbers found belong to this launch alone.
    std::filesystem::remove(journal);
    EXPECT_EQ(Launch(c.options), 0);
    EXPECT_EQ(Numbers(), c.numbers) << c.options.back();
  }
  // Switch mode 0 leaves the engine's mode at 7.
  EXPECT_EQ(Launch({"/newui", "/switchdevicemode", "0"}), 0);
  EXPECT_EQ(engine->GetInvocationMode(), 7);
}

TEST_F(LauncherTest, AMissingOrIncompleteHostIsRefusedAndNothingIsSet) {
  Host(nullptr);
  EXPECT_EQ(Launch({"/newui"}), -1);
  EXPECT_TRUE(Logged("Failed to load velcrest.dll"));
  Host(VELCREST_NO_CREATE_DIR);
  EXPECT_EQ(Launch({"/newui"}), -1);
  EXPECT_TRUE(Logged("Invalid velcrest.dll - missing entry CreateAppParams"));
  Host(VELCREST_NO_START_DIR);
  EXPECT_EQ(Launch({"/newui"}), -1);
  EXPECT_TRUE(Logged("Invalid velcrest.dll - missing entry StartApp"));
  // Only the two libraries' unloading is in the journal.
  EXPECT_EQ(Journal(), (Lines{"unload", "unload"}));
  // The engine still has its starting mode, so a refused launch ends before the mode is set.
  EXPECT_EQ(engine->GetInvocationMode(), 0);
}

TEST_F(LauncherTest, TheHostIsFoundOnlyInATrustedFolder) {
  EXPECT_TRUE(LoaderExtLauncher::IsHostAvailable());
  EXPECT_EQ(Journal(), (Lines{"unload"}));  // loaded and freed again at once
  Host(nullptr);
  EXPECT_FALSE(LoaderExtLauncher::IsHostAvailable());
  // A copy in the current folder is not taken.
  const std::string here = home + "/current";
  std::filesystem::create_directories(here);
  std::filesystem::copy_file(std::string(VELCREST_HOST_DIR) + "/libvelcrest.so", here + "/libvelcrest.so");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(here);
  // The answer is stored and checked after the folder is put back, because the current folder is
  // shared by the whole process and later tests rely on it.
  const bool found = LoaderExtLauncher::IsHostAvailable();
  std::filesystem::current_path(before);
  EXPECT_FALSE(found);
}

TEST_F(LauncherTest, AClientTheApplicationLeftBehindLosesTheEnginesCallbacks) {
  const char* const argv[] = {"Loader", "/newui"};
  LoaderSettings settings(2, argv);
  LoaderExtLauncher launcher(settings, *engine);
  // A launcher alone is enough for the factory. The client gets no host sink, yet it still becomes
  // the engine's sink.
  LoaderRpcClientV2* left = CreateLoaderRpcClient(nullptr);
  ASSERT_NE(left, nullptr);
  EXPECT_NE(engine->GetSink(), nullptr);
  // The launch itself succeeds. The client is left over from before it, and the launcher removes
  // it from the engine when the application ends.
  EXPECT_EQ(launcher.LaunchExt("/newui"), 0);
  EXPECT_EQ(engine->GetSink(), nullptr);
  bool noted = false;
  for (const LogCapture::Line& line : log.Lines())
    noted = noted || line.text == "The HTML application left a client: the engine's callbacks end here";
  EXPECT_TRUE(noted);
  // The launcher only cut the link to the engine; the client object still belongs to whoever made
  // it and is released here.
  left->Release();
}

}  // namespace
