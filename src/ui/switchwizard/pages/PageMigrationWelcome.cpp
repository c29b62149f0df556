/*
 * Turns the user's choice into the wizard's m_flow and m_onNewDevice, which later pages act on.
 */
#include "ui/switchwizard/pages/PageMigrationWelcome.h"

#include "ui/switchwizard/MigrationWizard.h"

PageMigrationWelcome::PageMigrationWelcome(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kWelcomePage, ExteriorTitle{8035}) {}

intptr_t PageMigrationWelcome::OnSetActive() {
  // Coming back shows the earlier choice; a flow other than 2 checks 8101.
  const bool switching = Wizard().m_flow == 2;
  control(8100).SetCheck(switching ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  control(8101).SetCheck(switching ? winlayer::BST_UNCHECKED : winlayer::BST_CHECKED);
  SetButtons(winlayer::PSWIZB_NEXT);
  return 0;
}

intptr_t PageMigrationWelcome::OnWizardNext() {
  MigrationWizard& wizard = Wizard();
  // Switching begins with the old device (0), setting up goes to the new one at once (1).
  if (control(8100).GetCheck() == winlayer::BST_CHECKED) {
    wizard.m_flow = 2;
    wizard.m_onNewDevice = 0;
  } else {
    wizard.m_flow = 1;
    wizard.m_onNewDevice = 1;
  }
  return 0;
}

void PageMigrationWelcome::OnProgress(int, const LoaderProgress& record) { ShowConnectionText(record); }
