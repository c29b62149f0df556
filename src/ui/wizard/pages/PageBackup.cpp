/*
 * Keeps the backup radios, the email box and the warning icon in step with the engine, which holds
 * the choices themselves. Initialisation writes the default choices into the engine, and each
 * activation reads them back into the controls, so it has to come second. A click travels the
 * other way, from the controls through SetChoices into the engine. The Back and migration paths
 * answer with the id of another page.
 */
#include "ui/wizard/pages/PageBackup.h"

#include "loader/engine/Loader.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

constexpr int kBackUp = 8071;
constexpr int kIncludeEmail = 8073;
constexpr int kNoBackup = 8072;
constexpr int kWarning = 8078;
constexpr int kWarningIconId = 7004;
constexpr int kBackupForced = 2;

}  // namespace

void PageBackup::OnInitDialog() {
  LoaderWizardPage::OnInitDialog();
  Loader& engine = *GetLoader();
  // When no backup can be offered, the engine's choices are left as they are.
  if (engine.CanOfferBackup()) {
    engine.SetBackupChoice(true);
    engine.SetBackupWithPassword(false);
    engine.SetFullBackup(true);
  }
  m_warningIcon.AttachIconResource(control(kWarning).Widget(), kWarningIconId, 16);
}

void PageBackup::SetChoices(bool backUp) {
  Loader& engine = *GetLoader();
  engine.SetBackupChoice(backUp);
  engine.SetBackupWithPassword(false);
  // The email box is read back from its control even when backup is declined, so the email choice
  // survives a switch between the two radios.
  engine.SetFullBackup(control(kIncludeEmail).GetCheck() == winlayer::BST_CHECKED);
}

void PageBackup::OnCommand(int controlId, int code) {
  if (code != winlayer::BN_CLICKED) return;
  switch (controlId) {
    case kBackUp:
      control(kIncludeEmail).Enable(true);
      SetChoices(true);
      m_warningIcon.SetVisible(false);
      return;
    case kNoBackup:
      control(kIncludeEmail).Enable(false);
      // Where a backup cannot be offered, declining it is no risk to point out, so the icon and
      // the beep are left out.
      if (GetLoader()->CanOfferBackup()) {
        m_warningIcon.SetVisible(true);
        winlayer::MessageBeep(win::MB_ICONEXCLAMATION);
      }
      SetChoices(false);
      return;
    // This box is enabled together with the backup radio, so a click on it implies that a backup
    // is wanted.
    case kIncludeEmail: SetChoices(true); return;
    default: return;
  }
}

intptr_t PageBackup::OnSetActive() {
  Loader& engine = *GetLoader();
  // 1.
  if (engine.IsMigrationMode()) return 7011;
  // 2.
  const bool offered = engine.CanOfferBackup();
  std::u16string text = StringTextW(6222);
  if (offered) text += u"  " + StringTextW(engine.GetBackupMode() == kBackupForced ? 6318 : 6223);
  control(kBackUp).SetText(text);
  // This branch changes the controls alone; the choice stored in the engine stays untouched.
  if (!engine.IsBackupPossible()) {
    // 3.
    control(kBackUp).Enable(false);
    control(kIncludeEmail).Enable(false);
    control(kBackUp).SetCheck(winlayer::BST_UNCHECKED);
    control(kNoBackup).SetCheck(winlayer::BST_CHECKED);
    control(kWarning).SetText(StringTextW(6233));
    control(kWarning).Show(true);
  } else {
    // 4.
    control(kBackUp).Enable(true);
    control(kWarning).Show(engine.HasAppDataEraseReason(255));
    // One flag drives both radios, the email box and the icon. With a backup offered and the
    // choice false, the icon shows; with none offered, it stays hidden whatever the choice.
    const bool backUp = engine.GetBackupChoice();
    control(kBackUp).SetCheck(backUp ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
    control(kNoBackup).SetCheck(backUp ? winlayer::BST_UNCHECKED : winlayer::BST_CHECKED);
    control(kIncludeEmail).Enable(backUp);
    // The user declined a backup the load needs.
    m_warningIcon.SetVisible(offered && !(engine.IsBackupPossible() && backUp));
    control(kIncludeEmail).SetCheck(engine.IsFullBackup() ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
  }
  // 5.
  if (engine.GetBackupMode() == kBackupForced) {
    // A forced backup must come after the branches above, because it greys controls they may have
    // enabled. The check marks stay, so the user still sees what will happen.
    control(kBackUp).Enable(false);
    control(kNoBackup).Enable(false);
    control(kIncludeEmail).Enable(false);
    control(kWarning).Show(false);
  }
  // 6.
  Wizard().SetWizButtons(winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  return 1;
}

intptr_t PageBackup::OnWizardBack() {
  Loader& engine = *GetLoader();
  const bool advanced = Wizard().advancedChosen;
  // Back returns to the provisioning page under the conditions that could have led through it,
  // otherwise to the erase page on the advanced road.
  if ((advanced && engine.CanProvisionFromMailConnector()) ||
      (engine.ShouldOfferProvisioning() && !engine.IsMailDefaultProfile()))
    return 7027;
  return advanced ? 7017 : 7010;
}
