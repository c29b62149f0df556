#pragma once
// One page of a property sheet: its dialog template, its header settings,
// its window (made at the page's first activation, when its WM_INITDIALOG
// runs; a page never shown never makes one) and the page notifications
// with their result protocol. Tests may call every hook directly.

#include <QtCore/QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogResize.h"
#include "ui/winlayer/WindowMessage.h"

class QPainter;
class QWidget;

namespace winlayer {

class PropertySheet;
class PageWindow;

// Page notifications.
inline constexpr int PSN_SETACTIVE = -200;
inline constexpr int PSN_KILLACTIVE = -201;
inline constexpr int PSN_APPLY = -202;
inline constexpr int PSN_RESET = -203;
inline constexpr int PSN_HELP = -205;
inline constexpr int PSN_WIZBACK = -206;
inline constexpr int PSN_WIZNEXT = -207;
inline constexpr int PSN_WIZFINISH = -208;
inline constexpr int PSN_QUERYCANCEL = -209;
inline constexpr int PSN_GETOBJECT = -210;
inline constexpr int PSN_TRANSLATEACCELERATOR = -212;
inline constexpr int PSN_QUERYINITIALFOCUS = -213;
inline constexpr intptr_t PSNRET_NOERROR = 0;
// The result of a notification nobody handles.
inline constexpr intptr_t kNotHandled = 1;

class PageBase : public ControlHost {
 public:
  explicit PageBase(int dialogId);
  ~PageBase() override;
  PageBase(const PageBase&) = delete;
  PageBase& operator=(const PageBase&) = delete;

  int DialogId() const { return dialogId_; }
  // Header settings (made at construction, read by the sheet).
  void SetHeader(int titleId, int subtitleId);
  void SetHideHeader(bool hide) { hideHeader_ = hide; }
  bool HidesHeader() const { return hideHeader_; }
  int HeaderTitleId() const { return headerTitleId_; }
  int HeaderSubtitleId() const { return headerSubtitleId_; }
  void SetTitle(const std::u16string& title) { title_ = title; }
  const std::u16string& Title() const { return title_; }

  PropertySheet* Sheet() const { return sheet_; }
  // Null until the page's first activation and after the sheet's window
  // went.
  QWidget* Window() const;
  HWND Handle() const;

  // Makes the window on `parent` from the page's template (an empty page
  // when the template is missing) and runs OnInitDialog. False when the
  // window exists.
  bool Create(PropertySheet& sheet, QWidget* parent);
  // WM_DESTROY: OnDestroy, then the window is forgotten (Qt deletes it with
  // its parent).
  void WindowDestroyed();

  // A notification from `sender`, which must be the page or its sheet
  // (else kNotHandled). PSN_SETACTIVE is reported to the sheet first, which
  // places the page.
  intptr_t Notify(int code, HWND sender);

  // --- Hooks and their defaults ---
  virtual intptr_t OnSetActive() { return 0; }
  virtual intptr_t OnKillActive() { return 0; }
  virtual intptr_t OnApply() { return PSNRET_NOERROR; }
  virtual void OnReset() {}
  virtual void OnHelp() {}
  virtual intptr_t OnWizardBack() { return 0; }
  virtual intptr_t OnWizardNext() { return 0; }
  virtual intptr_t OnWizardFinish() { return 0; }
  virtual intptr_t OnQueryCancel() { return 0; }
  virtual intptr_t OnTranslateAccelerator() { return PSNRET_NOERROR; }
  virtual HWND OnQueryInitialFocus() { return nullptr; }

  // WM_INITDIALOG: sets "IsExterior" on a page that hides the header and
  // measures the resize map. Derived pages call it first.
  virtual void OnInitDialog();
  // WM_DESTROY: removes "IsExterior".
  virtual void OnDestroy();
  // The controls that move or stretch with the page (none by default).
  virtual std::vector<ResizeEntry> ResizeMap() const { return {}; }
  // The page's other messages (posted or sent to its window, WM_TIMER).
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
  // Draws the page's background (the sheet's watermark and the like).
  virtual void Paint(QPainter& painter);

  // Posts to the page's own window; false (and the discard run) without
  // one.
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, std::function<void()> discard = nullptr);

  // Re-lays out the controls for the window's client size, then runs
  // AfterLayout.
  void LayOutControls();
  // What a page places itself after the resize map moved its controls.
  virtual void AfterLayout() {}

 private:
  const int dialogId_;
  bool hideHeader_ = false;
  int headerTitleId_ = 0, headerSubtitleId_ = 0;
  std::u16string title_;
  PropertySheet* sheet_ = nullptr;
  QPointer<PageWindow> window_;
  DialogResize resize_;
};

}  // namespace winlayer
