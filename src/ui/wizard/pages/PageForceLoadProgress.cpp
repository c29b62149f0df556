/*
 * Runs the forced load as a small state machine in which m_nStep names the work for the next
 * activation. A step that starts an engine operation returns 1 to stay on the page and wait, and a
 * failure goes to the final page with its code. Read and write share the progress list, which is
 * refilled before each operation starts.
 */
#include "ui/wizard/pages/PageForceLoadProgress.h"

#include "loader/engine/Loader.h"
#include "ui/connection/FirstUsbDevice.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"
#include "ui/wizard/configuration/NewConfiguration.h"
#include "ui/wizard/pages/TaskRowFitting.h"

namespace {

constexpr int kFinalPage = 7012;
constexpr int kProvisionPage = 7027;
constexpr intptr_t kAccept = 1;

}  // namespace

intptr_t PageForceLoadProgress::Final(int result) {
  Wizard().GoToFinalPage(result);
  return kFinalPage;
}

intptr_t PageForceLoadProgress::ShowTasks(int operation) {
  LoaderTaskList tasks;
  GetLoader()->GetOperationTasks(operation, tasks);
  m_progress.SetTasks(tasks);
  return 0;
}

intptr_t PageForceLoadProgress::StartRead() {
  ShowTasks(lop_readcfg);
  const int started = GetLoader()->ReadConfiguration();
  if (started != 0) return Final(started);
  // Advanced only once the read has started, so the next activation goes on to build the
  // configuration.
  m_nStep = 2;
  return kAccept;
}

bool PageForceLoadProgress::StartWrite(int* result) {
  Loader& engine = *GetLoader();
  LoaderTaskList tasks;
  engine.GetWriteConfigurationTasks(m_config, tasks);
  // The task list is replaced before the write starts, so its progress records meet the write's
  // rows and not those of the read.
  m_progress.SetTasks(tasks);
  FitTaskRows(Wizard(), *this, tasks.size());
  *result = engine.WriteConfiguration(m_config, nullptr);
  return *result == 0;
}

intptr_t PageForceLoadProgress::BuildAndWrite(bool mayProvision) {
  Loader& engine = *GetLoader();
  int result = 0;
  // Nothing to change ends with 0, so that the final page reports success.
  if (!SetupNewConfiguration(engine, m_config, &result)) return Final(result);
  // The session is tried last, and only when provisioning is offered and the default profile is
  // not a mail one. If it opens, the load goes on without the user.
  if (mayProvision && engine.ShouldOfferProvisioning() && !engine.IsMailDefaultProfile() &&
      !engine.initializeDefaultPostwickSession()) {
    // On return from the provisioning page, step 3 builds the configuration again but does not
    // offer the page a second time, which would loop.
    m_nStep = 3;
    return kProvisionPage;
  }
  if (!StartWrite(&result)) return Final(result);
  m_nStep = 4;
  return kAccept;
}

intptr_t PageForceLoadProgress::OnSetActive() {
  LoaderWizard& wizard = Wizard();
  Loader& engine = *GetLoader();
  wizard.SetWizButtons(0);
  wizard.EnableSystemClose(false, false);
  wizard.EnableCancel(false);
  switch (m_nStep) {
    case 0: {
      if (engine.IsAutomaticDevice()) {
        // Works on a copy, which replaces the engine's parameters only if a device was found. A
        // kind still 0 afterwards ends the run with result 5.
        ConnectParams record = engine.GetConnectParams();
        if (TakeFirstUsbDevice(&record)) engine.SetConnectParams(record);
        if (engine.GetConnectParams().kind == 0) return Final(5);
      }
      ShowTasks(lop_connect);
      const int started = engine.ConnectDevice();
      // An answer of 1 means the connect is under way and the next activation reads. An answer of
      // 0 needs no wait, so the read starts within this activation; anything else ends with result
      // 5.
      if (started == 1) {
        m_nStep = 1;
        return kAccept;
      }
      if (started == 0) return StartRead();
      return Final(5);
    }
    case 1: return StartRead();
    case 2: return BuildAndWrite(true);
    case 3: return BuildAndWrite(false);
    case 4: {
      wizard.GoToFinalSuccess();
      return kFinalPage;
    }
    default:
      // An unknown step stops the engine before the run ends with result 2.
      engine.Cancel();
      return Final(2);
  }
}

intptr_t PageForceLoadProgress::OnQueryCancel() {
  GetLoader()->Cancel();
  return 0;
}
