#pragma once
// Dialog 7013 of the forced load: it drives the whole load, one step per
// activation (the sheet shows it again after a successful connect and
// read): connect, read the configuration, build the new configuration,
// hand over to the provisioning page when mail provisioning needs the
// user, write, and end on the final page. Cancel asks the engine to stop
// and lets the sheet close.

#include "device_config/DeviceConfig.h"
#include "ui/progress/LoaderProgressUIUpdateHelper.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageForceLoadProgress : public LoaderWizardPage {
 public:
  explicit PageForceLoadProgress(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7013, ExteriorTitle{8122}) {}
  void OnInitDialog() override {
    LoaderWizardPage::OnInitDialog();
    m_progress.Init(this, 8041, 14, 8024, 8022, 8070, 8069);
    m_nStep = 0;
  }
  intptr_t OnSetActive() override;
  intptr_t OnQueryCancel() override;
  // The write of `m_config`: its tasks shown, the rows fitted, and the
  // engine's answer in `*result`; true when the write started.
  bool StartWrite(int* result);

  int Step() const { return m_nStep; }
  void SetStep(int step) { m_nStep = step; }
  DeviceConfig& Configuration() { return m_config; }
  LoaderProgressUIUpdateHelper& Progress() { return m_progress; }
  std::vector<winlayer::ResizeEntry> ResizeMap() const override {
    constexpr unsigned kStretch = winlayer::DLSZ_SIZE_X | winlayer::DLSZ_MOVE_Y | winlayer::DLSZ_REPAINT;
    return {{8069, kStretch}, {8022, kStretch}, {8070, kStretch}, {8024, kStretch}};
  }

 protected:
  void OnProgress(int, const LoaderProgress& record) override { m_progress.Update(record); }

 private:
  intptr_t Final(int result);
  intptr_t ShowTasks(int operation);
  intptr_t StartRead();
  intptr_t BuildAndWrite(bool mayProvision);

  int m_nStep = 0;
  DeviceConfig m_config;
  LoaderProgressUIUpdateHelper m_progress;
};
