/*
 * Collects the device password and hands it to the engine. Next becomes available only while the
 * edit holds text; it passes the text on, wipes the local copies and stays on the page. A further
 * request runs OnSetActive again through Refresh, which updates the attempt texts. A reset of the
 * sheet passes null in place of a password.
 */
#include "ui/switchwizard/pages/PageMigrationPassword.h"

#include "loader/engine/Loader.h"
#include "platform/core/Wipe.h"
#include "platform/window/MessageBox.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"

PageMigrationPassword::PageMigrationPassword(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kPasswordPage, 6002, 6003) {}

void PageMigrationPassword::OnInitDialog() {
  MigrationWizardPage::OnInitDialog();
  // The limit shows: no character past the 31st is taken.
  control(8017).SetLimitText(kMaximumLength);
  m_warningIcon.AttachIconResource(control(8128).Widget(), 7004, 16);
}

void PageMigrationPassword::OnCommand(int controlId, int code) {
  if (controlId != 8017 || code != winlayer::EN_CHANGE) return;
  SetButtons(control(8017).Text().empty() ? 0 : winlayer::PSWIZB_NEXT);
}

intptr_t PageMigrationPassword::OnSetActive() {
  Loader& engine = Engine();
  const int triesLeft = engine.GetPasswordTriesLeft();
  const int maximum = engine.GetPasswordMaxAttempts();
  // Each request starts with an empty edit, and Next stays off until a change leaves text in it.
  control(8017).SetText(u"");
  SetButtons(0);
  winlayer::Control counter = control(8126), prompt = control(8128);
  // With a maximum of 0 there is no total to count against, so only the tries left are shown.
  if (maximum == 0) {
    if (triesLeft > 1) {
      prompt.SetTextA(FormattedStringText(6022, {platform::MessageInsert::Number(triesLeft)}));
    } else {
      counter.Show(false);
      prompt.SetText(StringTextW(6023));
    }
  } else if (triesLeft > 1) {
    counter.Show(true);
    // Numbers the coming attempt: with a maximum of 10 and 8 tries left, the text gets 3 and 10.
    counter.SetTextA(FormattedStringText(
        6319, {platform::MessageInsert::Number(maximum - triesLeft + 1), platform::MessageInsert::Number(maximum)}));
  } else {
    counter.Show(false);
    prompt.SetText(StringTextW(6023));
  }
  // Exactly one try left brings the icon and the beep; zero gets the same prompt text but neither
  // of them.
  const bool lastChance = triesLeft == 1;
  m_warningIcon.SetVisible(lastChance);
  if (lastChance) winlayer::Dialogs().MessageBeep(win::MB_ICONEXCLAMATION);
  std::string name;
  FormatConnectionName(engine.GetConnectParams(), &name);
  control(8124).SetTextA(FormattedStringText(6327, {platform::MessageInsert::Text(name.c_str())}));
  return 0;
}

intptr_t PageMigrationPassword::OnWizardNext() {
  winlayer::Control edit = control(8017);
  std::u16string typed = edit.Text();
  // The edit's limit applies to typing, not to text set by a message, so the length is cut again
  // here.
  if (typed.size() > static_cast<size_t>(kMaximumLength)) typed.resize(kMaximumLength);
  std::string password = winlayer::NarrowAnsi(typed);
  Engine().SetPassword(password.c_str());
  // The engine is given a pointer into this string, so the wipe must come after the call.
  platform::WipeString(password);
  platform::WipeString(typed);
  edit.SetText(u"");
  SetButtons(0);
  return -1;
}

void PageMigrationPassword::OnReset() { Engine().SetPassword(nullptr); }
