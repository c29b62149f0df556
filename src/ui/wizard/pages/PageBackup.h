#pragma once
// Dialog 7025: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageBackup : public LoaderWizardPage {
 public:
  explicit PageBackup(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7025, 6211, 6210) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
