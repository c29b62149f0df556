/*
 * Builds a Qt dialog from a numbered template and ties it to the layer's handles and messages. The
 * constructor only registers a handle; the controls are made in Initialise, which DoModal runs
 * first, so a derived class's OnInitDialog is called on a complete object. Posted messages come in
 * through event and end in WindowProc.
 */
#include "ui/winlayer/TemplateDialog.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "ui/winlayer/DesktopMetrics.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/WindowHandles.h"

namespace winlayer {

TemplateDialog::TemplateDialog(int dialogId, HWND owner)
    : QDialog(WidgetOf(owner), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      dialogId_(dialogId) {
  handle_ = RegisterWindow(this);
}

TemplateDialog::~TemplateDialog() { UnregisterWindow(this); }

void TemplateDialog::Initialise() {
  if (initialised_) return;
  // Set before OnInitDialog runs, so a nested call from there returns at once.
  initialised_ = true;
  // Without a template the dialog stays empty, but OnInitDialog still runs.
  if (const DialogTemplate* dialog = FindDialogTemplate(dialogId_)) {
    setWindowTitle(QString::fromUtf16(dialog->caption.data(), static_cast<qsizetype>(dialog->caption.size())));
    resize(BuildControls(*dialog, this));
  }
  OnInitDialog();
}

void TemplateDialog::CenterOnOwner() {
  QRect area;
  if (QWidget* owner = parentWidget()) {
    area = owner->geometry();
  } else {
    DesktopRect desktop;
    if (Desktop().GetDesktopRect(&desktop))
      area = QRect(desktop.left, desktop.top, desktop.Width(), desktop.Height());
  }
  // An owner centred at (500, 400) puts a 300 by 200 dialog at (350, 300). With no valid area the
  // dialog stays where it is.
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

int TemplateDialog::DoModal() {
  Initialise();
  return Dialogs().RunModal(*this);
}

void TemplateDialog::OnCommand(int controlId, int code) {
  if (code == BN_CLICKED && (controlId == 1 || controlId == 2)) done(controlId);
}

bool TemplateDialog::event(QEvent* event) {
  if (HandleWindowMessageEvent(*this, event)) return true;
  return QDialog::event(event);
}

}  // namespace winlayer
