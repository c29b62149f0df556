#pragma once
// What every page of both wizards shares: the Wizard97 header ids of an
// interior page or the large title of an exterior one, the wizard's
// caption as the page title, and the engine's progress records (WM_USER+13),
// which reach the page's progress hook and are then freed.

#include <cstdint>

#include "programmers/LoaderProgress.h"
#include "ui/winlayer/PageBase.h"
#include "ui/wizard/WizardHeaderFont.h"

// The sheet's messages to its current page.
inline constexpr UINT kWmPageProgress = win::WM_USER + 13;

// The exterior form's argument: the control of the large title.
struct ExteriorTitle {
  int controlId;
};

class WizardPageImpl : public winlayer::PageBase {
 public:
  // An interior page with its header title and subtitle string ids.
  WizardPageImpl(WizardHeaderFont* headerFont, int dialogId, int headerTitleId, int headerSubtitleId);
  // An exterior page (no header) with its title control.
  WizardPageImpl(WizardHeaderFont* headerFont, int dialogId, ExteriorTitle title);

  WizardHeaderFont* HeaderFont() const { return headerFont_; }
  int TitleControlId() const { return titleControlId_; }

  void OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

 protected:
  // A progress record of operation `operation`; the record is freed after.
  virtual void OnProgress(int /*operation*/, const LoaderProgress& /*record*/) {}
  // The connection-attempt text of the welcome and device pages: a task
  // start of a connection attempt shows its text in control 8060.
  void ShowConnectionText(const LoaderProgress& record);
  // The string id of a connection attempt's text (tasks 3, 5, 6 and 7);
  // 0 for other tasks.
  static UINT ConnectionTextId(int taskId);

 private:
  WizardHeaderFont* headerFont_;
  int titleControlId_ = 0;
};
