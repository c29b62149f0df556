#pragma once
// Dialog 7030: what to take from the old device: user data (8110), its
// email messages (8112) and the device's own applications (8111). Every
// choice goes straight into the engine's backup choices.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationBackup : public MigrationWizardPage {
 public:
  explicit PageMigrationBackup(WizardHeaderFont* headerFont);

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override;
  void OnCommand(int controlId, int code) override;
  void OnDataClicked();
  void OnEmailClicked();
  void OnAppsClicked();
  void StoreChoices(bool data, bool email);

  BuddyIcon m_warningIcon;
};
