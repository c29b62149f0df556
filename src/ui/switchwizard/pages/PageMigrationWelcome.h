#pragma once
// Dialog 7040, in the sheet for start type 0 only: switching devices
// (8100) or setting up a new one (8101).

#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationWelcome : public MigrationWizardPage {
 public:
  explicit PageMigrationWelcome(WizardHeaderFont* headerFont);
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;

 protected:
  void OnProgress(int operation, const LoaderProgress& record) override;
};
