#pragma once
// A loader wizard on a real engine over the engine's test rig, with the
// recording timers, a fake desktop and the run's log. The engine's side of
// the sink is played from a thread of the test's own (Worker).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/registry/RegKey.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "ui/support/RealWaitClock.h"
#include "ui/support/ScriptedDialogService.h"
#include "ui/support/UiLogCapture.h"
#include "ui/support/UiTestSupport.h"
#include "ui/wizard/LoaderWizard.h"

// The engine with the texts of its last run settable.
class TextLoader : public Loader {
 public:
  using Loader::Loader;
  void SetTexts(const std::string& error, const std::string& warnings) {
    errorText = error;
    warningsText = warnings;
  }
  // The attempt counts of a password request, as the engine stores them.
  void SetPasswordRequest(int triesLeft, int maximumAttempts) {
    passwordTriesLeft = triesLeft;
    passwordMaxAttempts = maximumAttempts;
  }
};

class WizardTest : public ::testing::Test {
 protected:
  static constexpr const char* kPlacementKey = "Software\\Orvanta\\Driftwhale\\Loader";

  void TearDown() override {
    wizard.reset();
    ProcessEvents();
    engine.reset();
  }
  TextLoader& Engine(Loader::Arguments arguments = Loader::Arguments()) {
    if (!engine) {
      if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
      LoaderEnvironment environment = rig.Environment();
      environment.clock = &waits;
      engine = std::make_unique<TextLoader>(std::move(environment), arguments);
    }
    return *engine;
  }
  LoaderWizard& Make(WizardOptions options = WizardOptions()) {
    wizard.reset();  // the engine has one sink at a time
    wizard = std::make_unique<LoaderWizard>(Engine(), options);
    return *wizard;
  }
  // Made and shown modeless.
  LoaderWizard& Open(WizardOptions options = WizardOptions()) {
    LoaderWizard& made = Make(options);
    EXPECT_TRUE(made.Create());
    return made;
  }
  // Runs `call` on a thread of its own, as the engine's worker.
  static void Worker(const std::function<void()>& call) { std::thread(call).join(); }
  static void SetPlacement(const char* name, DWORD value) {
    RegKey key(win::HKEY_CURRENT_USER, kPlacementKey, true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetDWORD(name, value));
  }

  UiLogCapture log;
  RecordingTimers timers;
  FakeDesktop desktop{1280, 1024};
  EngineTestRig rig;
  RealWaitClock waits;
  std::unique_ptr<TextLoader> engine;
  std::unique_ptr<LoaderWizard> wizard;
};
