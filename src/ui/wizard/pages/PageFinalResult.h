#pragma once
// Dialog 7012: the final page's shell. It keeps what the sheet gives it
// (result, detail, warnings) and runs the automatic close's timer: timer
// 4512 on its window presses Finish once.

#include <string>

#include "ui/wizard/LoaderWizardPage.h"

class PageFinalResult : public LoaderWizardPage {
 public:
  static constexpr uintptr_t kAutoCloseTimer = 4512;

  explicit PageFinalResult(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7012, ExteriorTitle{8038}) {}
  intptr_t OnSetActive() override { return ShellActivation(); }

  // Detail and warnings may be null or empty.
  void SetResult(int code, const char* detail, const char* warnings);
  int Result() const { return result_; }
  const std::string& Detail() const { return detail_; }
  const std::string& Warnings() const { return warnings_; }
  int SetResultCalls() const { return setResultCalls_; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

 private:
  int result_ = 2;
  std::string detail_, warnings_;
  int setResultCalls_ = 0;
};
