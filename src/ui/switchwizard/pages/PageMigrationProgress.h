#pragma once
// Dialog 7031: backs up the old device (operation 5) or writes the planned
// configuration to the new one (operation 6), with the task rows and bars
// of the engine's progress. Cancel asks the engine to stop and keeps the
// sheet open: the operation's end leads on.

#include <vector>

#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationProgress : public MigrationWizardPage {
 public:
  explicit PageMigrationProgress(WizardHeaderFont* headerFont);

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnKillActive() override;
  intptr_t OnQueryCancel() override;
  std::vector<winlayer::ResizeEntry> ResizeMap() const override;
  LoaderProgressUIUpdateHelper& ProgressDisplay() { return m_progress; }

  LoaderProgressUIUpdateHelper m_progress;

 protected:
  void OnProgress(int operation, const LoaderProgress& record) override;
};
