#pragma once
// Dialog 7017: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageErase : public LoaderWizardPage {
 public:
  explicit PageErase(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7017, 6011, 6012) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
