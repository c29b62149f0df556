/*
 * Starts the configuration read as soon as the page is activated and passes the engine's progress
 * records to the display. The wizard buttons are off from the start, and a read that does not
 * start goes to the final page with its code.
 */
#include "ui/switchwizard/pages/PageMigrationReadConfig.h"

#include "loader/engine/Loader.h"
#include "ui/switchwizard/MigrationWizard.h"

PageMigrationReadConfig::PageMigrationReadConfig(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kReadConfigPage, 6004, 6005) {}

std::vector<winlayer::ResizeEntry> PageMigrationReadConfig::ResizeMap() const {
  using namespace winlayer;
  return {{8069, DLSZ_MOVE_Y | DLSZ_REPAINT},
          {8070, DLSZ_MOVE_Y | DLSZ_REPAINT},
          {8022, DLSZ_SIZE_X | DLSZ_MOVE_Y | DLSZ_REPAINT},
          {8024, DLSZ_SIZE_X | DLSZ_MOVE_Y | DLSZ_REPAINT}};
}

void PageMigrationReadConfig::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  m_progress.Init(this, 8041, 10, 8024, 8022, 8070, 8069);
}

intptr_t PageMigrationReadConfig::OnSetActive() {
  SetButtons(0);
  Loader& engine = Engine();
  LoaderTaskList tasks;
  engine.GetOperationTasks(lop_readcfg, tasks);
  // The rows are set before the read starts, so the first progress record already finds its task.
  m_progress.SetTasks(tasks);
  // A read that does not start has no end to wait for.
  if (const int started = engine.ReadConfiguration(); started != 0) Wizard().GoToFinalPage(started);
  return 0;
}

void PageMigrationReadConfig::OnProgress(int, const LoaderProgress& record) { m_progress.Update(record); }
