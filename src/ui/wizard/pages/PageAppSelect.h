#pragma once
// Dialog 7010: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageAppSelect : public LoaderWizardPage {
 public:
  explicit PageAppSelect(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7010, 6006, 6007) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
