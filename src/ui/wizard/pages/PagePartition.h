#pragma once
// Dialog 7014: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PagePartition : public LoaderWizardPage {
 public:
  explicit PagePartition(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7014, 6008, 6009) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
