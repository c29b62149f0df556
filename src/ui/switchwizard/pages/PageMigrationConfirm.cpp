/*
 * Shows a summary of the planned change and leaves the start of the write to the transfer page.
 * Each activation builds the summary afresh from the engine's current device configuration and the
 * wizard's m_newConfig, so the plan must be complete before this page is shown.
 */
#include "ui/switchwizard/pages/PageMigrationConfirm.h"

#include <string>

#include "loader/engine/Loader.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/texts/UpdateSummary.h"

PageMigrationConfirm::PageMigrationConfirm(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kConfirmPage, ExteriorTitle{8039}) {}

std::vector<winlayer::ResizeEntry> PageMigrationConfirm::ResizeMap() const {
  return {{8006, winlayer::DLSZ_SIZE_X | winlayer::DLSZ_SIZE_Y}};
}

intptr_t PageMigrationConfirm::OnSetActive() {
  MigrationWizard& wizard = Wizard();
  Loader& engine = Engine();
  // Stays empty without a package database, and control 8006 is then cleared.
  std::string summary;
  if (LoaderPackageDatabase* packages = engine.GetPackageDatabase())
    GetUpdateSummaryText(&summary, engine, *packages, engine.GetDeviceConfig(), wizard.m_newConfig);
  control(8006).SetTextA(summary);
  control(8067).SetText(StringTextW(6152));
  LayOutControls();
  SetButtons(winlayer::PSWIZB_FINISH);
  return 0;
}

intptr_t PageMigrationConfirm::OnWizardFinish() {
  // The write runs on the transfer page; the sheet stays open.
  ShowPage(MigrationWizard::kTransferPage);
  return 1;
}
