#include "ui/wizard/pages/PagePortSelect.h"

#include "ui/wizard/LoaderWizard.h"

void PagePortSelect::TryNextEntry() {
  ++tryNextEntryCalls_;
  Wizard().GoToFinalPage(5);
}

void PagePortSelect::ResumeDeviceManager() { ++resumeCalls_; }
