#pragma once
// Dialog 7009: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation). Its progress display shows
// the records that reach it.

#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageReadConfig : public LoaderWizardPage {
 public:
  explicit PageReadConfig(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7009, 6004, 6005) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
  void OnInitDialog() override {
    LoaderWizardPage::OnInitDialog();
    m_progress.Init(this, 8041, 5, 8024, 8022, 8070, 8069);
  }
  LoaderProgressUIUpdateHelper& Progress() { return m_progress; }

 protected:
  void OnProgress(int, const LoaderProgress& record) override { m_progress.Update(record); }

 private:
  LoaderProgressUIUpdateHelper m_progress;
};
