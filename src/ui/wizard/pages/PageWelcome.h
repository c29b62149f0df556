#pragma once
// Dialog 7006: the first page of the interactive wizard. Next connects at
// once to the device the command line or the automatic-device setting
// names, after the dial-up check and the desktop program's password, or,
// when none is named, leads to the port page. While the engine connects,
// control 8060 shows the connection attempt.

#include "ui/wizard/LoaderWizardPage.h"

class PageWelcome : public LoaderWizardPage {
 public:
  explicit PageWelcome(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7006, ExteriorTitle{8035}) {}
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnQueryCancel() override;

 protected:
  void OnProgress(int, const LoaderProgress& record) override { ShowConnectionText(record); }
};
