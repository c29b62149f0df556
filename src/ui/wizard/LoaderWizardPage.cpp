/*
 * Ties a wizard page to its sheet: both constructors take the sheet from the shared header record,
 * and through it the page reaches the engine and the sheet's buttons.
 */
#include "ui/wizard/LoaderWizardPage.h"

#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

// The record's wizard pointer must be set before a page is built, since it is read once here and
// the cast does not check the sheet's real type.
LoaderWizardPage::LoaderWizardPage(WizardHeaderFont* headerFont, int dialogId, int headerTitleId,
                                   int headerSubtitleId)
    : WizardPageImpl(headerFont, dialogId, headerTitleId, headerSubtitleId),
      m_pWizard(static_cast<LoaderWizard*>(headerFont->wizard)) {}

LoaderWizardPage::LoaderWizardPage(WizardHeaderFont* headerFont, int dialogId, ExteriorTitle title)
    : WizardPageImpl(headerFont, dialogId, title), m_pWizard(static_cast<LoaderWizard*>(headerFont->wizard)) {}

Loader* LoaderWizardPage::GetLoader() const { return &m_pWizard->Engine(); }

intptr_t LoaderWizardPage::ShellActivation() {
  ++shellActivations_;
  LoaderWizard& wizard = Wizard();
  wizard.SetWizButtons(winlayer::PSWIZB_BACK);
  winlayer::Control cancel = wizard.Frame().control(winlayer::kCancelButton);
  cancel.Show(true);
  cancel.Enable(true);
  wizard.EnableSystemClose(true, true);
  return 0;
}
