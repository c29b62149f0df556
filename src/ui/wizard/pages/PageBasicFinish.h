#pragma once
// Dialog 7011: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation).

#include "ui/wizard/LoaderWizardPage.h"

class PageBasicFinish : public LoaderWizardPage {
 public:
  explicit PageBasicFinish(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7011, ExteriorTitle{8039}) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
  std::vector<winlayer::ResizeEntry> ResizeMap() const override {
    return {{8006, winlayer::DLSZ_SIZE_X | winlayer::DLSZ_SIZE_Y},
            {8008, winlayer::DLSZ_MOVE_X | winlayer::DLSZ_MOVE_Y | winlayer::DLSZ_REPAINT}};
  }
};
