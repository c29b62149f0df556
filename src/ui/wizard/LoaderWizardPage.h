#pragma once
// A page of the loader wizard: the framework's page with access to the
// sheet and its engine.

#include "ui/wizard/WizardPageImpl.h"

class Loader;
class LoaderWizard;

class LoaderWizardPage : public WizardPageImpl {
 public:
  LoaderWizardPage(WizardHeaderFont* headerFont, int dialogId, int headerTitleId, int headerSubtitleId);
  LoaderWizardPage(WizardHeaderFont* headerFont, int dialogId, ExteriorTitle title);

  LoaderWizard& Wizard() const { return *m_pWizard; }
  Loader* GetLoader() const;
  // Activations of the shell form (a built page counts its own way).
  int ShellActivations() const { return shellActivations_; }

 protected:
  // The activation of a page not built yet: Back and Cancel offered, the
  // window's Close enabled whatever "/nocancel" says (no run is ever stuck
  // on such a page), nothing changed in the engine.
  intptr_t ShellActivation();

 private:
  LoaderWizard* m_pWizard;
  int shellActivations_ = 0;
};
