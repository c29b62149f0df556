#pragma once
// Dialog 7011: the summary of what the load will do, the warning that the
// device must be activated wirelessly afterwards (when it must), the
// "Advanced..." road to the storage, erase, backup and provisioning pages,
// and Finish, which starts the load on the progress page instead of
// closing the sheet.

#include <QtCore/QRect>

#include "ui/dialogs/BuddyIcon.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageBasicFinish : public LoaderWizardPage {
 public:
  explicit PageBasicFinish(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7011, ExteriorTitle{8039}) {}

  std::vector<winlayer::ResizeEntry> ResizeMap() const override {
    return {{8006, winlayer::DLSZ_SIZE_X | winlayer::DLSZ_SIZE_Y},
            {8008, winlayer::DLSZ_MOVE_X | winlayer::DLSZ_MOVE_Y | winlayer::DLSZ_REPAINT}};
  }
  // The summary starts below the warning while it shows.
  void AfterLayout() override;
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardFinish() override;
  intptr_t OnWizardBack() override;
  void OnAdvanced();

  const BuddyIcon& WarningIcon() const { return m_warningIcon; }

 private:
  bool WarningApplies();

  BuddyIcon m_warningIcon;
  QRect m_summaryPlacement;
  bool m_bWarningPlaced = false;
  bool warningShown_ = false;
};
