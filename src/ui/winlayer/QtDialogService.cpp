/*
 * Answers the platform's dialog requests with Qt Widgets: message boxes, file choosers, beeps,
 * window alerts and the modal run of a dialog built elsewhere. The two box methods translate the
 * request through the local helpers, block in exec(), and turn the outcome back into platform ids
 * or path strings. Owner handles become widgets through WidgetOf, and the methods use no member
 * state.
 */
#include "ui/winlayer/QtDialogService.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <utility>

#include "platform/window/MessageBox.h"
#include "ui/winlayer/WindowHandles.h"

namespace winlayer {

namespace {

QString Text(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The low four bits of the style choose the button set, and any other value gets OK alone. The
// order of the pairs matters, because the caller's default button is an index into this list. Qt
// has no standard Try Again or Continue, so Retry and Ignore stand in and MessageBox relabels
// them.
std::vector<std::pair<int, QMessageBox::StandardButton>> Buttons(UINT style) {
  using B = QMessageBox;
  switch (style & 0xF) {
    case win::MB_OKCANCEL: return {{win::IDOK, B::Ok}, {win::IDCANCEL, B::Cancel}};
    case win::MB_ABORTRETRYIGNORE: return {{win::IDABORT, B::Abort}, {win::IDRETRY, B::Retry}, {win::IDIGNORE, B::Ignore}};
    case win::MB_YESNOCANCEL: return {{win::IDYES, B::Yes}, {win::IDNO, B::No}, {win::IDCANCEL, B::Cancel}};
    case win::MB_YESNO: return {{win::IDYES, B::Yes}, {win::IDNO, B::No}};
    case win::MB_RETRYCANCEL: return {{win::IDRETRY, B::Retry}, {win::IDCANCEL, B::Cancel}};
    case win::MB_CANCELTRYCONTINUE:
      return {{win::IDCANCEL, B::Cancel}, {win::IDTRYAGAIN, B::Retry}, {win::IDCONTINUE, B::Ignore}};
    default: return {{win::IDOK, B::Ok}};
  }
}

QMessageBox::Icon IconOf(UINT style) {
  switch (style & 0xF0) {
    case win::MB_ICONHAND: return QMessageBox::Critical;
    case win::MB_ICONQUESTION: return QMessageBox::Question;
    case win::MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case win::MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// Rewrites each filter in Qt's syntax: "Images" with "*.png;*.jpg" becomes "Images (*.png *.jpg)",
// and entries are joined by ";;".
QString FilterText(const FileDialogRequest& request) {
  QStringList parts;
  for (const auto& [description, patterns] : request.filters) {
    QString list = QString::fromStdString(patterns);
    list.replace(';', ' ');
    parts << QString::fromStdString(description) + " (" + list + ")";
  }
  return parts.join(";;");
}

}  // namespace

int QtDialogService::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) {
  QMessageBox box(IconOf(style), Text(caption), Text(text), QMessageBox::NoButton, WidgetOf(owner));
  auto buttons = Buttons(style);
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (auto [id, standard] : buttons) {
    QPushButton* button = box.addButton(standard);
    if (id == win::IDTRYAGAIN) button->setText(QApplication::translate("QPlatformTheme", "Try Again"));
    if (id == win::IDCONTINUE) button->setText(QApplication::translate("QPlatformTheme", "Continue"));
    made.emplace_back(button, id);
  }
  // Bits 8 to 11 hold the zero-based default button: 0x100 gives index 1, the second button. With
  // Yes/No, 0x200 gives 2, which is past the end, so the first button is used.
  size_t defaultIndex = (style & 0xF00) >> 8;
  if (defaultIndex >= made.size()) defaultIndex = 0;
  box.setDefaultButton(static_cast<QPushButton*>(made[defaultIndex].first));
  box.exec();
  // The clicked pointer is matched instead of using exec()'s result, which would report Try Again
  // as Qt's Retry.
  for (auto [button, id] : made)
    if (box.clickedButton() == button) return id;
  // Closed without a button: Cancel when there is one, else the default.
  for (auto [button, id] : made)
    if (id == win::IDCANCEL) return id;
  return platform::DefaultMessageBoxButton(style);
}

std::optional<std::vector<std::string>> QtDialogService::ChooseFiles(const FileDialogRequest& request) {
  QFileDialog dialog(WidgetOf(request.owner), QString::fromStdString(request.title),
                     QString::fromStdString(request.initialFolder), FilterText(request));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile
                                  : request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // Qt confirms overwriting unless told not to, so a missing flag has to switch the prompt off.
  if (!(request.flags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  if (!request.defaultExtension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  if (!request.initialName.empty()) dialog.selectFile(QString::fromStdString(request.initialName));
  QStringList filters = dialog.nameFilters();
  // The request counts filters from 1, so 2 selects filters[1]; zero or an index past the end
  // keeps Qt's initial choice.
  if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
    dialog.selectNameFilter(filters[request.filterIndex - 1]);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<std::string> paths;
  for (const QString& file : dialog.selectedFiles()) paths.push_back(file.toStdString());
  // An empty selection counts as a cancel, so a returned list holds at least one path.
  if (paths.empty()) return std::nullopt;
  return paths;
}

void QtDialogService::MessageBeep(UINT) { QApplication::beep(); }

bool QtDialogService::FlashWindow(HWND window) {
  QWidget* widget = WidgetOf(window);
  if (!widget) return false;
  // A duration of 0 keeps the alert going until the window becomes active.
  QApplication::alert(widget, 0);
  return true;
}

int QtDialogService::RunModal(QDialog& dialog) { return dialog.exec(); }

}  // namespace winlayer
