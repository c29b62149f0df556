#pragma once
// An engine on the engine's test rig for the dialogs and pages that drive
// it, with the run's log and the recording timers; and the modal answers
// that run a dialog's own loop.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/RecordingLoaderSink.h"
#include "ui/support/RealWaitClock.h"
#include "ui/support/ScriptedDialogService.h"
#include "ui/support/UiLogCapture.h"
#include "ui/support/UiTestSupport.h"

// A service read that finds nothing to set.
class QuietServiceReader : public ServiceConfigReader {
 public:
  int doReadServiceConfig(Loader&) override { return 0; }
};

class EngineDialogTest : public ::testing::Test {
 protected:
  EngineDialogTest() { rig.serviceReader = std::make_shared<QuietServiceReader>(); }
  void TearDown() override {
    if (engine) {
      engine->SetSink(nullptr);
      engine->WaitForOperation(60000);
    }
    ProcessEvents();
    engine.reset();
  }
  Loader& Engine(Loader::Arguments arguments = Loader::Arguments()) {
    if (!engine) {
      if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
      LoaderEnvironment environment = rig.Environment();
      environment.clock = &waits;
      engine = std::make_unique<Loader>(std::move(environment), arguments);
    }
    return *engine;
  }
  // A connection that the Java VM answers, to an ARM device whose
  // configuration the Java VM reads.
  void ScriptJavaConnect(uint32_t pin = 0x2A0F31) {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = pin;
    params.deviceGuid = u"{002A0F31-0000-4000-8000-000000000001}";
    Engine().SetConnectParams(params);
    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = 0x04001503;
    java.connection.script.vendorId = 0x64;
    java.identityResult = 0;
  }
  // Connects the engine with a recording sink of the test's own.
  void ConnectFirst() {
    ScriptJavaConnect();
    RecordingLoaderSink recorder;
    recorder.SetEngine(&Engine());
    Engine().SetSink(&recorder);
    ASSERT_EQ(Engine().ConnectDevice(), 1);
    EXPECT_EQ(recorder.WaitForCompletion(0), 0);
    // The operation thread's end, so that the next operation may start.
    EXPECT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
    Engine().SetSink(nullptr);
    ASSERT_TRUE(Engine().IsConnected());
  }
  // The next modal dialog runs its own loop; `whileRunning` (may be null)
  // is called once inside it.
  static void RunNextModal(std::function<void(QDialog&)> whileRunning = nullptr) {
    TestDialogs().AnswerModal([whileRunning](QDialog& dialog) {
      if (whileRunning) QTimer::singleShot(0, &dialog, [&dialog, whileRunning] { whileRunning(dialog); });
      return dialog.exec();
    });
  }

  UiLogCapture log;
  RecordingTimers timers;
  EngineTestRig rig;
  RealWaitClock waits;
  std::unique_ptr<Loader> engine;
};
