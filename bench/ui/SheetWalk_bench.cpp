// Opening the interactive loader wizard on the scripted engine, showing
// it, activating each of its 14 pages once (with their own hooks: the port
// page makes its device monitor over the simulated device managers) and
// destroying it. Yardstick: a dialog with a stacked widget of 14 pages of
// plain widgets with the same number of controls.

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
    for (int i = 0; i < wizard->PageCount(); ++i) wizard->SetCurSelId(wizard->Page(i)->DialogId());
    QCoreApplication::processEvents();
    wizard.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void BM_StackedDialogWalk(benchmark::State& state) {
  WalkStackedDialog(state, {7006, 7007, 7008, 7009, 7016, 7010, 7027, 7015, 7025, 7011, 7014, 7017, 7013, 7012});
}

}  // namespace

BENCHMARK(BM_LoaderWizardWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StackedDialogWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
