#pragma once
// Dialog 7025: whether the device's application data is backed up before
// the load and restored after it, and whether email messages go with it.
// Declining a backup the load needs shows the warning icon and beeps. A
// device-switch run skips the page.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageBackup : public LoaderWizardPage {
 public:
  explicit PageBackup(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7025, 6211, 6210) {}
  void OnInitDialog() override;
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override { return 7011; }
  intptr_t OnWizardBack() override;

  const BuddyIcon& WarningIcon() const { return m_warningIcon; }

 private:
  // The backup choices: back up as given, never encrypted, email as the
  // box says.
  void SetChoices(bool backUp);

  BuddyIcon m_warningIcon;
};
