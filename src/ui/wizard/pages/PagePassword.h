#pragma once
// Dialog 7008: the password page's shell. A new request while the page is
// current refreshes its prompt (its activation runs again).

#include "ui/wizard/LoaderWizardPage.h"

class PagePassword : public LoaderWizardPage {
 public:
  explicit PagePassword(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7008, 6002, 6003) {}
  intptr_t OnSetActive() override { return ShellActivation(); }

  void RefreshPrompt() {
    ++refreshes_;
    OnSetActive();
  }
  int Refreshes() const { return refreshes_; }

 private:
  int refreshes_ = 0;
};
