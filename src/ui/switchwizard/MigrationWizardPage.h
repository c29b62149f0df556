#pragma once
// A page of the device-switch wizard: the framework's page with access to
// the sheet and its engine. Cancel asks the engine to stop and lets the
// sheet close (the transfer page refuses instead).

#include "ui/wizard/WizardPageImpl.h"

class Loader;
class MigrationWizard;

class MigrationWizardPage : public WizardPageImpl {
 public:
  MigrationWizardPage(WizardHeaderFont* headerFont, int dialogId, int headerTitleId, int headerSubtitleId);
  MigrationWizardPage(WizardHeaderFont* headerFont, int dialogId, ExteriorTitle title);

  MigrationWizard& Wizard() const { return *m_pWizard; }
  Loader& Engine() const;

  intptr_t OnQueryCancel() override;

 protected:
  // The sheet's Wizard97 buttons (PSWIZB_*).
  void SetButtons(unsigned flags);
  // Shows page `dialogId` (PSM_SETCURSELID).
  void ShowPage(int dialogId);

 private:
  MigrationWizard* m_pWizard;
};
