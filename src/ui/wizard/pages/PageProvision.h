#pragma once
// Dialog 7027: whether the load provisions the device from the user's mail
// server, and through which kind of server (Exchange, connector kind 1, or
// Domino, kind 3). Next logs on to the chosen server, reads its properties
// and records the choice in the engine; every failure keeps the user here
// with the connector unloaded. The radios are preset on the first
// activation only. The log-on runs on this thread.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/wizard/LoaderWizardPage.h"

class PageProvision : public LoaderWizardPage {
 public:
  explicit PageProvision(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7027, 6294, 6295) {}

  void OnInitDialog() override;
  void OnCommand(int controlId, int code) override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override;

  void UpdateControls();
  void OnConfigureSettings();
  // The settings dialog of the connector of that kind (loaded first),
  // owned by `owner`, with the calling thread set up for the connector
  // meanwhile; the device-switch wizard's provisioning page shows it too.
  static void ShowConnectorSettings(Loader& engine, int kind, HWND owner);
  const BuddyIcon& WarningIcon() const { return m_warningIcon; }

 private:
  bool m_bFirstActivation = true;
  BuddyIcon m_warningIcon;
};
