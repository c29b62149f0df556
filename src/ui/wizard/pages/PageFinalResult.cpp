/*
 * Composes the final message in two stages and closes the wizard when nothing needs reading.
 * SetResult must run before activation: it stores the code and builds the specific text, and
 * OnSetActive fills in a general text where none was found. Both automatic closes post a press of
 * Finish, so they pass through OnWizardFinish like a user's click and hand over the result there.
 */
#include "ui/wizard/pages/PageFinalResult.h"

#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "platform/threading/MessageQueue.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/texts/TaskAndResultTexts.h"
#include "ui/texts/UpdateSummary.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/WindowTimers.h"
#include "ui/wizard/LoaderWizard.h"

namespace {

constexpr const char* kParagraph = "\r\n\r\n";

}  // namespace

void PageFinalResult::SetResult(int code, const char* detail, const char* warnings) {
  ++setResultCalls_;
  detail_ = detail ? detail : "";
  warnings_ = warnings ? warnings : "";
  m_nResult = code;
  m_resultText.clear();
  Loader& engine = *GetLoader();
  if (code != 0) {
    // An id of 0 means the code has no text of its own; the detail then stands alone, without a
    // leading blank paragraph.
    if (const int id = GetResultStringId(code)) m_resultText = LoadResultText(id);
    if (!detail_.empty()) {
      if (!m_resultText.empty()) m_resultText += kParagraph;
      m_resultText += detail_;
    }
  } else if (Wizard().IsForced()) {
    LoaderPackageDatabase* database = engine.GetPackageDatabase();
    // With no database or no package changes, text 6121 is used. With changes whose flags reach
    // kSummaryRadioLoaded, the text stays empty and OnSetActive supplies the general success
    // message.
    if (database && !database->ListPackageChanges(false).empty()) {
      std::string summary;
      uint32_t flags = 0;
      BuildUpdateSummary(engine.GetDeviceConfig(), Wizard().NewConfiguration(), &summary, engine, *database, &flags);
      // Nothing changes on the device: its applications are the newer ones.
      if (flags < kSummaryRadioLoaded) m_resultText = StringText(6203) + " (" + StringText(6055) + ")";
    } else {
      m_resultText = StringText(6121);
    }
  }
  m_bWarnings = false;
  if (!warnings_.empty()) {
    m_bWarnings = true;
    // Gives the warnings a sentence to follow. It also leaves the text non-empty, so OnSetActive
    // does not add its general message.
    if (m_resultText.empty()) m_resultText = StringText(6184);
    m_resultText += kParagraph + warnings_;
  }
}

intptr_t PageFinalResult::OnSetActive() {
  ++activations_;
  LoaderWizard& wizard = Wizard();
  Loader& engine = *GetLoader();
  wizard.SetWizButtons(winlayer::PSWIZB_FINISH);
  wizard.EnableSystemClose(true, true);
  wizard.SetFinishText(StringTextW(6160));
  wizard.Frame().control(winlayer::kCancelButton).Show(false);

  control(kTitle).SetText(StringTextW(m_nResult == 0 ? 6092 : m_nResult == 5 ? 6186 : 6091));
  // The general text is stored in the member, so ResultText() returns what the page shows.
  if (m_resultText.empty()) {
    if (engine.IsWipeOnly())
      m_resultText = StringText(m_nResult == 0 ? 6292 : 6293);
    else
      m_resultText = StringText(m_nResult == 0 ? 6094 : 6093);
  }
  control(kText).SetTextA(m_resultText);

  if (m_nResult == 0 && !m_bWarnings) {
    // A delay of 0 closes at once, 3 sets a timer of 3000 milliseconds, and a negative value
    // leaves the wizard open.
    const int delay = wizard.AutoCloseDelay();
    if (delay == 0) {
      LOG_PRINT("Finish", 20, "Immediate automatic close of wizard");
      // Posted rather than sent, so the activation finishes before Finish is handled.
      winlayer::PostWindowMessage(wizard.Handle(), winlayer::PSM_PRESSBUTTON, winlayer::PSBTN_FINISH, 0);
    } else if (delay > 0) {
      winlayer::Timers().SetTimer(Handle(), kAutoCloseTimer, static_cast<unsigned>(delay) * 1000u);
    }
  }
  return 1;
}

intptr_t PageFinalResult::OnWizardFinish() {
  // The result is handed over first, before the window is destroyed and the message loop told to
  // quit.
  GetLoader()->finalResult = m_nResult;
  LoaderWizard& wizard = Wizard();
  if (!wizard.IsModalForm()) {
    // The program's own loop ends with the sheet.
    wizard.DestroyWindow();
    win::PostQuitMessage(0);
  }
  return 0;
}

LRESULT PageFinalResult::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message != winlayer::WM_TIMER) return LoaderWizardPage::WindowProc(message, wParam, lParam, handled);
  *handled = true;
  if (wParam != kAutoCloseTimer) return 0;
  // A window timer repeats until it is killed, so it is stopped before the press is posted;
  // otherwise Finish could be pressed twice.
  winlayer::Timers().KillTimer(Handle(), kAutoCloseTimer);
  LOG_PRINT("Finish", 20, "Closing wizard automatically on timeout");
  winlayer::PostWindowMessage(Wizard().Handle(), winlayer::PSM_PRESSBUTTON, winlayer::PSBTN_FINISH, 0);
  return 0;
}
