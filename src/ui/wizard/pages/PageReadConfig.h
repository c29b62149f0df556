#pragma once
// Dialog 7009: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageReadConfig : public LoaderWizardPage {
 public:
  explicit PageReadConfig(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7009, 6004, 6005) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
