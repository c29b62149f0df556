#pragma once
// Dialog 7032: opens each device's part of the flow. It says which device
// to connect, drops the engine's connection, and connects at once to the
// device the command line named for this side (until that fails once);
// otherwise Next leads to the port page.

#include <string>

#include "programmers/ConnectParams.h"
#include "ui/switchwizard/MigrationWizardPage.h"

class PageMigrationDevice : public MigrationWizardPage {
 public:
  explicit PageMigrationDevice(WizardHeaderFont* headerFont);

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  intptr_t OnWizardBack() override;
  // The connection it started ended with result 5.
  void OnConnectFailed();

  // The texts of 8035, 8119 and 8120 for the flow and side.
  void UpdateTexts();
  // True when a connection was started.
  bool TryAutoConnect();
  // Makes `device` the engine's target, asks while the device holds a
  // dial-up session (Retry/Cancel, owned by `page`), and starts the
  // connection; true when it started. The port page connects this way too.
  static bool ConnectWithModemCheck(MigrationWizardPage& page, const ConnectParams& device);

  std::string m_dialogTitle, m_dialogIntro, m_dialogPrompt;
  bool m_oldDeviceTried = false;
  bool m_newDeviceTried = false;

 protected:
  void OnProgress(int operation, const LoaderProgress& record) override;

 private:
  // A connection this page started runs: a record the sheet passes on
  // after the connection's end no longer shows.
  bool connecting_ = false;
};
