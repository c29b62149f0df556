/*
 * Shows the three backup choices and keeps check boxes, warning and engine in step. Initialization
 * turns data and email on when a backup is possible; each activation then redraws the boxes from
 * the engine, so the choices survive leaving the page and coming back. A click on data or email
 * first settles the dependency between the two and then stores both together, while the
 * applications choice is stored by itself.
 */
#include "ui/switchwizard/pages/PageMigrationBackup.h"

#include "loader/engine/Loader.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"

PageMigrationBackup::PageMigrationBackup(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kBackupPage, 6211, 6210) {}

void PageMigrationBackup::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  Loader& engine = Engine();
  // These defaults belong here and not in OnSetActive, where they would overwrite the user's
  // choices on each return to the page.
  if (engine.IsBackupPossible()) {
    engine.SetBackupChoice(true);
    // The backup file is kept as the engine writes it, without a password.
    engine.SetBackupWithPassword(false);
    engine.SetFullBackup(true);
  }
  m_warningIcon.AttachIconResource(control(8078).Widget(), 7004, 16);
}

intptr_t PageMigrationBackup::OnSetActive() {
  Loader& engine = Engine();
  winlayer::Control data = control(8110), email = control(8112), apps = control(8111), warning = control(8078);
  if (!engine.IsBackupPossible()) {
    data.SetCheck(winlayer::BST_UNCHECKED);
    email.SetCheck(winlayer::BST_UNCHECKED);
    warning.SetText(StringTextW(6233));
    warning.Enable(true);
    warning.Show(true);
    m_warningIcon.SetVisible(false);
  } else {
    const bool dataChosen = engine.GetBackupChoice();
    data.SetCheck(dataChosen ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
    email.SetCheck(engine.IsFullBackup() ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
    warning.Enable(!dataChosen);
    warning.Show(!dataChosen);
    m_warningIcon.SetVisible(!dataChosen);
  }
  // For family 1 the box is disabled and shown unchecked without asking for the engine's stored
  // choice.
  if (engine.GetDeviceFamily() == 1) {
    apps.Enable(false);
    apps.SetCheck(winlayer::BST_UNCHECKED);
  } else {
    apps.Enable(true);
    apps.SetCheck(engine.GetBackupOtaApplicationsChoice() ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  }
  // Puts the flow on the old device's side. The device page reads this value to pick its texts,
  // its connection target and its Back page.
  Wizard().m_onNewDevice = 0;
  SetButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  return 0;
}

void PageMigrationBackup::StoreChoices(bool data, bool email) {
  Loader& engine = Engine();
  engine.SetBackupChoice(data);
  engine.SetBackupWithPassword(false);
  engine.SetFullBackup(email);
  // When no backup is possible, the warning set by OnSetActive must stay up whatever is clicked,
  // so it is left alone here.
  if (engine.IsBackupPossible()) {
    winlayer::Control warning = control(8078);
    warning.Enable(!data);
    warning.Show(!data);
    m_warningIcon.SetVisible(!data);
  }
}

void PageMigrationBackup::OnDataClicked() {
  // Email cannot stay chosen without data: with both boxes checked, clearing data clears email
  // too, and StoreChoices(false, false) follows.
  if (control(8110).GetCheck() != winlayer::BST_CHECKED) control(8112).SetCheck(winlayer::BST_UNCHECKED);
  StoreChoices(control(8110).GetCheck() == winlayer::BST_CHECKED, control(8112).GetCheck() == winlayer::BST_CHECKED);
}

void PageMigrationBackup::OnEmailClicked() {
  // The same rule from the other side: checking email while data is clear checks data, and
  // StoreChoices(true, true) follows. Clearing email leaves data as it is.
  if (control(8112).GetCheck() == winlayer::BST_CHECKED) control(8110).SetCheck(winlayer::BST_CHECKED);
  StoreChoices(control(8110).GetCheck() == winlayer::BST_CHECKED, control(8112).GetCheck() == winlayer::BST_CHECKED);
}

void PageMigrationBackup::OnAppsClicked() {
  Engine().SetBackupOtaApplicationsChoice(control(8111).GetCheck() == winlayer::BST_CHECKED);
}

void PageMigrationBackup::OnCommand(int controlId, int code) {
  if (code != winlayer::BN_CLICKED) return;
  switch (controlId) {
    case 8110: OnDataClicked(); break;
    case 8112: OnEmailClicked(); break;
    case 8111: OnAppsClicked(); break;
    default: break;
  }
}

intptr_t PageMigrationBackup::OnWizardNext() { return MigrationWizard::kTransferPage; }

intptr_t PageMigrationBackup::OnWizardBack() { return MigrationWizard::kDevicePage; }
