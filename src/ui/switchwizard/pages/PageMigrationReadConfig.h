/*
 * Activation starts the read, and OnProgress hands the engine's records to m_progress, which works
 * on the controls that OnInitDialog binds to it.
 */
#pragma once
// Dialog 7035: reads the connected device's configuration (operation 2)
// and shows its progress.

#include <vector>

#include "ui/switchwizard/MigrationProgressUIUpdateHelper.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationReadConfig : public MigrationWizardPage {
 public:
  explicit PageMigrationReadConfig(WizardHeaderFont* headerFont);

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  std::vector<winlayer::ResizeEntry> ResizeMap() const override;
  // Refers to the page's own member, so it must not outlive the page.
  MigrationProgressUIUpdateHelper& ProgressDisplay() { return m_progress; }

  MigrationProgressUIUpdateHelper m_progress;

 protected:
  void OnProgress(int operation, const LoaderProgress& record) override;
};
