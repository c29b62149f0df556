#pragma once
// Dialog 7039: loads the package database for the connected device
// (operation 4) with a running bar meanwhile (one step every 500 ms,
// 1..100, again and again).

#include <vector>

#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationPkgLoad : public MigrationWizardPage {
 public:
  static constexpr uintptr_t kBarTimer = 1;
  static constexpr unsigned kBarPeriod = 500;

  explicit PageMigrationPkgLoad(WizardHeaderFont* headerFont);

  intptr_t OnSetActive() override;
  intptr_t OnKillActive() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;
  std::vector<winlayer::ResizeEntry> ResizeMap() const override;
  void OnTimer();
  // The operation ended: the bar full, its timer gone.
  void FillBar();

  int m_position = 0;
  int m_timer = -1;

 private:
  void KillBarTimer();
};
