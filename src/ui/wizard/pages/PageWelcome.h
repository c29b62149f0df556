#pragma once
// Dialog 7006: the welcome page's shell, with the framework's
// connection-attempt text in control 8060.

#include "ui/wizard/LoaderWizardPage.h"

class PageWelcome : public LoaderWizardPage {
 public:
  explicit PageWelcome(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7006, ExteriorTitle{8035}) {}
  intptr_t OnSetActive() override { return ShellActivation(); }

 protected:
  void OnProgress(int, const LoaderProgress& record) override { ShowConnectionText(record); }
};
