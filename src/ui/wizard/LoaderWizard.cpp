/*
 * Runs the loader's wizard: it owns the pages, receives the engine's calls as its sink and moves
 * between pages as operations end. The sink methods hand their calls to sinkCalls_, while
 * WindowProc acts on the sheet's own messages and timers. Finished operations branch by form,
 * forced or interactive; failures lead to the final page, except for one connection result that
 * tries the next port. A successful write reaches the same page after a short timer pause.
 */
#include "ui/wizard/LoaderWizard.h"

#include <QtWidgets/QDialog>

#include <algorithm>
#include <memory>

#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "platform/window/MessageBox.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/Images.h"
#include "ui/winlayer/WindowTimers.h"
#include "ui/wizard/configuration/NewConfiguration.h"
#include "ui/wizard/pages/PageAppSelect.h"
#include "ui/wizard/pages/PageBackLevel.h"
#include "ui/wizard/pages/PageBackup.h"
#include "ui/wizard/pages/PageBasicFinish.h"
#include "ui/wizard/pages/PageErase.h"
#include "ui/wizard/pages/PageFSShrink.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageForceLoadProgress.h"
#include "ui/wizard/pages/PageLoadProgress.h"
#include "ui/wizard/pages/PagePartition.h"
#include "ui/wizard/pages/PagePassword.h"
#include "ui/wizard/pages/PagePortSelect.h"
#include "ui/wizard/pages/PageProvision.h"
#include "ui/wizard/pages/PageReadConfig.h"
#include "ui/wizard/WizardPlacement.h"
#include "ui/wizard/pages/PageWelcome.h"

namespace {

// Shared by restoring and saving; the two must use the same key or a saved placement is never
// found.
constexpr const char* kPlacementKey = "Software\\Orvanta\\Driftwhale\\Loader";

}  // namespace

// The engine must outlive the wizard, whose destructor still calls it.
LoaderWizard::LoaderWizard(Loader& engine, const WizardOptions& options)
    : PropertySheet(true),
      headerFont_(options.afterDeviceSwitch ? 6324 : 6001, options.caption),
      engine_(engine),
      modalForm_(options.modalForm),
      forced_(options.forcedLoadForm),
      afterSwitch_(options.afterDeviceSwitch),
      noActivationWarning_(options.noActivationWarning),
      autoCloseDelay_(options.autoCloseDelay),
      noCancel_(options.noCancel) {
  // Set before the pages are made, since each of them is given this structure.
  headerFont_.wizard = this;
  // All fifteen pages are made in either form, though not all are added below, so the handlers can
  // use portSelect_, password_ or finalResult_ without a null check.
  welcome_ = std::make_unique<PageWelcome>(&headerFont_);
  portSelect_ = std::make_unique<PagePortSelect>(&headerFont_);
  password_ = std::make_unique<PagePassword>(&headerFont_);
  readConfig_ = std::make_unique<PageReadConfig>(&headerFont_);
  backLevel_ = std::make_unique<PageBackLevel>(&headerFont_);
  appSelect_ = std::make_unique<PageAppSelect>(&headerFont_);
  backup_ = std::make_unique<PageBackup>(&headerFont_);
  fsShrink_ = std::make_unique<PageFSShrink>(&headerFont_);
  basicFinish_ = std::make_unique<PageBasicFinish>(&headerFont_);
  partition_ = std::make_unique<PagePartition>(&headerFont_);
  erase_ = std::make_unique<PageErase>(&headerFont_);
  loadProgress_ = std::make_unique<PageLoadProgress>(&headerFont_);
  finalResult_ = std::make_unique<PageFinalResult>(&headerFont_);
  provision_ = std::make_unique<PageProvision>(&headerFont_);
  forceLoadProgress_ = std::make_unique<PageForceLoadProgress>(&headerFont_);
  // Only the modeless sheet has a minimise box and the application's icon.
  SetMinimizeBox(!modalForm_);
  SetUseAppIcon(!modalForm_);
  // The forced form adds four pages; the interactive one adds every page but the forced progress
  // page.
  if (forced_) {
    for (winlayer::PageBase* page : std::initializer_list<winlayer::PageBase*>{
             forceLoadProgress_.get(), finalResult_.get(), password_.get(), provision_.get()})
      AddPage(*page);
  } else {
    for (winlayer::PageBase* page : std::initializer_list<winlayer::PageBase*>{
             welcome_.get(), portSelect_.get(), password_.get(), readConfig_.get(), backLevel_.get(),
             appSelect_.get(), provision_.get(), fsShrink_.get(), backup_.get(), basicFinish_.get(),
             partition_.get(), erase_.get(), loadProgress_.get(), finalResult_.get()})
      AddPage(*page);
  }
  // Comes after the pages are made and added, so a call from the engine finds the sheet complete.
  engine_.SetSink(this);
  engine_.finalResult = 6;
}

// The engine is detached before the window goes, so it can't reach a sink without one. The window
// is destroyed here rather than left to the base class, because virtual calls still reach this
// class and the page members still exist.
LoaderWizard::~LoaderWizard() {
  sinkCalls_.Close();
  engine_.SetSink(nullptr);
  DestroyWindow();
}

// --- Sink: the engine's worker thread ---

bool LoaderWizard::Progress(LoaderOperation operation, LoaderProgress* progress) {
  return sinkCalls_.Progress(operation, progress);
}

void LoaderWizard::OperationComplete(LoaderOperation operation, int result) {
  sinkCalls_.OperationComplete(operation, result);
}

void LoaderWizard::PasswordRequired(int maximumAttempts, int triesLeft) {
  sinkCalls_.PasswordRequired(maximumAttempts, triesLeft);
}

bool LoaderWizard::EnableCancel(bool enable) { return sinkCalls_.EnableCancel(enable); }

int LoaderWizard::MessageBox(const char* caption, const char* text, unsigned type) {
  return sinkCalls_.MessageBox(caption, text, type);
}

int LoaderWizard::ChooseFile(win::OPENFILENAMEA* choice) { return sinkCalls_.ChooseFile(choice); }

// Offers no further interfaces; the answer is nulled so the caller isn't left with a stale
// pointer.
bool LoaderWizard::QuerySinkInterface(int, void** answer) {
  if (answer) *answer = nullptr;
  return false;
}

// --- Sheet messages: the user-interface thread ---

LRESULT LoaderWizard::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  switch (message) {
    case kWmProgress:
      *handled = true;
      sinkCalls_.ForwardProgress(wParam, lParam);
      return 1;
    case kWmOperationDone:
      *handled = true;
      if (forced_)
        OnForcedOperationDone(static_cast<int>(wParam), static_cast<int>(lParam));
      else
        OnInteractiveOperationDone(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    case kWmPasswordNeeded:
      *handled = true;
      OnPasswordRequest(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    case kWmEnableCancel:
      *handled = true;
      // A request to enable Cancel works only in the interactive form without the no-cancel
      // option; a request to disable it always goes through.
      Frame().control(winlayer::kCancelButton).Enable(wParam != 0 && !forced_ && !noCancel_);
      return 1;
    case winlayer::WM_TIMER:
      *handled = true;
      if (wParam == kReadConfigTimer) {
        // Window timers repeat until killed, so each is killed before its step runs. Otherwise the
        // configuration would be processed, or the final page entered, again at every period.
        winlayer::Timers().KillTimer(Handle(), kReadConfigTimer);
        OnReadConfigurationDone();
      } else if (wParam == kWriteDoneTimer) {
        winlayer::Timers().KillTimer(Handle(), kWriteDoneTimer);
        GoToFinalSuccess();
      }
      return 0;
    default: return PropertySheet::WindowProc(message, wParam, lParam, handled);
  }
}

bool LoaderWizard::OnCommand(int id) {
  // The modal form's Cancel, like every other button, is left to the sheet by answering false.
  if (id != winlayer::kCancelButton || modalForm_) return false;
  // The modeless sheet ends without asking its pages.
  DestroyWindow();
  // The modeless sheet has no modal loop to return from, so the program's message loop is told to
  // end.
  win::PostQuitMessage(0);
  return true;
}

void LoaderWizard::OnClose() {
  // Checked here too, so a close request that arrives while Close is greyed has no effect.
  if (!IsSystemCloseEnabled()) return;
  // The final page hides Cancel and enables Close: Close is its Finish, so
  // the result shown is kept.
  if (CurrentDialogId() == 7012) {
    PressButton(winlayer::PSBTN_FINISH);
    return;
  }
  CancelPressed();
}

// Decides the interactive form's next step. A failed connection with result 5 on the port page
// tries the next entry there; the same result on any other page, or any other failure, goes to the
// final page. Successful operations not listed in the switch leave the current page alone.
void LoaderWizard::OnInteractiveOperationDone(int operation, int result) {
  if (result != 0) {
    if (operation == lop_connect && result == 5 && CurrentPage() == portSelect_.get())
      portSelect_->TryNextEntry();
    else
      GoToFinalPage(result);
    return;
  }
  switch (operation) {
    case lop_connect:
      // A wipe needs no configuration from the device, so this branch goes past the page shown
      // after a normal connection.
      if (engine_.IsWipeOnly()) {
        SetCurSelId(7013);
        return;
      }
      // Asked before the switch below, while CurrentPage still tells where the connection was
      // started. The port page's object does the resuming even when the password page is showing.
      if (CurrentPage() == portSelect_.get() || CurrentPage() == password_.get()) portSelect_->ResumeDeviceManager();
      SetCurSelId(7009);
      return;
    // The page doesn't change yet: WindowProc continues with OnReadConfigurationDone when the
    // timer fires.
    case lop_readcfg: winlayer::Timers().SetTimer(Handle(), kReadConfigTimer, kOperationPause); return;
    case lop_writecfg: winlayer::Timers().SetTimer(Handle(), kWriteDoneTimer, kOperationPause); return;
    default: return;
  }
}

// Unlike the interactive form, this one never tries another port, and a connection and a
// configuration read both go straight to the same page without a pause. Only a finished write
// waits for the timer.
void LoaderWizard::OnForcedOperationDone(int operation, int result) {
  if (result != 0) {
    GoToFinalPage(result);
    return;
  }
  switch (operation) {
    case lop_connect:
    case lop_readcfg: SetCurSelId(7013); return;
    case lop_writecfg: winlayer::Timers().SetTimer(Handle(), kWriteDoneTimer, kOperationPause); return;
    default: return;
  }
}

// Runs after the pause that follows a successful read. The downgrade check comes first because it
// picks the next page, then the configuration is saved, if there is a history folder, and dumped
// to the log.
void LoaderWizard::OnReadConfigurationDone() {
  bool downgrade = false, suppressed = false;
  CheckBackLevel(&downgrade, &suppressed);
  const DeviceConfig& read = engine_.GetDeviceConfig();
  // Without a history folder nothing is kept (never in the current folder).
  if (engine_.GetHistoryDirectory().empty())
    LOG_PRINT("LoaderWizard", 10, "No history folder: the device configuration is not kept");
  else
    read.SaveToXML(engine_.GetHistoryDirectory().c_str(), nullptr, nullptr, false);
  read.Dump("Device Configuration:");
  // Only a downgrade that isn't suppressed shows the extra page 7016; a suppressed one goes on to
  // 7010 as if there were none.
  SetCurSelId(downgrade && !suppressed ? 7016 : 7010);
}

// The findings come back through the two pointers; the return value is always true and says
// nothing about a downgrade.
bool LoaderWizard::CheckBackLevel(bool* downgrade, bool* suppressed) {
  ++backLevelChecks_;
  PreparePackageDatabase(engine_);
  CheckSystemDowngrade(engine_, downgrade, suppressed);
  return true;
}

// With no tries left this ends as failure 15. If the password page is already showing it is
// refreshed in place; otherwise it is brought up.
void LoaderWizard::OnPasswordRequest(int triesLeft, int) {
  if (triesLeft == 0) {
    GoToFinalPage(15);
    return;
  }
  if (CurrentPage() == password_.get())
    password_->RefreshPrompt();
  else
    SetCurSelId(7008);
}

// The result and its texts are set before the page is selected, so they are in place when it
// appears. Every failure keeps the log file.
void LoaderWizard::GoToFinalPage(int result) {
  GlobalLogger().RetainLogFile();
  finalResult_->SetResult(result, engine_.GetErrorText().c_str(), engine_.GetWarningsText().c_str());
  SetCurSelId(7012);
  FlashTaskbarButton();
}

void LoaderWizard::GoToFinalSuccess() {
  const std::string& warnings = engine_.GetWarningsText();
  finalResult_->SetResult(0, nullptr, warnings.c_str());
  SetCurSelId(7012);
  FlashTaskbarButton();
  // A success keeps the log file only if there were warnings.
  if (!warnings.empty()) GlobalLogger().RetainLogFile();
}

void LoaderWizard::FlashTaskbarButton() {
  // Asked at each call; where the desktop has no flash nothing happens.
  if (HWND window = Handle()) winlayer::Dialogs().FlashWindow(window);
}

// With both the forced form and the no-cancel option, enabling Close does nothing unless `force`
// is set: (true, false) leaves it greyed, (true, true) enables it. `force` never overrides
// `enable` being false.
void LoaderWizard::EnableSystemClose(bool enable, bool force) {
  const bool greyed = !enable || (forced_ && noCancel_ && !force);
  SetSystemCloseEnabled(!greyed);
}

// --- First activation, size limits and placement ---

void LoaderWizard::OnFirstActivation() {
  // A sheet with a parent window keeps the icon it has.
  if (!Parent() && Window()) Window()->setWindowIcon(winlayer::ApplicationIcon());
  // With the no-cancel option both ways out are shut from the start; later requests meet the same
  // option in EnableSystemClose and in the kWmEnableCancel case.
  if (noCancel_) {
    EnableSystemClose(false, false);
    EnableCancel(false);
  }
  InitResizing();
}

QSize LoaderWizard::MaximumTrack() const { return WizardMaximumTrack(); }

std::optional<QSize> LoaderWizard::MaximumTrackSize() { return MaximumTrack(); }

bool LoaderWizard::RestoreWindowPlacement(int* x, int* y, int* width, int* height) {
  return RestoreWizardPlacement(kPlacementKey, Window(), x, y, width, height);
}

// Saving hangs on the window's destruction rather than on one button, so it doesn't matter which
// of them ended the sheet.
void LoaderWizard::OnWindowDestroy() { SaveWindowPlacement(); }

void LoaderWizard::SaveWindowPlacement() { SaveWizardPlacement(kPlacementKey, Window()); }
