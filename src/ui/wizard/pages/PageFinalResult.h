#pragma once
// Dialog 7012: the last page in every mode. It shows whether the operation
// succeeded, the message of the engine's result with its detail, and the
// warnings met; its one button is "Close" (Finish), which hands the shown
// code to the engine as the program's result. After a clean success it can
// close the wizard by itself: at once, or on timer 4512 after the
// auto-close delay.

#include <string>

#include "ui/wizard/LoaderWizardPage.h"

class PageFinalResult : public LoaderWizardPage {
 public:
  static constexpr uintptr_t kAutoCloseTimer = 4512;
  static constexpr int kTitle = 8038;
  static constexpr int kText = 8005;

  explicit PageFinalResult(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7012, ExteriorTitle{8038}) {}

  // Detail and warnings may be null or empty.
  void SetResult(int code, const char* detail, const char* warnings);
  int Result() const { return m_nResult; }
  const std::string& ResultText() const { return m_resultText; }
  bool HasWarnings() const { return m_bWarnings; }
  const std::string& Detail() const { return detail_; }
  const std::string& Warnings() const { return warnings_; }
  int SetResultCalls() const { return setResultCalls_; }
  int Activations() const { return activations_; }

  intptr_t OnSetActive() override;
  intptr_t OnWizardFinish() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

 private:
  std::string m_resultText;
  int m_nResult = 2;
  bool m_bWarnings = false;
  std::string detail_, warnings_;
  int setResultCalls_ = 0;
  int activations_ = 0;
};
