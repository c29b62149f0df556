#pragma once
// Dialog 7022 "Device Password": the modal prompt for the device password
// where no wizard page can ask for it. The field takes at most 31
// characters, so a user sees the limit instead of a silent cut; the
// password's buffer is wiped when the dialog goes, and the text is never
// logged.

#include "ui/dialogs/BuddyIcon.h"
#include "ui/winlayer/TemplateDialog.h"

class PasswordDlg : public winlayer::TemplateDialog {
 public:
  static constexpr int kMaximumLength = 31;

  // `maximumAttempts` 0 when the device did not tell it.
  PasswordDlg(int triesRemaining, int maximumAttempts, HWND owner = nullptr);
  ~PasswordDlg() override;

  // 1 OK (the password is then available), 2 Cancel.
  int Show() { return DoModal(); }
  const char* Password() const { return password_; }

  void OnInitDialog() override;
  void OnCommand(int controlId, int code) override;
  BuddyIcon& AttemptsIcon() { return icon_; }

 private:
  int triesRemaining_;
  int maximumAttempts_;
  char password_[32] = {};
  BuddyIcon icon_;
};
