/*
 * Gives the wizard's pages their way to the sheet. Both constructors take the sheet pointer from
 * the header font object, and engine access, buttons and page changes are forwarded through it.
 */
#include "ui/switchwizard/MigrationWizardPage.h"

#include "loader/engine/Loader.h"
#include "ui/switchwizard/MigrationWizard.h"

// The cast is unchecked, so `headerFont->wizard` must already point to a MigrationWizard when a
// page is built.
MigrationWizardPage::MigrationWizardPage(WizardHeaderFont* headerFont, int dialogId, int headerTitleId,
                                         int headerSubtitleId)
    : WizardPageImpl(headerFont, dialogId, headerTitleId, headerSubtitleId),
      m_pWizard(static_cast<MigrationWizard*>(headerFont->wizard)) {}

MigrationWizardPage::MigrationWizardPage(WizardHeaderFont* headerFont, int dialogId, ExteriorTitle title)
    : WizardPageImpl(headerFont, dialogId, title), m_pWizard(static_cast<MigrationWizard*>(headerFont->wizard)) {}

Loader& MigrationWizardPage::Engine() const { return m_pWizard->Engine(); }

intptr_t MigrationWizardPage::OnQueryCancel() {
  Engine().Cancel();
  return 0;
}

void MigrationWizardPage::SetButtons(unsigned flags) { m_pWizard->SetWizButtons(flags); }

void MigrationWizardPage::ShowPage(int dialogId) { m_pWizard->SetCurSelId(dialogId); }
