/*
 * Turns a result code and its texts into the wizard's closing page. SetResult must run before the
 * page is activated, because OnSetActive reads the stored code, text and warning flag. Activation
 * also disconnects the device and may arrange the automatic close, and Finish writes the code into
 * the engine.
 */
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"

#include <algorithm>

#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/texts/TaskAndResultTexts.h"
#include "ui/winlayer/WindowTimers.h"

PageMigrationFinalResult::PageMigrationFinalResult(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kFinalPage, ExteriorTitle{8038}) {}

int PageMigrationFinalResult::TitleId(int code) {
  switch (code) {
    case 0: return 6331;
    case 5: return 6333;
    default: return 6332;
  }
}

int PageMigrationFinalResult::DefaultTextId(int code) {
  switch (code) {
    case 0: return 6334;
    case 6: return 6315;
    default: return 6335;
  }
}

// Joins up to four parts with blank lines: the code's own text, `text`, `warnings` and
// `extraText`. With code 0 the first two are left out, so code 0 with only the warning "w" gives
// string 6184, a blank line and "w".
void PageMigrationFinalResult::SetResult(int code, const char* text, const char* warnings, const char* extraText) {
  m_code = code;
  m_text.clear();
  if (code != 0) {
    if (const int id = GetResultStringId(code); id != 0) m_text = LoadResultText(id);
    if (text && *text) {
      if (!m_text.empty()) m_text += "\r\n\r\n";
      m_text += text;
    }
  }
  m_hasWarnings = warnings && *warnings;
  if (m_hasWarnings) {
    if (m_text.empty()) m_text = StringText(6184);
    m_text += "\r\n\r\n";
    m_text += warnings;
  }
  if (extraText && *extraText) {
    if (!m_text.empty()) m_text += "\r\n\r\n";
    m_text += extraText;
  }
}

intptr_t PageMigrationFinalResult::OnSetActive() {
  MigrationWizard& wizard = Wizard();
  SetButtons(winlayer::PSWIZB_FINISH);
  wizard.EnableSystemClose(true, false);
  wizard.SetFinishText(StringTextW(6160));
  wizard.Frame().control(winlayer::kCancelButton).Show(false);
  control(8038).SetText(StringTextW(static_cast<UINT>(TitleId(m_code))));
  // Nothing was stored to show, as after code 0 without warnings or extra text; that case gets
  // string 6334.
  if (m_text.empty()) m_text = StringText(static_cast<UINT>(DefaultTextId(m_code)));
  control(8005).SetTextA(m_text);
  Engine().DisconnectDevice();
  if (m_code == 0 && !m_hasWarnings) {
    // Zero closes at once, a positive delay counts in seconds, and a negative one leaves the page
    // open until the user closes it.
    const int delay = wizard.m_autoCloseDelay;
    if (delay == 0) {
      LOG_PRINT("Finish", 20, "Immediate automatic close of wizard");
      // Posted rather than sent, so the press is handled after this activation has returned.
      winlayer::PostWindowMessage(wizard.Handle(), winlayer::PSM_PRESSBUTTON, winlayer::PSBTN_FINISH, 0);
    } else if (delay > 0) {
      // The cap keeps the milliseconds within 32 bits: 4000000 * 1000 is 4000000000, below the
      // limit of 4294967295.
      winlayer::Timers().SetTimer(Handle(), MigrationWizard::kAutoCloseTimer, static_cast<unsigned>(std::min(delay, 4000000)) * 1000u);
    }
  }
  return 0;
}

intptr_t PageMigrationFinalResult::OnWizardFinish() {
  Engine().finalResult = m_code;
  return 0;
}

LRESULT PageMigrationFinalResult::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message == winlayer::WM_TIMER && wParam == MigrationWizard::kAutoCloseTimer) {
    *handled = true;
    Wizard().OnAutoCloseTimer(Handle(), wParam);
    return 0;
  }
  return MigrationWizardPage::WindowProc(message, wParam, lParam, handled);
}
