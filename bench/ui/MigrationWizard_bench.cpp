// The device-switch wizard: made with its twelve pages (start type 0),
// and walked through a whole switch that succeeds on two simulated
// handhelds (the old one read and backed up; the new one connected, read,
// planned, written with the data restored, and restarted), the scripted
// programmers answering at once and the sheet's pauses fired at once.
// Yardstick: a dialog of the wizard's size with a stacked widget of twelve
// pages of plain widgets with the same number of controls above its row of
// buttons, each page shown, laid out and painted in turn.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "StackedDialogWalk.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderTaskIds.h"
#include "loader/support/RebootEffect.h"
#include "loader/support/EngineFakes.h"
#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerInstallation.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/simulator/Simulator.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/winlayer/DialogTemplate.h"
#include "ui/winlayer/PageBase.h"
#include "ui/winlayer/WindowMessage.h"
#include "ui/winlayer/WindowTimers.h"

namespace {

constexpr uint32_t kOldPin = 0x2A3B4C5D;
constexpr uint32_t kNewPin = 0x2A3B4C5E;

// Every timer fires once, as soon as the thread's queue is served.
class ImmediateTimers : public winlayer::TimerService {
 public:
  void SetTimer(HWND window, uintptr_t id, unsigned) override {
    winlayer::PostWindowMessage(window, winlayer::WM_TIMER, id, 0);
  }
  bool KillTimer(HWND, uintptr_t) override { return true; }
};

class NoServiceRead : public ServiceConfigReader {
 public:
  int doReadServiceConfig(Loader&) override { return 0; }
};

CLSID ClassOf(const std::string& text) {
  CLSID id{};
  platform::GuidFromText(text.c_str(), &id);
  return id;
}

devsim::DeviceIdentity Handheld(uint32_t pin) {
  devsim::DeviceIdentity id;
  id.pin = pin;
  char guid[40];
  std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-000000000001}", pin);
  id.guid = guid;
  id.connector = 2;
  id.coreAppVersion = 0x1234;
  id.mtu = 512;
  id.mru = 512;
  return id;
}

// A private home with the simulated device manager and two handhelds.
struct SwitchSetting {
  SwitchSetting() {
    char pattern[] = "/tmp/loader-switch-bench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("LOADER_HOME", home.c_str(), 1);
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    manager = ClassOf(GetDesktopComponentSettings().deviceManagerClassId);
    usb = ClassOf(GetDesktopComponentSettings().usbManagerClassId);
    platform::InstallDeviceManagerServers(manager, usb);
    platform::RegisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str());
    std::string error;
    devsim::Simulator::Instance().Create("old", Handheld(kOldPin), devsim::DeviceMode::Os, &error);
    devsim::Simulator::Instance().Create("new", Handheld(kNewPin), devsim::DeviceMode::Os, &error);
  }
  ~SwitchSetting() {
    devsim::Simulator::Instance().Unload();
    platform::UninstallDeviceManagerServers(manager, usb);
    win::CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  CLSID manager{}, usb{};
};

// One for the whole run, shared by every benchmark here.
SwitchSetting& Setting() {
  static SwitchSetting setting;
  return setting;
}

ConnectParams Usb(uint32_t pin) {
  ConnectParams params;
  params.kind = ConnectParams::kUsb;
  params.pin = pin;
  return params;
}

void BM_MigrationWizardConstruction(benchmark::State& state) {
  Setting();
  EngineTestRig rig;
  Loader::Arguments arguments;
  arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
  Loader engine(rig.Environment(), arguments);
  for (auto _ : state) {
    auto wizard = std::make_unique<MigrationWizard>(engine, nullptr, 0, nullptr, nullptr, -1);
    wizard->Create();
    QCoreApplication::processEvents();
    wizard.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// One walk of the switch: the engine's workers and the sheet's pauses lead
// on; the user's two presses are made here. True when it ended on the final
// page of a switch that succeeded without warnings. (Out of line, so that a
// profile counts the walks.)
[[gnu::noinline]] bool WalkSwitch(Loader& engine, const ConnectParams& source, const ConnectParams& target) {
  auto wizard = std::make_unique<MigrationWizard>(engine, nullptr, 2, &source, &target, -1);
  wizard->Create();
  for (int rounds = 0; wizard->CurrentDialogId() != MigrationWizard::kFinalPage && rounds < 1000000; ++rounds) {
    QCoreApplication::processEvents();
    if (wizard->CurrentDialogId() == MigrationWizard::kBackupPage) wizard->PressButton(winlayer::PSBTN_NEXT);
    if (wizard->CurrentDialogId() == MigrationWizard::kConfirmPage) wizard->PressButton(winlayer::PSBTN_FINISH);
  }
  const bool succeeded = wizard->CurrentDialogId() == MigrationWizard::kFinalPage &&
                         wizard->FinalResult().m_code == 0 && !wizard->FinalResult().m_hasWarnings;
  engine.WaitForOperation(UINT32_MAX);
  wizard.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return succeeded;
}

void BM_MigrationWizardSwitchFlow(benchmark::State& state) {
  Setting();
  ImmediateTimers timers;
  winlayer::SetTimerService(&timers);
  EngineTestRig rig;
  rig.serviceReader = std::make_shared<NoServiceRead>();
  // The backup succeeds; the new handheld is then connected, read, planned
  // and written with its data restored, and restarts as the engine's
  // monitor sees it.
  rig.backup->configResult = 0;
  ScriptedJavaProgrammer& java = rig.programmers->java;
  java.connection.script.result = 0;
  java.connection.script.hardwareId = 0x04001503;
  java.identityResult = 0;
  java.fill = [](DeviceConfig& config) {
    config.SetParameter(DeviceConfig::kJVMLevel, 0x10000);
    config.SetBackupRestoreEnabled(true);
  };
  java.buildTasks = {kTaskLoadDeviceApplications};
  std::atomic<int> writes{0};  // counted on the engine's worker
  java.onWrite = [&](bool, bool) {
    ++writes;
    RebootOnMonitor(rig.clock, rig.monitor, kNewPin, 3)();
  };
  Loader::Arguments arguments;
  arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
  Loader engine(rig.Environment(), arguments);
  engine.SetInvocationMode(6);
  const ConnectParams source = Usb(kOldPin), target = Usb(kNewPin);
  // Once, untimed: the walk must be the whole switch, not one cut short.
  // (It also leaves the new handheld listed, as every later walk does.)
  const bool whole = WalkSwitch(engine, source, target);
  if (!whole || writes != 1 || !rig.programmers->journal.Contains("Java WriteConfiguration") ||
      rig.backup->calls != std::vector<std::string>{"backup", "restore"}) {
    winlayer::SetTimerService(nullptr);
    state.SkipWithError("the walk did not end on the final page of a switch that wrote the new handheld");
    return;
  }
  int succeeded = 0;
  for (auto _ : state)
    if (WalkSwitch(engine, source, target)) ++succeeded;
  winlayer::SetTimerService(nullptr);
  if (succeeded != static_cast<int>(state.iterations()) || writes != succeeded + 1)
    state.SkipWithError("a walk did not end on the final page of a switch that succeeded");
}

constexpr std::initializer_list<int> kPages = {7040, 7032, 7036, 7037, 7035, 7039,
                                               7030, 7031, 7038, 7041, 7033, 7034};

// The wizard's window size, as its walk shows it.
QSize WizardWindowSize() {
  static const QSize size = [] {
    Setting();
    EngineTestRig rig;
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    Loader engine(rig.Environment(), arguments);
    return ShownWindowSize(std::make_unique<MigrationWizard>(engine, nullptr, 0, nullptr, nullptr, -1));
  }();
  return size;
}

// Each page control the stock Qt widget of its kind, as the sheet walk's
// yardstick; the all-labels dialog beside it as a floor.
void BM_StackedDialogWalk(benchmark::State& state) {
  WalkStackedDialog(state, kPages, WizardWindowSize(), PlainControls::OfTheirKind);
}

void BM_StackedLabelsWalk(benchmark::State& state) {
  WalkStackedDialog(state, kPages, WizardWindowSize(), PlainControls::Labels);
}

}  // namespace

BENCHMARK(BM_MigrationWizardConstruction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MigrationWizardSwitchFlow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StackedDialogWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StackedLabelsWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
