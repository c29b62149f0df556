#pragma once
// Dialog 7033: what the write will do to the new device; Finish starts it
// on the transfer page.

#include <vector>

#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationConfirm : public MigrationWizardPage {
 public:
  explicit PageMigrationConfirm(WizardHeaderFont* headerFont);

  intptr_t OnSetActive() override;
  intptr_t OnWizardFinish() override;
  std::vector<winlayer::ResizeEntry> ResizeMap() const override;
};
