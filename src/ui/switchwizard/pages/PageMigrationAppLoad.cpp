/*
 * Asks whether newer system software should be loaded and routes the wizard by the answer. The
 * answer is stored in the wizard; a yes finishes the sheet, while a no runs the restore check and
 * then picks the final, confirm or provisioning page.
 */
#include "ui/switchwizard/pages/PageMigrationAppLoad.h"

#include "loader/engine/Loader.h"
#include "ui/switchwizard/MigrationWizard.h"

PageMigrationAppLoad::PageMigrationAppLoad(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kUpdatePage, 6329, 6330) {}

intptr_t PageMigrationAppLoad::OnSetActive() {
  const bool updates = Wizard().m_systemUpdatesAvailable;
  control(8117).SetCheck(updates ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  control(8118).SetCheck(updates ? winlayer::BST_UNCHECKED : winlayer::BST_CHECKED);
  SetButtons(winlayer::PSWIZB_NEXT);
  return 0;
}

intptr_t PageMigrationAppLoad::OnWizardNext() {
  MigrationWizard& wizard = Wizard();
  wizard.m_loadUpdatesChosen = control(8117).GetCheck() == winlayer::BST_CHECKED;
  if (wizard.m_loadUpdatesChosen) {
    // The wizard ends with the engine's result unchanged; the loader
    // wizard follows on the same engine.
    SetButtons(winlayer::PSWIZB_FINISH);
    wizard.PressButton(winlayer::PSBTN_FINISH);
    // Finish has already been pressed, so -1 keeps Next from turning the page as well.
    return -1;
  }
  if (!wizard.ValidateRestoreData()) {
    wizard.GoToFinalPage(3);
    return MigrationWizard::kFinalPage;
  }
  Loader& engine = Engine();
  // The chain stops at the first true term, so the session is initialized only when provisioning
  // is offered and the mail profile is not the default one.
  if (!wizard.ProvisioningOffered() || engine.IsMailDefaultProfile() || engine.initializeDefaultPostwickSession())
    return MigrationWizard::kConfirmPage;
  return MigrationWizard::kProvisionPage;
}

intptr_t PageMigrationAppLoad::OnWizardBack() { return MigrationWizard::kDevicePage; }
