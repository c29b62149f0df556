#pragma once
// Dialog 7015: the selected applications do not fit the device's
// application area. The user goes back to deselect some, or lets the
// wizard enlarge the area at the file system's expense (application data
// is then erased). A file system that would fall below its minimum ends
// the run as an unworkable configuration.

#include "ui/wizard/LoaderWizardPage.h"

class PageFSShrink : public LoaderWizardPage {
 public:
  explicit PageFSShrink(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7015, 6098, 6099) {}
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override { return 7010; }
};
