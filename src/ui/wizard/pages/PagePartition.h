#pragma once
// Dialog 7014: how an older device's flash is divided between applications
// and application data: unchanged, applications only as large as they
// need, or as the partition slider says. Next writes the division into the
// new configuration with the erase reason it implies.

#include "ui/controls/PartitionCtrl.h"
#include "ui/wizard/LoaderWizardPage.h"

class PagePartition : public LoaderWizardPage {
 public:
  // Kilobytes per slider position.
  static constexpr int kUnit = 64;

  explicit PagePartition(WizardHeaderFont* headerFont);
  void OnInitDialog() override;
  void OnDestroy() override;
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override { return 7010; }

  PartitionCtrl& Slider() { return m_slider; }

  // The sizes in flash sectors: total, required, current and new
  // application sectors, the Java part and the data reserve.
  struct Sizes {
    int64_t total = 0, required = 0, current = 0, planned = 0, java = 0, reserve = 0;
  };
  Sizes ComputeSizes();

 private:
  void GiveSizes(const Sizes& sizes);
  void SetPosition(int64_t position);

  LegendEntry m_legend[4];
  PartitionCtrl m_slider{m_legend, kUnit};
};
