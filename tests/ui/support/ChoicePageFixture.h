#pragma once
// The wizard's choice pages on a real engine: the wizard fixture plus a
// mail-connector folder holding the test connector's variants (its state
// and journal in files of the test's LOADER_HOME), and a typed lookup of
// the pages.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/module/Library.h"
#include "ui/support/TestConnectors.h"
#include "ui/support/WizardFixture.h"

// The engine with its connection and device family settable.
class ChoiceLoader : public TextLoader {
 public:
  using TextLoader::TextLoader;
  void SetDeviceFamily(int family) { deviceFamily = family; }
  void SetConnectionKind(int kind) { connectionKind = kind; }
  void SetRadio(bool checked, bool planned) {
    radioConfigurationRead = checked;
    plan.radio = planned;
  }
};

class ChoicePageTest : public WizardTest {
 protected:
  void SetUp() override {
    // The thread's apartment, as the program's entry makes it.
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    home = std::getenv("LOADER_HOME");
    statePath = home + "/postwick-state.json";
    journalPath = home + "/postwick-journal.txt";
    setenv("POSTWICK_FAKE_STATE", statePath.c_str(), 1);
    setenv("POSTWICK_FAKE_JOURNAL", journalPath.c_str(), 1);
    WriteState("{}");
  }
  void TearDown() override {
    WizardTest::TearDown();
    unsetenv("POSTWICK_FAKE_STATE");
    unsetenv("POSTWICK_FAKE_JOURNAL");
    win::CoUninitialize();
  }

  // The engine, its connector folder holding the Exchange and the Domino
  // connector as asked (made once per test).
  ChoiceLoader& EngineWith(bool mapi, bool notes, Loader::Arguments arguments = Loader::Arguments()) {
    // The wizard holds the engine it was made with.
    wizard.reset();
    ProcessEvents();
    engine.reset();
    const std::string folder = MakeTestConnectorFolder(home, mapi, notes);
    LoaderEnvironment environment = rig.Environment();
    environment.mailConnectorFolder = folder;
    if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    auto made = std::make_unique<ChoiceLoader>(std::move(environment), arguments);
    ChoiceLoader& loader = *made;
    engine = std::move(made);
    return loader;
  }
  ChoiceLoader& Choice() { return static_cast<ChoiceLoader&>(*engine); }
  PackageDatabaseState& Packages() { return *rig.packages; }

  void WriteState(const std::string& json) { std::ofstream(statePath, std::ios::trunc) << json; }
  // The calls of the connector's journal, in order.
  std::vector<std::string> ConnectorCalls() const {
    std::vector<std::string> calls;
    std::ifstream in(journalPath);
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("\"call\":\"");
      if (at == std::string::npos) continue;
      const size_t start = at + 8;
      calls.push_back(line.substr(start, line.find('"', start) - start));
    }
    return calls;
  }
  std::vector<std::string> ConnectorLines() const {
    std::vector<std::string> lines;
    std::ifstream in(journalPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void ClearJournal() { std::remove(journalPath.c_str()); }

  template <class Page>
  Page& PageOf(int dialogId) {
    return *static_cast<Page*>(wizard->Page(wizard->IndexOfId(dialogId)));
  }
  // Shows the page (its window made, its activation run).
  template <class Page>
  Page& Show(int dialogId) {
    EXPECT_TRUE(wizard->SetCurSelId(dialogId));
    return PageOf<Page>(dialogId);
  }

  std::string home, statePath, journalPath;
};
