#pragma once
// Dialog 7016: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageBackLevel : public LoaderWizardPage {
 public:
  explicit PageBackLevel(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7016, 6100, 6101) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
