#pragma once
// Dialog 7024 "Application Updates Available": the applications the package
// database would install or update, how often the update may still be
// deferred, and the button the user pressed: 2 Cancel, 8087 Update Now, or
// 8085 (the second command, which no control of the dialog carries).

#include <string>
#include <vector>

#include "ui/winlayer/TemplateDialog.h"

namespace packagedb {
class Package;
class PackageDB;
}  // namespace packagedb

class UpdateDlg : public winlayer::TemplateDialog {
 public:
  static constexpr int kUpdateNow = 8087;
  static constexpr int kSecondCommand = 8085;

  // `database` null lists nothing. `deferralsLeft` negative: no deferral
  // limit applies. `text` may be empty.
  UpdateDlg(packagedb::PackageDB* database, int deferralsLeft, std::string text, HWND owner = nullptr);

  int Show() { return DoModal(); }
  // The package of each row, in row order.
  const std::vector<packagedb::Package*>& Rows() const { return rows_; }
  const std::u16string& Message() const { return message_; }

  void OnInitDialog() override;
  void OnCommand(int controlId, int code) override;
  // Esc is Cancel while Cancel is enabled.
  void reject() override;

 private:
  void FillList();
  void PlaceMessage();

  packagedb::PackageDB* database_;
  const int deferralsLeft_;
  const std::string text_;
  std::vector<packagedb::Package*> rows_;
  std::u16string message_;
};
