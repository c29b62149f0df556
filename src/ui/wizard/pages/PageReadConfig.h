#pragma once
// Dialog 7009: reads the connected device's configuration. Each activation
// lists the read operation's tasks and starts it; the page takes no input
// and the sheet leads on when the operation ends. An operation that does
// not start leads to the final page with the engine's answer.

#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageReadConfig : public LoaderWizardPage {
 public:
  explicit PageReadConfig(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7009, 6004, 6005) {}
  void OnInitDialog() override {
    LoaderWizardPage::OnInitDialog();
    m_progress.Init(this, 8041, 5, 8024, 8022, 8070, 8069);
  }
  intptr_t OnSetActive() override;
  intptr_t OnQueryCancel() override;
  LoaderProgressUIUpdateHelper& Progress() { return m_progress; }

 protected:
  void OnProgress(int, const LoaderProgress& record) override { m_progress.Update(record); }

 private:
  LoaderProgressUIUpdateHelper m_progress;
};
