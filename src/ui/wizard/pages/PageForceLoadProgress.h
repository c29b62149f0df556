#pragma once
// Dialog 7013: the framework's page shell until the page's own behaviour is
// built (see LoaderWizardPage::ShellActivation). Its progress display shows
// the records that reach it.

#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageForceLoadProgress : public LoaderWizardPage {
 public:
  explicit PageForceLoadProgress(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7013, ExteriorTitle{8122}) {}
  intptr_t OnSetActive() override { return ShellActivation(); }
  void OnInitDialog() override {
    LoaderWizardPage::OnInitDialog();
    m_progress.Init(this, 8041, 14, 8024, 8022, 8070, 8069);
  }
  LoaderProgressUIUpdateHelper& Progress() { return m_progress; }
  std::vector<winlayer::ResizeEntry> ResizeMap() const override {
    constexpr unsigned kStretch = winlayer::DLSZ_SIZE_X | winlayer::DLSZ_MOVE_Y | winlayer::DLSZ_REPAINT;
    return {{8069, kStretch}, {8022, kStretch}, {8070, kStretch}, {8024, kStretch}};
  }

 protected:
  void OnProgress(int, const LoaderProgress& record) override { m_progress.Update(record); }

 private:
  LoaderProgressUIUpdateHelper m_progress;
};
