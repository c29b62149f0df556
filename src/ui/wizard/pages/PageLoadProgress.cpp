#include "ui/wizard/pages/PageLoadProgress.h"

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/pages/TaskRowFitting.h"

namespace {
constexpr int kWipeTask = 25;
}

intptr_t PageLoadProgress::OnSetActive() {
  LoaderWizard& wizard = Wizard();
  Loader& engine = *GetLoader();
  wizard.SetWizButtons(0);
  wizard.Frame().control(winlayer::kCancelButton).Enable(false);
  wizard.EnableSystemClose(false, false);
  LoaderTaskList tasks;
  int started = 0;
  if (engine.IsWipeOnly()) {
    tasks.push_back(LoaderTask{kWipeTask, 0});
    m_progress.SetTasks(tasks);
    // The engine keeps its own copy.
    started = engine.WriteConfiguration(DeviceConfig(), nullptr);
  } else {
    engine.GetWriteConfigurationTasks(wizard.NewConfiguration(), tasks);
    m_progress.SetTasks(tasks);
    started = engine.WriteConfiguration(wizard.NewConfiguration(), nullptr);
  }
  FitTaskRows(wizard, *this, tasks.size());
  if (started != 0) {
    // No end of the operation follows: the final page shows the answer.
    wizard.GoToFinalPage(started);
    return 7012;
  }
  return 1;
}

intptr_t PageLoadProgress::OnQueryCancel() {
  GetLoader()->Cancel();
  return 1;  // the sheet stays open until the engine ends
}
