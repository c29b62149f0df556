#pragma once
// Dialog 7037: answers the engine's device password request. The edit
// takes at most 31 characters; the text goes to the engine and every copy
// of it is wiped.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationPassword : public MigrationWizardPage {
 public:
  static constexpr int kMaximumLength = 31;

  explicit PageMigrationPassword(WizardHeaderFont* headerFont);

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  void OnReset() override;
  void OnCommand(int controlId, int code) override;
  // A new request while the page is current.
  void Refresh() { OnSetActive(); }

  BuddyIcon m_warningIcon;
};
