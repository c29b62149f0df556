#pragma once
// Dialog 7013 of the interactive wizard: on activation it starts the write
// of the new configuration (or, in a file-system wipe run, the wipe) and
// then shows the write's task rows and progress until the engine reports
// the end to the sheet. Cancel only asks the engine to stop. A write that
// does not start leads to the final page with the engine's answer.

#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageLoadProgress : public LoaderWizardPage {
 public:
  explicit PageLoadProgress(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7013, ExteriorTitle{8122}) {}
  void OnInitDialog() override {
    LoaderWizardPage::OnInitDialog();
    m_progress.Init(this, 8041, 14, 8024, 8022, 8070, 8069);
  }
  intptr_t OnSetActive() override;
  intptr_t OnQueryCancel() override;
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
