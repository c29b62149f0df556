#pragma once
// Dialog 7038: newer system software for the new device. Yes (8117) ends
// this wizard so that the loader wizard loads it; No (8118) goes on with
// the switch.

#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationAppLoad : public MigrationWizardPage {
 public:
  explicit PageMigrationAppLoad(WizardHeaderFont* headerFont);

  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override;
  intptr_t OnWizardFinish() override { return 0; }
};
