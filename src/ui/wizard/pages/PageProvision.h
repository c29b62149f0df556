#pragma once
// Dialog 7027: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageProvision : public LoaderWizardPage {
 public:
  explicit PageProvision(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7027, 6294, 6295) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
