/*
 * Gives a sheet's page its window and turns the sheet's numeric notifications into calls of the
 * page's hooks. Create makes and fills the window, Notify then drives the page through activations
 * and button presses, and WindowDestroyed undoes the set-up. The page object can outlive its
 * window: window_ is a QPointer that turns null when Qt deletes the widget. PageWindow only passes
 * messages, size changes and painting back to the page.
 */
#include "ui/winlayer/PageBase.h"

#include <QtCore/QVariant>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "ui/winlayer/PageWindow.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/WindowHandles.h"

namespace winlayer {

PageBase::PageBase(int dialogId) : dialogId_(dialogId) {}

PageBase::~PageBase() {
  // Still set only when WindowDestroyed has not cleared it and Qt has not deleted the widget.
  // OnDestroy is not called, since the derived part of the page is gone by now.
  if (window_) {
    UnregisterWindow(window_.data());
    delete window_.data();
  }
}

void PageBase::SetHeader(int titleId, int subtitleId) {
  headerTitleId_ = titleId;
  headerSubtitleId_ = subtitleId;
}

QWidget* PageBase::Window() const { return window_.data(); }

HWND PageBase::Handle() const { return window_ ? HandleOf(window_.data()) : nullptr; }

bool PageBase::Create(PropertySheet& sheet, QWidget* parent) {
  if (window_) return false;
  sheet_ = &sheet;
  auto* window = new PageWindow(*this, parent);
  window->hide();
  window_ = window;
  RegisterWindow(window);
  QSize client(100, 100);
  if (const DialogTemplate* dialog = FindDialogTemplate(dialogId_)) client = BuildControls(*dialog, window);
  window->resize(client);
  // Comes last: it measures the resize map from the window's size, and derived pages find their
  // controls in place.
  OnInitDialog();
  return true;
}

void PageBase::WindowDestroyed() {
  if (!window_) return;
  // The hook runs while the window and its controls still exist; both are let go only after it.
  OnDestroy();
  UnregisterWindow(window_.data());
  window_ = nullptr;
  ClearControls();
}

void PageBase::OnInitDialog() {
  if (hideHeader_) window_->setProperty("IsExterior", 1);
  resize_.Init(*this, ResizeMap(), window_->size());
}

void PageBase::OnDestroy() {
  if (window_) window_->setProperty("IsExterior", QVariant());
}

void PageBase::LayOutControls() {
  if (!window_) return;
  resize_.Apply(*this, window_->size());
  AfterLayout();
}

intptr_t PageBase::Notify(int code, HWND sender) {
  HWND self = Handle();
  HWND sheet = sheet_ ? sheet_->Handle() : nullptr;
  // A page without a window has a null handle, so a null sender is refused before the comparison
  // could match it.
  if (!sender || (sender != self && sender != sheet)) return kNotHandled;
  switch (code) {
    case PSN_SETACTIVE:
      if (sheet_) sheet_->OnPageActivation(*this);
      return OnSetActive();
    case PSN_KILLACTIVE: return OnKillActive();
    case PSN_APPLY: return OnApply();
    case PSN_RESET: OnReset(); return 0;
    case PSN_HELP: OnHelp(); return 0;
    case PSN_WIZBACK: return OnWizardBack();
    case PSN_WIZNEXT: return OnWizardNext();
    case PSN_WIZFINISH: return OnWizardFinish();
    case PSN_QUERYCANCEL: return OnQueryCancel();
    case PSN_TRANSLATEACCELERATOR: return OnTranslateAccelerator();
    case PSN_QUERYINITIALFOCUS: return reinterpret_cast<intptr_t>(OnQueryInitialFocus());
    default: return kNotHandled;  // PSN_GETOBJECT and unknown codes
  }
}

LRESULT PageBase::WindowProc(UINT, WPARAM, LPARAM, bool*) { return 0; }

void PageBase::Paint(QPainter& painter) {
  if (sheet_) sheet_->PaintPageBackground(*this, painter);
}

bool PageBase::PostMessage(UINT message, WPARAM wParam, LPARAM lParam, std::function<void()> discard) {
  HWND self = Handle();
  if (!self) {
    // The message will never be delivered, so whatever it carries is given up here.
    if (discard) discard();
    return false;
  }
  return PostWindowMessage(self, message, wParam, lParam, std::move(discard));
}

PageWindow::PageWindow(PageBase& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAutoFillBackground(false);
}

PageWindow::~PageWindow() { UnregisterWindow(this); }

LRESULT PageWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  return page_.WindowProc(message, wParam, lParam, handled);
}

bool PageWindow::event(QEvent* event) {
  if (HandleWindowMessageEvent(*this, event)) return true;
  return QWidget::event(event);
}

void PageWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  page_.LayOutControls();
}

void PageWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  page_.Paint(painter);
}

}  // namespace winlayer
