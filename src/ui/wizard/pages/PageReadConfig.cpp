#include "ui/wizard/pages/PageReadConfig.h"

#include "loader/engine/Loader.h"
#include "ui/wizard/LoaderWizard.h"

intptr_t PageReadConfig::OnSetActive() {
  Wizard().SetWizButtons(0);
  Loader& engine = *GetLoader();
  LoaderTaskList tasks;
  engine.GetOperationTasks(lop_readcfg, tasks);
  m_progress.SetTasks(tasks);
  const int started = engine.ReadConfiguration();
  if (started != 0) {
    // No end of the operation follows: the final page shows the answer.
    Wizard().GoToFinalPage(started);
    return 7012;
  }
  return 1;
}

intptr_t PageReadConfig::OnQueryCancel() {
  GetLoader()->Cancel();
  return 0;
}
