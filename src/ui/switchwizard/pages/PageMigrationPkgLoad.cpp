/*
 * Starts the engine's package load and shows a bar that keeps moving meanwhile. The bar measures
 * no real progress: a timer advances it by one step per tick, and leaving the page stops the timer
 * and fills the bar.
 */
#include "ui/switchwizard/pages/PageMigrationPkgLoad.h"

#include "loader/engine/Loader.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/winlayer/WindowTimers.h"

PageMigrationPkgLoad::PageMigrationPkgLoad(WizardHeaderFont* headerFont)
    : MigrationWizardPage(headerFont, MigrationWizard::kPackagesPage, 6336, 6337) {}

std::vector<winlayer::ResizeEntry> PageMigrationPkgLoad::ResizeMap() const {
  using namespace winlayer;
  return {{8116, DLSZ_SIZE_X | DLSZ_MOVE_Y | DLSZ_REPAINT}};
}

intptr_t PageMigrationPkgLoad::OnSetActive() {
  SetButtons(0);
  m_position = 0;
  winlayer::Control bar = control(8116);
  bar.SetRange(0, 100);
  bar.SetPos(0);
  winlayer::Timers().SetTimer(Handle(), kBarTimer, kBarPeriod);
  m_timer = static_cast<int>(kBarTimer);
  // Zero means that the load has started; another value goes to the final page as the result code.
  if (const int started = Engine().LoadPackages(); started != 0) Wizard().GoToFinalPage(started);
  return 0;
}

void PageMigrationPkgLoad::OnTimer() {
  // The wrap comes before the step, so the tick after 100 shows 1, not 0.
  if (m_position >= 100) m_position = 0;
  ++m_position;
  control(8116).SetPos(m_position);
}

void PageMigrationPkgLoad::KillBarTimer() {
  // -1 stands for no running timer, so a repeated call does nothing.
  if (m_timer == -1) return;
  winlayer::Timers().KillTimer(Handle(), static_cast<uintptr_t>(m_timer));
  m_timer = -1;
}

void PageMigrationPkgLoad::FillBar() {
  // The timer is stopped first, as a later tick would move the bar off 100 again.
  KillBarTimer();
  m_position = 100;
  control(8116).SetPos(100);
}

intptr_t PageMigrationPkgLoad::OnKillActive() {
  // The pause before the page is left is the sheet's (a timer).
  FillBar();
  return 0;
}

LRESULT PageMigrationPkgLoad::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (message == winlayer::WM_TIMER && wParam == kBarTimer) {
    *handled = true;
    OnTimer();
    return 0;
  }
  return MigrationWizardPage::WindowProc(message, wParam, lParam, handled);
}
