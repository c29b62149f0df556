#pragma once
// Dialog 7015: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageFSShrink : public LoaderWizardPage {
 public:
  explicit PageFSShrink(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7015, 6098, 6099) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
};
