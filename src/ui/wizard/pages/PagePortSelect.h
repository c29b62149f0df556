#pragma once
// Dialog 7007: the port page's shell. The sheet calls its two operations
// when a connection ends; the shell records them, and its retry ends on the
// final page with the connection's failure, so the routing runs now.

#include "ui/wizard/LoaderWizardPage.h"

class PagePortSelect : public LoaderWizardPage {
 public:
  explicit PagePortSelect(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7007, 6017, 6018) {}
  intptr_t OnSetActive() override { return ShellActivation(); }

  // The connection failed with result 5 while this page was current.
  void TryNextEntry();
  // The connection succeeded while this page or the password page was
  // current: the device manager's automatic handling comes back on.
  void ResumeDeviceManager();

  int TryNextEntryCalls() const { return tryNextEntryCalls_; }
  int ResumeDeviceManagerCalls() const { return resumeCalls_; }

 private:
  int tryNextEntryCalls_ = 0;
  int resumeCalls_ = 0;
};
