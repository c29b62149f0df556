#include "ui/wizard/pages/PageFinalResult.h"

#include "logging/clogger/CLogger.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/WindowTimers.h"
#include "ui/wizard/LoaderWizard.h"

void PageFinalResult::SetResult(int code, const char* detail, const char* warnings) {
  ++setResultCalls_;
  result_ = code;
  detail_ = detail ? detail : "";
  warnings_ = warnings ? warnings : "";
}

LRESULT PageFinalResult::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message != winlayer::WM_TIMER) return LoaderWizardPage::WindowProc(message, wParam, lParam, handled);
  *handled = true;
  if (wParam != kAutoCloseTimer) return 0;
  winlayer::Timers().KillTimer(Handle(), kAutoCloseTimer);
  LOG_PRINT("Finish", 20, "Closing wizard automatically on timeout");
  winlayer::PostWindowMessage(Wizard().Handle(), winlayer::PSM_PRESSBUTTON, winlayer::PSBTN_FINISH, 0);
  return 0;
}
