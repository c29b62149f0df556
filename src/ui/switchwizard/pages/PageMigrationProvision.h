#pragma once
// Dialog 7041: whether to activate the new device with a work email
// account (8086) and of which server kind (8096 Exchange, 8097 Domino), or
// not (8088). Next logs on to the mail server on the engine's log-on
// thread while this page keeps the user-interface thread's events flowing.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationProvision : public MigrationWizardPage {
 public:
  explicit PageMigrationProvision(WizardHeaderFont* headerFont);

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  void OnCommand(int controlId, int code) override;
  void UpdateControls();
  void OnConfigureSettings();

  // Tests: the log-on event cannot be made.
  static void SetEventCreationFailsForTesting(bool fails);

  bool m_firstActivation = true;
  BuddyIcon m_warningIcon;
};
