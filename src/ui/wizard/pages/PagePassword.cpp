/*
 * Runs one password round per activation: the field starts empty with Next off, typing turns Next
 * on, and Next passes the text to the engine and wipes the local copy. Activation has to open each
 * round, because it reads the engine's attempt counts and picks the prompt from them.
 */
#include "ui/wizard/pages/PagePassword.h"

#include "loader/engine/Loader.h"
#include "platform/core/Wipe.h"
#include "platform/window/MessageBox.h"
#include "ui/connection/DeviceConnectionLookup.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/LoaderWizard.h"

void PagePassword::OnInitDialog() {
  LoaderWizardPage::OnInitDialog();
  control(kField).SetLimitText(kMaximumLength);
  m_warningIcon.SetBuddy(control(kPrompt).Widget());
  m_warningIcon.Create(16);
  m_warningIcon.LoadIconResource(7004, 16);
}

void PagePassword::OnCommand(int controlId, int code) {
  if (controlId != kField || code != winlayer::EN_CHANGE) return;
  Wizard().SetWizButtons(control(kField).Text().empty() ? 0 : winlayer::PSWIZB_NEXT);
}

intptr_t PagePassword::OnSetActive() {
  Wizard().SetWizButtons(0);
  control(kField).SetText(u"");
  Loader& engine = *GetLoader();
  const int left = engine.GetPasswordTriesLeft();
  const int maximum = engine.GetPasswordMaxAttempts();
  if (left > 1) {
    // A maximum of 0 gives nothing to count against, so the prompt shows the tries left. Otherwise
    // the counter gives the current attempt: a maximum of 10 with 7 left reads as attempt 4 of 10.
    if (maximum == 0)
      control(kPrompt).SetTextA(FormattedStringText(6022, {platform::MessageInsert::Number(left)}));
    else
      control(kCounter).SetTextA(FormattedStringText(
          6319, {platform::MessageInsert::Number(maximum - left + 1), platform::MessageInsert::Number(maximum)}));
  } else {
    control(kCounter).Show(false);
    control(kPrompt).SetText(StringTextW(6023));
  }
  if (left == 1) {
    m_warningIcon.SetVisible(true);
    winlayer::Dialogs().MessageBeep(win::MB_ICONEXCLAMATION);
  }
  std::string name;
  FormatConnectionName(engine.GetConnectParams(), &name);
  control(kDevice).SetTextA(FormattedStringText(6327, {platform::MessageInsert::Text(name.c_str())}));
  return 1;
}

intptr_t PagePassword::OnWizardNext() {
  winlayer::Control field = control(kField);
  std::string typed = field.TextA();
  // In a multi-byte code page the narrowed text can be longer than the typed one. The long copy is
  // wiped before it is replaced, since assignment alone may leave its bytes in memory.
  if (typed.size() > kMaximumLength) {
    platform::WipeString(typed);
    typed = winlayer::NarrowAnsi(field.Text().substr(0, kMaximumLength));
  }
  GetLoader()->SetPassword(typed.c_str());
  platform::WipeString(typed);
  field.SetText(u"");
  // No second Next while the engine checks the password.
  Wizard().SetWizButtons(0);
  return -1;
}

void PagePassword::OnReset() { GetLoader()->SetPassword(nullptr); }
