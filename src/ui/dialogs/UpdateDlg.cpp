/*
 * Lists the packages that would be updated or added and asks whether to go ahead. Initialisation
 * fills the list and then derives the message, the deferral text, the icon and the state of Cancel
 * from the number of deferrals left. A click ends the dialog with the id of the pressed control as
 * its result. The listed packages are kept as plain pointers that the dialog does not delete, so
 * they must stay alive while the rows are used.
 */
#include "ui/dialogs/UpdateDlg.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/AnsiText.h"

namespace {

constexpr int kList = 8068;
constexpr int kIcon = 8081;
constexpr int kShortMessage = 8089;
constexpr int kScrollingMessage = 8090;
constexpr int kDeferralText = 8080;
constexpr int kListWidth = 300;

// Whether the edit's text needs scrolling at its size. The edit is laid
// out first: before the dialog is shown its viewport has no size yet.
bool NeedsScrolling(QWidget* widget) {
  auto* edit = qobject_cast<QPlainTextEdit*>(widget);
  if (!edit) return false;
  QResizeEvent resize(edit->size(), edit->size());
  // sendEvent runs the handler before it returns, so the scroll range read next belongs to this
  // layout.
  QCoreApplication::sendEvent(edit, &resize);
  return edit->verticalScrollBar()->maximum() > 0;
}

}  // namespace

UpdateDlg::UpdateDlg(packagedb::PackageDB* database, int deferralsLeft, std::string text, HWND owner)
    : TemplateDialog(7024, owner), database_(database), deferralsLeft_(deferralsLeft), text_(std::move(text)) {}

void UpdateDlg::OnInitDialog() {
  FillList();

  // The message and what the deferrals left allow.
  message_ = StringTextW(6224);
  std::u16string deferral;
  // A negative count keeps text 6224 alone and ignores text_. From zero up, a non-empty text_
  // replaces the message, and without one 6225 is appended. The deferral line then depends on the
  // count: 0 takes 6228, 1 takes 6227, and 3 takes 6226 with the number 3 inserted.
  if (deferralsLeft_ >= 0) {
    if (!text_.empty())
      message_ = winlayer::WidenAnsi(text_.c_str());
    else
      message_.append(u" ").append(StringTextW(6225));
    if (deferralsLeft_ == 0)
      deferral = StringTextW(6228);
    else if (deferralsLeft_ == 1)
      deferral = StringTextW(6227);
    else
      deferral = winlayer::WidenAnsi(
          FormattedStringText(6226, {platform::MessageInsert::Number(deferralsLeft_)}).c_str());
  }
  PlaceMessage();
  control(kDeferralText).SetText(deferral);

  const QStyle::StandardPixmap icon =
      deferralsLeft_ >= 0 ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
  if (QWidget* picture = control(kIcon).Widget())
    control(kIcon).SetPicture(picture->style()->standardIcon(icon).pixmap(32, 32));

  // Disabling the button also blocks Esc, because reject() asks for this state.
  if (deferralsLeft_ == 0) control(win::IDCANCEL).Enable(false);
  CenterOnOwner();
}

void UpdateDlg::FillList() {
  winlayer::Control list = control(kList);
  list.InsertColumn(0, u"", kListWidth);
  if (packagedb::Package* root = database_ ? database_->GetRoot() : nullptr) {
    for (int i = 0; i < root->GetChildCount(); ++i) {
      packagedb::Package* item = root->GetChild(i);
      if (!item) continue;
      const int action = item->GetDeviceAction(database_, false);
      if (action != PackageItem::kUpdated && action != PackageItem::kAdded) continue;
      // The index is the size before the push below, so list row n and rows_[n] stay the same
      // package even when children are skipped.
      list.InsertItem(static_cast<int>(rows_.size()), winlayer::WidenAnsi(item->GetText(PackageItem::kName)));
      rows_.push_back(item);
    }
  }
  if (QWidget* widget = list.Widget()) {
    QPalette palette = widget->palette();
    const QColor face = palette.color(QPalette::Window);
    // Item views paint their background with the Base colours, so both are set to the window
    // colour to make the list blend into the dialog.
    palette.setColor(QPalette::Base, face);
    palette.setColor(QPalette::AlternateBase, face);
    widget->setPalette(palette);
  }
  list.Enable(true);
  if (!rows_.empty()) list.SelectItem(0);
}

void UpdateDlg::PlaceMessage() {
  winlayer::Control scrolling = control(kScrollingMessage);
  scrolling.SetText(message_);
  // The scrolling control serves as the measure, so it needs the text first even when the short
  // one is shown in the end. Exactly one of the two stays visible.
  if (NeedsScrolling(scrolling.Widget())) {
    scrolling.ScrollLines(1);
    scrolling.ScrollLines(-1);
    scrolling.Show(true);
    control(kShortMessage).Show(false);
    return;
  }
  winlayer::Control fits = control(kShortMessage);
  fits.SetText(message_);
  fits.Show(true);
  scrolling.Show(false);
}

void UpdateDlg::OnCommand(int controlId, int code) {
  if (code != winlayer::BN_CLICKED) return;
  if (controlId == win::IDCANCEL || controlId == kUpdateNow || controlId == kSecondCommand) done(controlId);
}

void UpdateDlg::reject() {
  if (control(win::IDCANCEL).IsEnabled()) done(win::IDCANCEL);
}
