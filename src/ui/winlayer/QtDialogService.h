#pragma once
// The dialog service over Qt: QMessageBox with the style's buttons, icon
// and default button, non-native QFileDialogs, QApplication::beep and
// QApplication::alert for the flash.

#include "ui/winlayer/DialogService.h"

namespace winlayer {

class QtDialogService : public DialogService {
 public:
  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) override;
  std::optional<std::vector<std::string>> ChooseFiles(const FileDialogRequest& request) override;
  void MessageBeep(UINT type) override;
  bool FlashWindow(HWND window) override;
  int RunModal(QDialog& dialog) override;
};

}  // namespace winlayer
