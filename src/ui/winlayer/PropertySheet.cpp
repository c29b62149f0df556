/*
 * Runs a set of pages in one dialog, as a wizard or as a tabbed sheet. Opening it builds a frame
 * sized for the largest page and activates page 0; buttons, tab clicks and messages that change
 * the page then end in ChangeTo, which asks the old page to let go, activates the new one, follows
 * its redirects and commits the result. Hooks that can redirect run through InHook, which records
 * a page change asked for meanwhile and leaves it to the caller. Pages have to be added before
 * opening, since size and tabs are worked out once.
 */
#include "ui/winlayer/PropertySheet.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPaintEngine>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSizeGrip>
#include <QtWidgets/QTabBar>

#include <algorithm>
#include <map>

#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/Images.h"
#include "ui/winlayer/PageBase.h"
#include "ui/winlayer/ResizablePropertySheet.h"
#include "ui/winlayer/WindowHandles.h"

namespace winlayer {

// The sheet's window: a dialog whose messages, size changes, painting,
// Esc and title-bar close go to the sheet object.
class SheetWindow : public QDialog, public WindowMessageTarget {
 public:
  SheetWindow(PropertySheet& sheet, QWidget* parent, Qt::WindowFlags flags)
      : QDialog(parent, flags), sheet_(sheet) {}
  ~SheetWindow() override { UnregisterWindow(this); }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override {
    return sheet_.WindowProc(message, wParam, lParam, handled);
  }
  QTabBar* tabs = nullptr;

 protected:
  bool event(QEvent* event) override {
    if (HandleWindowMessageEvent(*this, event)) return true;
    return QDialog::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    sheet_.OnSize();
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    sheet_.paintRegion_ = &event->region();
    sheet_.PaintFrame(painter);
    sheet_.paintRegion_ = nullptr;
  }
  void closeEvent(QCloseEvent* event) override {
    // The close is refused first, because a page may veto it; if none does, the cancel path ends
    // the sheet itself.
    event->ignore();
    sheet_.OnClose();
  }
  // Esc: the Cancel command, while Cancel can be pressed.
  void reject() override {
    Control cancel = sheet_.Frame().control(kCancelButton);
    if (cancel.IsEnabled() && cancel.IsVisible()) sheet_.CancelPressed();
  }

 private:
  PropertySheet& sheet_;
};

namespace {

constexpr int kMargin = 11;
constexpr int kHeaderHeight = 58;
constexpr int kWatermarkWidth = 164;
// Enough for 25 bands of 700 by 58 pixels at 4 bytes each (162,400 bytes apiece); the 26th would
// pass the limit.
constexpr qsizetype kHeaderPicturesBytes = 4 << 20;

std::u16string LoadText(int id) {
  std::u16string text;
  if (id) LoadResourceStringW(static_cast<UINT>(id), &text);
  return text;
}

QString ToQt(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// The header band's fill, bitmap and texts; false when a text or the
// bitmap reaches out of the band.
bool DrawHeader(QPainter& painter, const QRect& header, const QPixmap& bitmap, const QRect& bitmapPlace, const QFont& font,
                const QString& title, const QString& subtitle) {
  const int headerBottom = header.bottom() + 1;
  painter.fillRect(header, Qt::white);
  // The texts end one margin before the band's right edge or before the bitmap: in a band 500 wide
  // right() is 499 and the limit 488; with a bitmap starting at 439 it is 428.
  int textRight = header.right() - kMargin;
  if (!bitmap.isNull()) {
    painter.drawPixmap(bitmapPlace.topLeft(), bitmap);
    textRight = bitmapPlace.left() - kMargin;
  }
  QFont bold = font;
  bold.setBold(true);
  painter.setPen(Qt::black);
  painter.setFont(bold);
  QFontMetrics boldMetrics(bold);
  const int titleTop = 10;
  QRect titleDrawn, subtitleDrawn;
  painter.drawText(QRect(22, titleTop, textRight - 22, boldMetrics.height()), Qt::AlignLeft | Qt::AlignTop, title,
                   &titleDrawn);
  painter.setFont(font);
  painter.drawText(QRect(44, titleTop + boldMetrics.height() + 2, textRight - 44, headerBottom - titleTop - boldMetrics.height() - 4),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle, &subtitleDrawn);
  // An empty text or a missing bitmap has nothing that could stick out, so it passes without the
  // test.
  return (title.isEmpty() || header.contains(titleDrawn)) && (subtitle.isEmpty() || header.contains(subtitleDrawn)) &&
         (bitmap.isNull() || header.contains(bitmapPlace));
}

}  // namespace

PropertySheet::PropertySheet(bool wizard) : wizard_(wizard) {}

PropertySheet::~PropertySheet() {
  DestroyWindow();
  // DestroyWindow leaves the deletion to the event loop, but the window holds a reference to this
  // object and must not outlive it.
  if (window_) delete window_.data();
}

// Only the address is kept and the sheet deletes no page, so a page has to live until the sheet's
// window is destroyed. The order of the calls is the order of the tabs and of Back and Next.
void PropertySheet::AddPage(PageBase& page) { pages_.push_back(&page); }

PageBase* PropertySheet::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int PropertySheet::IndexOfId(int dialogId) const {
  for (int i = 0; i < PageCount(); ++i)
    if (pages_[static_cast<size_t>(i)]->DialogId() == dialogId) return i;
  return -1;
}

PageBase* PropertySheet::CurrentPage() const { return Page(current_); }

int PropertySheet::CurrentDialogId() const {
  PageBase* page = CurrentPage();
  return page ? page->DialogId() : 0;
}

QDialog* PropertySheet::Window() const { return window_.data(); }


QSize PropertySheet::ClientSize() const { return window_ ? window_->size() : QSize(); }


// --- Window ---

bool PropertySheet::MakeWindow(HWND parent) {
  // One window at a time: after DestroyWindow this keeps refusing until the event loop has deleted
  // the old one and window_ has turned null.
  if (window_) return false;
  parent_ = parent;
  Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint;
  if (minimizeBox_) flags |= Qt::WindowMinimizeButtonHint;
  window_ = new SheetWindow(*this, WidgetOf(parent), flags);
  window_->setWindowTitle(ToQt(title_));
  window_->setSizeGripEnabled(false);  // the frame's own grip, with its id
  // The handle has to exist before a page is activated, since a page accepts notifications only
  // from its own handle or the sheet's.
  handle_ = RegisterWindow(window_.data());
  BuildFrame();
  return true;
}

void PropertySheet::BuildFrame() {
  SheetWindow* window = window_.data();
  // The frame is sized for the largest page, as the platform does.
  DialogUnits units = DialogUnits::Of(window->font());
  QSize interior(0, 0), exterior(0, 0);
  for (PageBase* page : pages_) {
    const DialogTemplate* dialog = FindDialogTemplate(page->DialogId());
    QSize size = dialog ? units.ToPixels(0, 0, dialog->width, dialog->height).size() : QSize(300, 200);
    QSize& kind = page->HidesHeader() ? exterior : interior;
    // Width and height grow separately: 200 by 150 and 180 by 170 give 200 by 170.
    kind = kind.expandedTo(size);
  }
  const int buttonWidth = std::max(75, units.ToPixels(0, 0, 50, 14).width());
  const int buttonHeight = std::max(23, units.ToPixels(0, 0, 50, 14).height());
  auto button = [&](int id, const QString& text) {
    auto* push = new QPushButton(text, window);
    // Otherwise QDialog could make the focused button the default one; here SetWizButtons or the
    // tab branch picks it.
    push->setAutoDefault(false);
    push->resize(buttonWidth, buttonHeight);
    frame_.AddControl(id, "button", push);
    // The button is the connection's context, so the connection ends with it. OnCommand goes first
    // and can take the press away from the standard action below.
    QObject::connect(push, &QPushButton::clicked, push, [this, id] {
      if (OnCommand(id)) return;
      switch (id) {
        case kBackButton: Back(); break;
        case kNextButton: Next(); break;
        case kFinishButton: Finish(); break;
        case kCancelButton: CancelPressed(); break;
        case kOkButton: PressButton(PSBTN_OK); break;
        case kApplyButton: PressButton(PSBTN_APPLYNOW); break;
        default: break;
      }
    });
    return push;
  };
  auto divider = [&](int id) {
    auto* line = new QFrame(window);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    frame_.AddControl(id, "divider", line);
    return line;
  };
  int width, height;
  if (wizard_) {
    // Four buttons and four margins are the least width: 4 * 75 + 4 * 11 = 344. A page with a
    // header also needs a margin on either side.
    width = std::max({exterior.width(), interior.width() + 2 * kMargin, 4 * buttonWidth + 4 * kMargin});
    // An exterior page starts at the top of the window, a page with a header below band, divider
    // and margin: when 200 high, it needs 58 + 2 + 22 + 200 = 282.
    int lowerTop = std::max(exterior.height(), kHeaderHeight + 2 + 2 * kMargin + interior.height());
    divider(kHeaderDivider)->setGeometry(0, kHeaderHeight, width, 2);
    divider(kButtonDivider)->setGeometry(0, lowerTop, width, 2);
    const int row = lowerTop + 2 + kMargin;
    // Placed from the right edge: at width 500 with 75-pixel buttons Cancel is at 414, Next at 328
    // and Back at 253, touching Next. Finish shares Next's place, so just one of the two may be
    // shown.
    const int cancelX = width - kMargin - buttonWidth;
    const int nextX = cancelX - kMargin - buttonWidth;
    button(kBackButton, QObject::tr("< &Back"))->move(nextX - buttonWidth, row);
    button(kNextButton, QObject::tr("&Next >"))->move(nextX, row);
    button(kFinishButton, QObject::tr("&Finish"))->move(nextX, row);
    button(kCancelButton, QObject::tr("Cancel"))->move(cancelX, row);
    height = row + buttonHeight + kMargin;
    // Unless a finish text is set, this hides Finish, which lies on Next, and disables Back and
    // Next until flags enable them.
    SetWizButtons(0);
  } else {
    auto* tabControl = new QFrame(window);
    tabControl->setFrameShape(QFrame::StyledPanel);
    auto* tabs = new QTabBar(tabControl);
    window->tabs = tabs;
    for (PageBase* page : pages_) {
      const DialogTemplate* dialog = FindDialogTemplate(page->DialogId());
      tabs->addTab(ToQt(page->Title().empty() && dialog ? dialog->caption : page->Title()));
    }
    tabs->move(0, 0);
    tabs->adjustSize();
    frame_.AddControl(kTabControl, "tab", tabControl);
    // The 8 is 4 pixels on either side of the page inside the tab control, the 2 * 7 the control's
    // distance from the window's edges; PlacePage relies on the same amounts.
    width = std::max(interior.width(), exterior.width()) + 8 + 2 * 7;
    const int tabHeight = tabs->sizeHint().height() + std::max(interior.height(), exterior.height()) + 8;
    tabControl->setGeometry(7, 7, width - 14, tabHeight);
    const int row = 7 + tabHeight + 7;
    int x = width - 7 - buttonWidth;
    if (!noApply_) {
      button(kApplyButton, QObject::tr("&Apply"))->move(x, row);
      x -= 6 + buttonWidth;
    }
    button(kCancelButton, QObject::tr("Cancel"))->move(x, row);
    x -= 6 + buttonWidth;
    QPushButton* ok = button(kOkButton, QObject::tr("OK"));
    ok->move(x, row);
    ok->setDefault(true);
    frame_.control(kApplyButton).Enable(false);
    height = row + buttonHeight + 7;
    // Clicks are used rather than changes of the current tab, so Commit can set the tab without
    // starting another page change.
    QObject::connect(tabs, &QTabBar::tabBarClicked, tabs, [this](int index) {
      if (index >= 0 && index != current_) ChangeTo(index);
    });
  }
  auto* grip = new QSizeGrip(window);
  grip->resize(grip->sizeHint());
  frame_.AddControl(kSizeGrip, "grip", grip);
  window->resize(width, height);
  grip->move(width - grip->width(), height - grip->height());
}

bool PropertySheet::Create(HWND parent) {
  modal_ = false;
  if (!MakeWindow(parent)) return false;
  if (PageCount() > 0) ChangeTo(0);
  // The set-up the first activation would have made, without the placement.
  if (!resizingReady_) InitResizing(false);
  window_->show();
  return true;
}

int PropertySheet::DoModal(HWND parent) {
  modal_ = true;
  if (!MakeWindow(parent)) return 0;
  if (PageCount() > 0) ChangeTo(0);
  if (!resizingReady_) InitResizing(false);
  QPointer<SheetWindow> window = window_;
  int result = window->exec();
  DestroyWindow();
  return result == QDialog::Accepted ? 1 : 0;
}

int PropertySheet::RunModal(HWND parent) {
  modal_ = true;
  if (!MakeWindow(parent)) return 0;
  if (PageCount() > 0) ChangeTo(0);
  if (!resizingReady_) InitResizing(false);
  QPointer<SheetWindow> window = window_;
  const int result = Dialogs().RunModal(*window);
  DestroyWindow();
  return result;
}

void PropertySheet::DestroyWindow() {
  if (!window_) return;
  if (!Handle()) return;  // already going
  // OnWindowDestroy and the pages come first, while window, handle and controls are still there;
  // then the state is reset for a later window.
  OnWindowDestroy();
  for (PageBase* page : pages_) page->WindowDestroyed();
  UnregisterWindow(window_.data());
  handle_ = nullptr;
  frame_.ClearControls();
  current_ = -1;
  resizingReady_ = false;
  anyActivation_ = false;
  window_->hide();
  // Deleted once control is back in the event loop: this may run inside
  // one of the window's own handlers.
  window_->deleteLater();
  NotifyGone();
}

bool PropertySheet::PreTranslateMessage(const win::MSG&) {
  if (Handle() && CurrentPage()) return false;
  win::PostQuitMessage(0);
  return true;
}

void PropertySheet::NotifyGone() {
  if (gone_) gone_();
}

void PropertySheet::EndSheet(int result) {
  if (!window_) return;
  // A modal sheet only leaves its loop here; DoModal or RunModal destroys the window once the loop
  // has returned.
  if (modal_) {
    window_->done(result);
    return;
  }
  DestroyWindow();
}

// --- Resizing and placement ---

void PropertySheet::InitResizing(bool restorePlacement) {
  if (!window_) return;
  std::vector<ResizeEntry> map;
  if (wizard_) {
    map = ResizeMapEntries(CResizablePropertySheetImpl::GetDlgResizeMap());
  } else {
    map = {{kTabControl, DLSZ_SIZE_X | DLSZ_SIZE_Y}, {kOkButton, DLSZ_MOVE_X | DLSZ_MOVE_Y},
           {kCancelButton, DLSZ_MOVE_X | DLSZ_MOVE_Y}, {kApplyButton, DLSZ_MOVE_X | DLSZ_MOVE_Y}};
  }
  // Has to see the size BuildFrame laid the controls out for, so it comes before a stored
  // placement changes the window.
  resize_.Init(frame_, map, window_->size());
  window_->setMinimumSize(window_->size());
  if (std::optional<QSize> maximum = MaximumTrackSize()) window_->setMaximumSize(maximum->expandedTo(window_->size()));
  resizingReady_ = true;
  // The placement is the window's rectangle without the frame, which the
  // desktop may not know before the window is shown.
  QRect frame = window_->geometry();
  int x = frame.x(), y = frame.y(), width = frame.width(), height = frame.height();
  if (restorePlacement && RestoreWindowPlacement(&x, &y, &width, &height))
    window_->setGeometry(x, y, width, height);
}

void PropertySheet::PlacePage(PageBase& page) {
  QWidget* pageWindow = page.Window();
  if (!window_ || !pageWindow) return;
  QRect rect;
  if (wizard_) {
    QRect upper = frame_.control(kHeaderDivider).Geometry();
    QRect lower = frame_.control(kButtonDivider).Geometry();
    if (pageWindow->property("IsExterior").isValid()) {
      rect = QRect(0, 0, window_->width(), lower.top());
    } else {
      // With the dividers at 58 and 282 and a window 500 wide this gives x 11, y 69, width 478 and
      // height 202.
      rect = QRect(kMargin, upper.top() + kMargin, window_->width() - 2 * kMargin,
                   lower.top() - upper.top() - 2 * kMargin);
    }
  } else {
    QRect tab = frame_.control(kTabControl).Geometry();
    int itemBottom = window_->tabs ? window_->tabs->geometry().bottom() + 1 : 0;
    // A tab bar 24 high in a control at 7 puts the page at 7 + 24 + 4 = 35; a control 232 high
    // leaves it 7 + 232 - 35 - 4 = 200.
    int y = tab.top() + itemBottom + 4;
    rect = QRect(tab.left() + 4, y, tab.width() - 8, tab.top() + tab.height() - y - 4);
  }
  pageWindow->setGeometry(rect);
}

void PropertySheet::OnSize() {
  if (!window_) return;
  const QSize client = window_->size();
  if (Control grip = frame_.control(kSizeGrip); grip.Exists()) {
    grip.Show(!window_->isMaximized());
    grip.Widget()->move(client.width() - grip.Widget()->width(), client.height() - grip.Widget()->height());
  }
  // Before PlacePage, which reads the new geometry of the dividers or the tab control.
  resize_.Apply(frame_, client);
  if (window_->tabs) window_->tabs->resize(window_->tabs->sizeHint().width(), window_->tabs->sizeHint().height());
  if (PageBase* page = CurrentPage()) PlacePage(*page);
  window_->update();
}

void PropertySheet::OnPageActivation(PageBase& page) {
  // The flag is set before the call, so OnFirstActivation runs at most once per window even if it
  // activates a page itself; DestroyWindow clears both flags.
  if (!resizingReady_ && !anyActivation_) {
    anyActivation_ = true;
    OnFirstActivation();
  }
  anyActivation_ = true;
  PlacePage(page);
}

// --- Navigation ---

intptr_t PropertySheet::InHook(const std::function<intptr_t()>& hook, std::optional<int>* selection) {
  // Hooks can nest, as a hook may press a button that notifies a page again. The outer hook's
  // request is set aside and put back, so a caller gets just what was asked for during its own
  // hook.
  std::optional<int> outer = pendingSelection_;
  pendingSelection_.reset();
  ++hookDepth_;
  intptr_t result = hook();
  --hookDepth_;
  *selection = pendingSelection_;
  pendingSelection_ = outer;
  return result;
}

bool PropertySheet::SetCurSelId(int dialogId) {
  int index = IndexOfId(dialogId);
  if (index < 0) return false;
  // Changing the page inside a hook would cut into the step in progress, so the request is kept
  // for the caller of InHook. True then means noted, not shown.
  if (hookDepth_ > 0) {
    pendingSelection_ = dialogId;
    return true;
  }
  return ChangeTo(index);
}

bool PropertySheet::ChangeTo(int index) {
  if (!window_ || !Page(index)) return false;
  HWND self = Handle();
  if (PageBase* old = CurrentPage()) {
    // Any result but 0 keeps the current page; a page asked for during this notification is
    // dropped.
    std::optional<int> ignored;
    if (InHook([&] { return old->Notify(PSN_KILLACTIVE, self); }, &ignored) != 0) return false;
  }
  const int previous = current_;
  int target = index;
  int activations = 0;
  for (;;) {
    PageBase* page = Page(target);
    // Windows are made at first need and then kept, so OnInitDialog runs once per sheet window.
    if (!page->Window()) page->Create(*this, window_.data());
    ++activations;
    std::optional<int> selection;
    intptr_t answer = InHook([&] { return page->Notify(PSN_SETACTIVE, self); }, &selection);
    int next = -1;
    // 0 accepts and -1 refuses, yet with either a known page chosen during the hook wins. Without
    // one, a refusal counts only if there was a page before; the very first page is shown
    // regardless.
    if (answer == 0 || answer == -1) {
      if (selection) next = IndexOfId(*selection);
      if (next < 0 && answer == -1 && previous >= 0) {
        // Refused: the previous page stays.
        return false;
      }
    } else {
      // Any other answer is the dialog id to go to; an unknown id gives -1 and the page just
      // activated is committed.
      next = IndexOfId(static_cast<int>(answer));
    }
    if (next < 0 || next == target) {
      Commit(target);
      return true;
    }
    // Pages that send on to each other would loop forever. With 3 pages the third activation is
    // the last: its page is shown although it redirects.
    if (activations >= PageCount()) {
      ++redirectLimitHits_;
      LOG_PRINT("PropertySheet", 10, "Page activation redirected %d times; staying on dialog %d", activations,
                page->DialogId());
      Commit(target);
      return true;
    }
    target = next;
  }
}

void PropertySheet::Commit(int index) {
  PageBase* old = CurrentPage();
  PageBase* page = Page(index);
  if (old && old != page && old->Window()) old->Window()->hide();
  current_ = index;
  PlacePage(*page);
  page->Window()->show();
  // An exterior page starts at the window's top, over the header divider, so it has to stand above
  // the frame's own widgets.
  page->Window()->raise();
  if (window_ && window_->tabs) window_->tabs->setCurrentIndex(index);
  // A wizard's caption is its current page's title.
  if (wizard_ && window_ && !page->Title().empty()) window_->setWindowTitle(ToQt(page->Title()));
  UpdateHeader();
}

void PropertySheet::Next() {
  PageBase* page = CurrentPage();
  if (!page) return;
  std::optional<int> selection;
  intptr_t answer = InHook([&] { return page->Notify(PSN_WIZNEXT, Handle()); }, &selection);
  int target = -1;
  // From index 2, 0 leads to index 3 and -1 stays, unless the hook chose a page; any other answer
  // is a dialog id. On the last page current_ + 1 equals PageCount() and the test below drops it.
  if (answer == 0)
    target = selection ? IndexOfId(*selection) : current_ + 1;
  else if (answer == -1)
    target = selection ? IndexOfId(*selection) : -1;
  else
    target = IndexOfId(static_cast<int>(answer));
  if (target >= 0 && target < PageCount()) ChangeTo(target);
}

void PropertySheet::Back() {
  PageBase* page = CurrentPage();
  if (!page) return;
  std::optional<int> selection;
  intptr_t answer = InHook([&] { return page->Notify(PSN_WIZBACK, Handle()); }, &selection);
  int target = -1;
  // The same protocol as Next, one page down; on page 0 the target is -1 and is dropped.
  if (answer == 0)
    target = selection ? IndexOfId(*selection) : current_ - 1;
  else if (answer == -1)
    target = selection ? IndexOfId(*selection) : -1;
  else
    target = IndexOfId(static_cast<int>(answer));
  if (target >= 0 && target < PageCount()) ChangeTo(target);
}

void PropertySheet::Finish() {
  PageBase* page = CurrentPage();
  if (!page) return;
  std::optional<int> selection;
  intptr_t answer = InHook([&] { return page->Notify(PSN_WIZFINISH, Handle()); }, &selection);
  // A page chosen in the hook outranks the answer and keeps the sheet open; an unknown id gives
  // -1, which ChangeTo refuses. Without a choice, any answer but 0 also keeps it open.
  if (selection) {
    ChangeTo(IndexOfId(*selection));
    return;
  }
  if (answer == 0) EndSheet(1);
}

void PropertySheet::CancelPressed() {
  if (OnCommand(kCancelButton)) return;
  DefaultCancel();
}

void PropertySheet::DefaultCancel() {
  PageBase* page = CurrentPage();
  HWND self = Handle();
  if (page) {
    std::optional<int> ignored;
    if (InHook([&] { return page->Notify(PSN_QUERYCANCEL, self); }, &ignored) != 0) return;
  }
  for (PageBase* each : pages_)
    if (each->Window()) each->Notify(PSN_RESET, self);
  EndSheet(0);
}

void PropertySheet::OnClose() {
  if (systemCloseEnabled_) CancelPressed();
}

void PropertySheet::PressButton(int button) {
  if (!window_) return;
  switch (button) {
    case PSBTN_BACK: Back(); break;
    case PSBTN_NEXT: Next(); break;
    case PSBTN_FINISH: Finish(); break;
    case PSBTN_CANCEL: CancelPressed(); break;
    case PSBTN_OK:
    case PSBTN_APPLYNOW: {
      HWND self = Handle();
      // Asked in page order; the first refusal stops the round and keeps the sheet open, while the
      // pages before it have already applied. Pages never activated have no window and are passed
      // over.
      for (PageBase* page : pages_)
        if (page->Window() && page->Notify(PSN_APPLY, self) != PSNRET_NOERROR) return;
      if (button == PSBTN_OK) EndSheet(1);
      break;
    }
    default: break;
  }
}

void PropertySheet::SetWizButtons(unsigned flags) {
  wizButtons_ = flags;
  if (!wizard_) return;
  Control back = frame_.control(kBackButton), next = frame_.control(kNextButton),
          finish = frame_.control(kFinishButton);
  back.Enable(flags & PSWIZB_BACK);
  // PSWIZB_DISABLEDFINISH alone shows Finish greyed in Next's place. A finish text outranks the
  // flags: Finish then stays shown and enabled.
  const bool finishShown = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0 || !finishText_.empty();
  next.Show(!finishShown && finishText_.empty());
  next.Enable(flags & PSWIZB_NEXT);
  finish.Show(finishShown);
  finish.Enable((flags & PSWIZB_FINISH) != 0 || !finishText_.empty());
  if (auto* push = qobject_cast<QPushButton*>(finishShown ? finish.Widget() : next.Widget())) push->setDefault(true);
}

void PropertySheet::SetFinishText(const std::u16string& text) {
  // Kept as well as shown, because SetWizButtons reads it: later flags cannot bring Next back.
  finishText_ = text;
  Control finish = frame_.control(kFinishButton);
  finish.SetText(text);
  frame_.control(kBackButton).Show(false);
  frame_.control(kNextButton).Show(false);
  finish.Show(true);
  finish.Enable(true);
}

void PropertySheet::SetTitle(const std::u16string& title) {
  title_ = title;
  if (window_) window_->setWindowTitle(ToQt(title));
}

void PropertySheet::UpdateHeader() {
  if (!window_) return;
  // A wizard's frame paints only its header band; the pages and buttons
  // repaint themselves as they are shown or change.
  Control divider = frame_.control(kHeaderDivider);
  if (wizard_ && divider.Exists()) {
    window_->update(0, 0, window_->width(), divider.Geometry().top());
    return;
  }
  window_->update();
}

// --- Messages and painting ---

LRESULT PropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  switch (message) {
    case PSM_SETWIZBUTTONS:
      SetWizButtons(static_cast<unsigned>(lParam));
      *handled = true;
      return 0;
    case PSM_PRESSBUTTON:
      *handled = true;
      PressButton(static_cast<int>(wParam));
      return 0;
    case PSM_SETCURSELID:
      *handled = true;
      return SetCurSelId(static_cast<int>(lParam)) ? 1 : 0;
    case PSM_SETFINISHTEXT: {
      *handled = true;
      // The message carries ownership of a heap string; the unique_ptr frees it however the
      // handler leaves.
      std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lParam));
      if (text) SetFinishText(*text);
      return 0;
    }
    default: return 0;
  }
}

void PropertySheet::PaintFrame(QPainter& painter) {
  if (!wizard_ || !window_) return;
  PageBase* page = CurrentPage();
  if (!page || page->HidesHeader()) return;
  const int headerBottom = frame_.control(kHeaderDivider).Geometry().top();
  const QRect header(0, 0, window_->width(), headerBottom);
  QPixmap bitmap = LoadBitmap(7002);
  const QRect bitmapPlace = bitmap.isNull() ? QRect()
                                            : QRect(QPoint(header.right() - kMargin - bitmap.width(),
                                                           (headerBottom - bitmap.height()) / 2),
                                                    bitmap.size());
  // A repaint of the page area alone (the pages are see-through) would
  // clip every stroke of the header away; its texts are not laid out then.
  if (paintRegion_ && !paintRegion_->intersects(header.united(bitmapPlace))) return;
  const QString title = ToQt(LoadText(page->HeaderTitleId()));
  const QString subtitle = ToQt(LoadText(page->HeaderSubtitleId()));
  const QFont font = window_->font();
  // Each page's band is the same picture at every change to it: on the
  // window's own backing image it is drawn once and kept, since laying out
  // and shaping its two texts costs more than the rest of the frame.
  const QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* target = engine ? engine->paintDevice() : nullptr;
  const QImage* image = target && target->devType() == QInternal::Image ? static_cast<QImage*>(target) : nullptr;
  // A kept picture is used only at scale 1 and in the target's own 32-bit format, where its pixels
  // match the window's; on other targets the band is drawn directly.
  if (!image || header.isEmpty() || image->devicePixelRatio() != 1.0 || window_->devicePixelRatio() != 1.0 ||
      (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)) {
    DrawHeader(painter, header, bitmap, bitmapPlace, font, title, subtitle);
    return;
  }
  // Holds what the band's look depends on, so a new width, font, resolution or bitmap misses the
  // old picture. The texts stand last, after a line break, apart from the numbers.
  const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                          .arg(header.width())
                          .arg(header.height())
                          .arg(static_cast<int>(image->format()))
                          .arg(window_->logicalDpiX())
                          .arg(window_->logicalDpiY())
                          .arg(bitmap.cacheKey())
                          .arg(font.key()) +
                      title + QChar(u'\n') + subtitle;
  // The user interface thread's only; a few widths' worth is kept.
  static std::map<QString, QImage> pictures;
  static qsizetype keptBytes = 0;
  auto kept = pictures.find(key);
  if (kept == pictures.end()) {
    QImage picture(header.size(), image->format());
    // The picture takes the window's resolution so that fonts given in points come out the same
    // size: 96 dpi is 3780 dots per metre.
    picture.setDotsPerMeterX(qRound(window_->logicalDpiX() / 0.0254));
    picture.setDotsPerMeterY(qRound(window_->logicalDpiY() / 0.0254));
    QPainter draw(&picture);
    draw.setLayoutDirection(painter.layoutDirection());
    draw.setRenderHints(painter.renderHints());
    // A band whose text runs out of it is drawn on the window each time
    // (kept as a null picture).
    const bool within = DrawHeader(draw, header, bitmap, bitmapPlace, font, title, subtitle);
    draw.end();
    if (!within) picture = QImage();
    // Over the limit the whole store is emptied rather than its oldest entry. A null picture has 0
    // bytes and adds nothing to the sum.
    if (keptBytes + picture.sizeInBytes() > kHeaderPicturesBytes) {
      pictures.clear();
      keptBytes = 0;
    }
    keptBytes += picture.sizeInBytes();
    kept = pictures.emplace(key, std::move(picture)).first;
  }
  if (kept->second.isNull())
    DrawHeader(painter, header, bitmap, bitmapPlace, font, title, subtitle);
  else
    painter.drawImage(header.topLeft(), kept->second);
}

void PropertySheet::PaintPageBackground(PageBase& page, QPainter& painter) {
  QWidget* pageWindow = page.Window();
  if (!wizard_ || !pageWindow || !page.HidesHeader()) return;
  painter.fillRect(pageWindow->rect(), Qt::white);
  QPixmap watermark = LoadBitmap(7001);
  // Stretched to the page's full height at a fixed width, so its proportions change with the page;
  // without the bitmap the page stays white.
  if (!watermark.isNull())
    painter.drawPixmap(QRect(0, 0, kWatermarkWidth, pageWindow->height()), watermark);
}

}  // namespace winlayer
