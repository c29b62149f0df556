#pragma once
// A dialog of the project's own, built from its template: the controls
// with their ids, the caption, and the client size from the template. Its
// controls' notifications reach OnCommand; OK (1) and Cancel (2) end it
// with their id unless the dialog handles them.

#include <QtWidgets/QDialog>

#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/WindowMessage.h"

namespace winlayer {

class TemplateDialog : public QDialog, public ControlHost, public WindowMessageTarget {
 public:
  // `owner` may be null or gone.
  TemplateDialog(int dialogId, HWND owner);
  ~TemplateDialog() override;

  int DialogId() const { return dialogId_; }
  HWND Handle() const { return handle_; }
  // Builds the controls (once) and runs OnInitDialog.
  void Initialise();
  // Centres the dialog on its owner (on the desktop without one).
  void CenterOnOwner();
  // Runs the dialog modally through the dialog service.
  int DoModal();

  virtual void OnInitDialog() {}
  void OnCommand(int controlId, int code) override;
  LRESULT WindowProc(UINT, WPARAM, LPARAM, bool*) override { return 0; }

 protected:
  bool event(QEvent* event) override;

 private:
  const int dialogId_;
  HWND handle_ = nullptr;
  bool initialised_ = false;
};

}  // namespace winlayer
