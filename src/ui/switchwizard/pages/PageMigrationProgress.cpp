/*
 * Runs one of two engine operations on activation: the write to the new device when m_onNewDevice
 * is 1, otherwise the backup of the old one. The task list goes to m_progress before the operation
 * starts, and OnProgress then feeds the engine's records to it. An operation that does not start
 * leads to the final page with its code.
 */
#include "ui/switchwizard/pages/PageMigrationProgress.h"

#include "loader/engine/Loader.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"

PageMigrationProgress::PageMigrationProgress(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kTransferPage, 6325, 6326) {}

std::vector<winlayer::ResizeEntry> PageMigrationProgress::ResizeMap() const {
  using namespace winlayer;
  return {{8069, DLSZ_MOVE_Y | DLSZ_REPAINT},
          {8070, DLSZ_MOVE_Y | DLSZ_REPAINT},
          {8022, DLSZ_SIZE_X | DLSZ_MOVE_Y | DLSZ_REPAINT},
          {8024, DLSZ_SIZE_X | DLSZ_MOVE_Y | DLSZ_REPAINT}};
}

void PageMigrationProgress::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  m_progress.Init(this, 8041, 10, 8024, 8022, 8070, 8069);
}

intptr_t PageMigrationProgress::OnSetActive() {
  MigrationWizard& wizard = Wizard();
  Loader& engine = Engine();
  SetButtons(0);
  LoaderTaskList tasks;
  if (wizard.m_onNewDevice == 1) {
    // The write is not to be broken off from the sheet, so Cancel and closing go off first.
    // OnKillActive allows closing again.
    wizard.Frame().control(winlayer::kCancelButton).Enable(false);
    wizard.EnableSystemClose(false, false);
    engine.GetWriteConfigurationTasks(wizard.m_newConfig, tasks);
    // No tasks means there is nothing to write, which counts as success.
    if (tasks.empty()) {
      wizard.GoToFinalSuccess(StringText(7041).c_str());
      return 0;
    }
    m_progress.SetTasks(tasks);
    // A write that does not start has no end to wait for.
    if (const int started = engine.WriteConfiguration(wizard.m_newConfig, nullptr); started != 0)
      wizard.GoToFinalPage(started);
    return 0;
  }
  if (!engine.DataBackupApplies() && !engine.GetBackupOtaApplicationsChoice()) {
    // Nothing to back up: on to the new device.
    wizard.m_onNewDevice = 1;
    ShowPage(MigrationWizard::kDevicePage);
    return 0;
  }
  engine.GetOperationTasks(lop_backupcfg, tasks);
  m_progress.SetTasks(tasks);
  if (const int started = engine.BackupConfiguration(); started != 0) wizard.GoToFinalPage(started);
  return 0;
}

intptr_t PageMigrationProgress::OnKillActive() {
  Wizard().EnableSystemClose(true, false);
  return 0;
}

intptr_t PageMigrationProgress::OnQueryCancel() {
  // The operation's end leads on.
  Engine().Cancel();
  return 1;
}

void PageMigrationProgress::OnProgress(int, const LoaderProgress& record) { m_progress.Update(record); }
