#pragma once
// Dialog 7008: the device password, asked when the engine reports while
// connecting that the device is locked. The prompt shows the attempt
// counts of the engine's request and the device's name; Next hands the
// typed password (at most 31 characters, a limit the field shows) to the
// engine and stays until the engine reports again. The field is cleared at
// every prompt and once its text went to the engine, and the page keeps no
// copy; cancelling the sheet releases a waiting engine with no password.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/wizard/LoaderWizardPage.h"

class PagePassword : public LoaderWizardPage {
 public:
  static constexpr int kMaximumLength = 31;
  static constexpr int kField = 8017;
  static constexpr int kPrompt = 8128;
  static constexpr int kCounter = 8025;
  static constexpr int kDevice = 8124;

  explicit PagePassword(WizardHeaderFont* headerFont) : LoaderWizardPage(headerFont, 7008, 6002, 6003) {}

  // A new request while the page is current.
  void RefreshPrompt() {
    ++refreshes_;
    OnSetActive();
  }
  int Refreshes() const { return refreshes_; }
  BuddyIcon& WarningIcon() { return m_warningIcon; }

  void OnInitDialog() override;
  intptr_t OnSetActive() override;
  intptr_t OnWizardNext() override;
  void OnReset() override;
  void OnCommand(int controlId, int code) override;

 private:
  BuddyIcon m_warningIcon;
  int refreshes_ = 0;
};
