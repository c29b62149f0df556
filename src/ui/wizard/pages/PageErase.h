#pragma once
// Dialog 7017: whether the load erases all application data, all installed
// applications and the radio software. What the engine already forces is
// shown checked and grey with its reason; the user's own choices are bit 1
// of each erase-reason set.

#include "ui/wizard/LoaderWizardPage.h"

class PageErase : public LoaderWizardPage {
 public:
  explicit PageErase(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7017, 6011, 6012) {}
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override;
};
