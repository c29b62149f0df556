#pragma once
// Dialog 7016: the device's system applications are newer than the
// desktop's. Keeping them rebuilds the package database around the
// device's own system software and the new configuration with it;
// replacing them erases the application area (reason 8). Next only; the
// recommended choice is preselected at every activation.

#include "ui/wizard/LoaderWizardPage.h"

class PageBackLevel : public LoaderWizardPage {
 public:
  explicit PageBackLevel(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7016, 6100, 6101) {}
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
};
