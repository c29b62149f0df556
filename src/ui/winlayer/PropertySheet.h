#pragma once
// A property sheet over Qt Widgets, in the platform's two forms: a wizard
// (Wizard97: a header with the current page's title and subtitle and
// bitmap 7002 for interior pages, the watermark 7001 on exterior pages,
// Back/Next/Finish/Cancel) and a tab sheet (OK/Cancel/Apply).
//
// Pages stay in add order, are chosen by dialog id, and each hook's answer
// follows the platform's protocol (0 default, -1 stay, a dialog id). A hook
// that selects a page has that selection applied when it returns; the
// hook's answer then decides: 0 and -1 keep the new selection, a dialog id
// wins; a page is activated once per change. Pages are placed by the
// platform's rule, not by a Qt layout, so their geometry is exact. The
// frame's controls keep their ids: Back 12323, Next 12324, Finish 12325,
// Cancel 2, the dividers 12326 (above the buttons) and 12327 (below the
// header), the size grip 0xE801; the tab form has OK 1, Cancel 2, Apply
// 0x3021 and the tab control 0x3020.

#include <QtCore/QPointer>
#include <QtCore/QSize>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogResize.h"
#include "ui/winlayer/WindowMessage.h"

class QDialog;
class QPainter;
class QRegion;
class QWidget;

namespace winlayer {

class PageBase;
class SheetWindow;

inline constexpr int kBackButton = 12323;
inline constexpr int kNextButton = 12324;
inline constexpr int kFinishButton = 12325;
inline constexpr int kCancelButton = 2;
inline constexpr int kOkButton = 1;
inline constexpr int kApplyButton = 0x3021;
inline constexpr int kTabControl = 0x3020;
inline constexpr int kButtonDivider = 12326;
inline constexpr int kHeaderDivider = 12327;
inline constexpr int kSizeGrip = 0xE801;

inline constexpr unsigned PSWIZB_BACK = 0x1;
inline constexpr unsigned PSWIZB_NEXT = 0x2;
inline constexpr unsigned PSWIZB_FINISH = 0x4;
inline constexpr unsigned PSWIZB_DISABLEDFINISH = 0x8;

inline constexpr int PSBTN_BACK = 0;
inline constexpr int PSBTN_NEXT = 1;
inline constexpr int PSBTN_FINISH = 2;
inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_APPLYNOW = 4;
inline constexpr int PSBTN_CANCEL = 5;

// Sheet messages other windows post or send.
inline constexpr UINT PSM_SETWIZBUTTONS = win::WM_USER + 112;
inline constexpr UINT PSM_PRESSBUTTON = win::WM_USER + 113;
inline constexpr UINT PSM_SETCURSELID = win::WM_USER + 114;
inline constexpr UINT PSM_SETFINISHTEXT = win::WM_USER + 121;  // lParam: a new std::u16string, freed

class PropertySheet : public WindowMessageTarget {
 public:
  explicit PropertySheet(bool wizard);
  ~PropertySheet() override;
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  bool IsWizard() const { return wizard_; }
  // Pages, in add order; the first added is the start page.
  void AddPage(PageBase& page);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  PageBase* Page(int index) const;
  int IndexOfId(int dialogId) const;
  PageBase* CurrentPage() const;
  int CurrentDialogId() const;

  // --- Sheet operations ---
  // PSM_SETCURSELID: activates the page (deferred inside a hook).
  bool SetCurSelId(int dialogId);
  void SetWizButtons(unsigned flags);
  unsigned WizButtons() const { return wizButtons_; }
  void PressButton(int button);
  // Shows and enables Finish with the text, and hides Back and Next.
  void SetFinishText(const std::u16string& text);
  void SetTitle(const std::u16string& title);
  const std::u16string& Title() const { return title_; }

  // Set before the window is made.
  void SetMinimizeBox(bool on) { minimizeBox_ = on; }
  // The tab form without its Apply button.
  void SetNoApplyButton(bool on) { noApply_ = on; }
  void SetUseAppIcon(bool on) { useAppIcon_ = on; }

  // --- The window ---
  // Makes the modeless window, activates the start page and shows it.
  bool Create(HWND parent = nullptr);
  // Makes the window, activates the start page and runs it modally;
  // answers 1 when finished, 0 when cancelled; the window is gone after.
  int DoModal(HWND parent = nullptr);
  // DoModal through the dialog service (a script may read the pages and
  // close the sheet); the service's result.
  int RunModal(HWND parent = nullptr);
  void DestroyWindow();
  bool IsModal() const { return modal_; }
  QDialog* Window() const;
  // Null before the window is made and after it went; any thread.
  HWND Handle() const { return handle_.load(); }
  HWND Parent() const { return parent_; }
  // The frame's controls (buttons, dividers, grip, tab control).
  const ControlHost& Frame() const { return frame_; }
  QSize ClientSize() const;

  // The sheet's Close item (the title bar's close button).
  void SetSystemCloseEnabled(bool enabled) { systemCloseEnabled_ = enabled; }
  bool IsSystemCloseEnabled() const { return systemCloseEnabled_; }

  // --- Framework steps (callable by derived sheets and tests) ---
  // The dialog resizing: size grip, minimum track size, the frame's map
  // measured now; marks resizing ready.
  void InitResizing(bool restorePlacement = true);
  bool IsResizingReady() const { return resizingReady_; }
  void PlacePage(PageBase& page);
  // WM_SIZE: lays out the frame and places the current page.
  void OnSize();
  // The page activation report (a page's PSN_SETACTIVE).
  void OnPageActivation(PageBase& page);
  // Fired by a redirect chain that ran past the page count.
  int RedirectLimitHits() const { return redirectLimitHits_; }

  // --- Hooks for derived sheets ---
  // The first page activation report: InitResizing by default.
  virtual void OnFirstActivation() { InitResizing(); }
  // May change the first position and size; true applies them.
  virtual bool RestoreWindowPlacement(int* /*x*/, int* /*y*/, int* /*width*/, int* /*height*/) { return false; }
  // WM_DESTROY of the sheet window (before the pages' windows go).
  virtual void OnWindowDestroy() {}
  // WM_GETMINMAXINFO: the maximum track size (none: no limit).
  virtual std::optional<QSize> MaximumTrackSize() { return std::nullopt; }
  // WM_COMMAND from the frame's buttons; true when handled (the sheet's
  // own handling is then skipped).
  virtual bool OnCommand(int /*id*/) { return false; }
  // The title bar's close: Cancel unless Close is greyed.
  virtual void OnClose();
  // The sheet window's messages.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;
  // Draws the header (wizard) behind the frame's controls.
  virtual void PaintFrame(QPainter& painter);
  // Draws an exterior page's background (the watermark).
  virtual void PaintPageBackground(PageBase& page, QPainter& painter);

  // The filter of a modeless loop: Qt routes the dialog keys itself, so a
  // message is taken only when the window is gone or has no current page;
  // the quit message is then posted.
  virtual bool PreTranslateMessage(const win::MSG& message);

  // Called when the window went or has no current page any more (the
  // message loop's end condition).
  void SetGoneCallback(std::function<void()> callback) { gone_ = std::move(callback); }
  // Cancel as the Cancel button does it.
  void CancelPressed();

 protected:
  // The platform's Cancel: asks the current page, resets the pages, ends.
  void DefaultCancel();

 private:
  friend class SheetWindow;
  bool MakeWindow(HWND parent);
  void BuildFrame();
  void LayOutFrame(QSize client);
  // One change of page: asks the old page, activates the new (following
  // redirects), commits.
  bool ChangeTo(int index);
  void Commit(int index);
  void Next();
  void Back();
  void Finish();
  // Runs a hook with page selections deferred; the selection made inside.
  intptr_t InHook(const std::function<intptr_t()>& hook, std::optional<int>* selection);
  void EndSheet(int result);
  void UpdateHeader();
  void NotifyGone();

  const bool wizard_;
  std::vector<PageBase*> pages_;
  int current_ = -1;
  unsigned wizButtons_ = 0;
  std::u16string title_;
  std::u16string finishText_;
  bool minimizeBox_ = false;
  bool noApply_ = false;
  bool useAppIcon_ = false;
  bool modal_ = false;
  bool systemCloseEnabled_ = true;
  HWND parent_ = nullptr;
  QPointer<SheetWindow> window_;
  std::atomic<HWND> handle_{nullptr};  // read by other threads
  ControlHost frame_;
  DialogResize resize_;
  bool resizingReady_ = false;
  bool anyActivation_ = false;
  int hookDepth_ = 0;
  std::optional<int> pendingSelection_;
  int redirectLimitHits_ = 0;
  std::function<void()> gone_;
  // The region the window's paint event is drawing, while it runs.
  const QRegion* paintRegion_ = nullptr;
};

}  // namespace winlayer
