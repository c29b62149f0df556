#pragma once
// Dialog 7043 "Warning": the modeless window shown while the engine
// reports the device as locked: icon 7004 and the text 8130, centred on
// its owner.

#include "ui/winlayer/TemplateDialog.h"

class WarningDlg : public winlayer::TemplateDialog {
 public:
  explicit WarningDlg(HWND owner = nullptr) : TemplateDialog(7043, owner) {}
  // Builds and shows the window.
  void Create();
  void OnInitDialog() override { CenterOnOwner(); }
};
