// Opening the interactive loader wizard on the scripted engine, showing
// it, activating each of its 14 pages once (with their own hooks: the port
// page makes its device monitor over the simulated device managers), the
// thread's events served after each, and destroying it. Yardstick: a dialog
// of the wizard's size with a stacked widget of the same 14 pages of plain
// Qt widgets above its row of buttons, one of its template's kind for every
// control (a multi-line edit a QPlainTextEdit, the list view a
// QTableWidget, ...), each page shown, laid out and painted in turn.
// The all-labels form of the same dialog is measured beside it as a floor.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "StackedDialogWalk.h"
#include "foundation/system/DesktopComponents.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "ui/winlayer/DialogTemplate.h"
#include "ui/winlayer/PageBase.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

// The simulated device managers while it lives.
struct SimulatedManagers {
  SimulatedManagers() {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    const DesktopComponentSettings& classes = GetDesktopComponentSettings();
    platform::GuidFromText(classes.deviceManagerClassId.c_str(), &manager);
    platform::GuidFromText(classes.usbManagerClassId.c_str(), &usb);
    platform::InstallDeviceManagerServers(manager, usb);
  }
  ~SimulatedManagers() {
    platform::UninstallDeviceManagerServers(manager, usb);
    win::CoUninitialize();
  }
  CLSID manager{}, usb{};
};

void BM_LoaderWizardWalk(benchmark::State& state) {
  SimulatedManagers managers;
  EngineTestRig rig;
  Loader::Arguments arguments;
  arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
  Loader engine(rig.Environment(), arguments);
  for (auto _ : state) {
    auto wizard = std::make_unique<LoaderWizard>(engine, WizardOptions());
    wizard->Create();
    for (int i = 0; i < wizard->PageCount(); ++i) {
      wizard->SetCurSelId(wizard->Page(i)->DialogId());
      QCoreApplication::processEvents();
    }
    wizard.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

constexpr std::initializer_list<int> kPages = {7006, 7007, 7008, 7009, 7016, 7010, 7027,
                                               7015, 7025, 7011, 7014, 7017, 7013, 7012};

// The wizard's window size, as its walk shows it.
QSize WizardWindowSize() {
  static const QSize size = [] {
    SimulatedManagers managers;
    EngineTestRig rig;
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    Loader engine(rig.Environment(), arguments);
    return ShownWindowSize(std::make_unique<LoaderWizard>(engine, WizardOptions()));
  }();
  return size;
}

void BM_StackedDialogWalk(benchmark::State& state) {
  WalkStackedDialog(state, kPages, WizardWindowSize(), PlainControls::OfTheirKind);
}

void BM_StackedLabelsWalk(benchmark::State& state) {
  WalkStackedDialog(state, kPages, WizardWindowSize(), PlainControls::Labels);
}

}  // namespace

BENCHMARK(BM_LoaderWizardWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StackedDialogWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StackedLabelsWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
