#pragma once
// Dialog 7034: the outcome of the switch. Its Finish ("Close") hands the
// result code to the engine; after a success without warnings it closes
// the wizard by itself when the auto-close delay says so.

#include <string>

#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationFinalResult : public MigrationWizardPage {
 public:
  explicit PageMigrationFinalResult(WizardHeaderFont* headerFont);

  // Each text may be null.
  void SetResult(int code, const char* text, const char* warnings, const char* extraText);
  intptr_t OnSetActive() override;
  intptr_t OnWizardFinish() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

  // The title's string id for a result code.
  static int TitleId(int code);
  // The text's string id for a result code when none was given.
  static int DefaultTextId(int code);

  int m_code = 2;
  std::string m_text;
  bool m_hasWarnings = false;
};
