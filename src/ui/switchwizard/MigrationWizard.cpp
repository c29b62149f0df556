/*
 * Drives the device-switch wizard as a state machine fed by the engine. The sink methods pass the
 * worker thread's calls to sinkCalls_, which turns them into window messages; WindowProc receives
 * these on the user-interface thread and hands them to the handlers that select the next page.
 * Short timers separate some operation ends from the page change. m_onNewDevice decides which
 * branch an operation's end takes: while it is 0 the old device is read and backed up, and the end
 * of the backup sets it to 1 for the new device.
 */
#include "ui/switchwizard/MigrationWizard.h"

#include <QtWidgets/QDialog>

#include <initializer_list>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "platform/window/MessageBox.h"
#include "ui/switchwizard/pages/PageMigrationAppLoad.h"
#include "ui/switchwizard/pages/PageMigrationBackup.h"
#include "ui/switchwizard/pages/PageMigrationConfirm.h"
#include "ui/switchwizard/pages/PageMigrationDevice.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/switchwizard/pages/PageMigrationPassword.h"
#include "ui/switchwizard/pages/PageMigrationPkgLoad.h"
#include "ui/switchwizard/pages/PageMigrationPortSelect.h"
#include "ui/switchwizard/pages/PageMigrationProgress.h"
#include "ui/switchwizard/pages/PageMigrationProvision.h"
#include "ui/switchwizard/pages/PageMigrationReadConfig.h"
#include "ui/switchwizard/pages/PageMigrationWelcome.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/Images.h"
#include "ui/winlayer/WindowTimers.h"
#include "ui/wizard/WizardPlacement.h"

namespace {

constexpr const char* kPlacementKey = "Software\\Orvanta\\Driftwhale\\Loader";

std::u16string Text(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

}  // namespace

MigrationWizard::MigrationWizard(Loader& engine, const char* captionSuffix, int type, const ConnectParams* sourceDevice,
                                 const ConnectParams* targetDevice, int autoCloseDelay)
    : PropertySheet(true),
      m_headerFont(6324, captionSuffix),
      m_pLoader(&engine),
      m_hasWelcome(type == 0),
      m_autoCloseDelay(autoCloseDelay),
      m_registryKey(kPlacementKey),
      engine_(engine) {
  // The sheet's window has a minimise box and the application's icon.
  SetMinimizeBox(true);
  SetUseAppIcon(true);
  // The pages below receive a pointer to this shared header object, so its link back to the wizard
  // is set before they are constructed.
  m_headerFont.wizard = this;
  welcome_ = std::make_unique<PageMigrationWelcome>(&m_headerFont);
  portSelect_ = std::make_unique<PageMigrationPortSelect>(&m_headerFont);
  password_ = std::make_unique<PageMigrationPassword>(&m_headerFont);
  readConfig_ = std::make_unique<PageMigrationReadConfig>(&m_headerFont);
  packageLoad_ = std::make_unique<PageMigrationPkgLoad>(&m_headerFont);
  backup_ = std::make_unique<PageMigrationBackup>(&m_headerFont);
  progress_ = std::make_unique<PageMigrationProgress>(&m_headerFont);
  device_ = std::make_unique<PageMigrationDevice>(&m_headerFont);
  appLoad_ = std::make_unique<PageMigrationAppLoad>(&m_headerFont);
  provision_ = std::make_unique<PageMigrationProvision>(&m_headerFont);
  confirm_ = std::make_unique<PageMigrationConfirm>(&m_headerFont);
  finalResult_ = std::make_unique<PageMigrationFinalResult>(&m_headerFont);
  // Type 0 adds the welcome page and keeps the member defaults, flow 2 on the old device. Type 1
  // starts directly on the new device. Any other value is treated as a switch without the welcome
  // page.
  if (type == 0) {
    AddPage(*welcome_);
  } else if (type == 1) {
    m_flow = 1;
    m_onNewDevice = 1;
  } else {
    m_flow = 2;
    m_onNewDevice = 0;
  }
  // The parameters are copied, so the caller's records need not outlive the constructor; null
  // leaves the member's default.
  if (sourceDevice) m_sourceDevice = *sourceDevice;
  if (targetDevice) m_targetDevice = *targetDevice;
  // The remaining eleven pages are added for every type. The sheet gets references only; the
  // unique_ptr members own the pages.
  for (winlayer::PageBase* page : std::initializer_list<winlayer::PageBase*>{
           device_.get(), portSelect_.get(), password_.get(), readConfig_.get(), packageLoad_.get(), backup_.get(),
           progress_.get(), appLoad_.get(), provision_.get(), confirm_.get(), finalResult_.get()})
    AddPage(*page);
  // Registered last, once all pages exist, because a sink call may lead to a handler that uses
  // them.
  engine_.SetSink(this);
  engine_.finalResult = 6;
}

MigrationWizard::~MigrationWizard() {
  // The order matters: closing first releases engine calls that wait for this thread, then the
  // sink is withdrawn, and the window goes while the page members are still alive.
  sinkCalls_.Close();
  // The sheet that followed may be the engine's sink by now.
  if (engine_.GetSink() == this) engine_.SetSink(nullptr);
  DestroyWindow();
}

// --- Sink: the engine's worker thread ---

bool MigrationWizard::Progress(LoaderOperation operation, LoaderProgress* progress) {
  // Runs on the worker thread, so it must not touch pages or widgets; the same holds for the sink
  // methods that follow.
  return sinkCalls_.Progress(operation, progress);
}

void MigrationWizard::OperationComplete(LoaderOperation operation, int result) {
  sinkCalls_.OperationComplete(operation, result);
}

void MigrationWizard::PasswordRequired(int maximumAttempts, int triesLeft) {
  sinkCalls_.PasswordRequired(maximumAttempts, triesLeft);
}

bool MigrationWizard::EnableCancel(bool enable) { return sinkCalls_.EnableCancel(enable); }

int MigrationWizard::MessageBox(const char* caption, const char* text, unsigned type) {
  return sinkCalls_.MessageBox(caption, text, type);
}

int MigrationWizard::ChooseFile(win::OPENFILENAMEA* choice) { return sinkCalls_.ChooseFile(choice); }

// No further interface is offered. The caller's pointer is cleared so that it does not keep an old
// value, and a null answer is accepted.
bool MigrationWizard::QuerySinkInterface(int, void** answer) {
  if (answer) *answer = nullptr;
  return false;
}

// --- Sheet messages: the user-interface thread ---

LRESULT MigrationWizard::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  switch (message) {
    case kWmProgress:
      *handled = true;
      sinkCalls_.ForwardProgress(wParam, lParam);
      return 1;
    case kWmOperationDone:
      *handled = true;
      // wParam carries the operation and lParam its result.
      OnOperationDone(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    case kWmPasswordNeeded:
      *handled = true;
      OnPasswordRequest(static_cast<int>(wParam), static_cast<int>(lParam));
      return 1;
    case kWmEnableCancel:
      *handled = true;
      Frame().control(winlayer::kCancelButton).Enable(wParam != 0);
      return 1;
    case winlayer::WM_TIMER:
      *handled = true;
      // Each timer is killed before its action, because window timers repeat and each pause must
      // end only once. This matters most where the action opens a message box, during which
      // further timer messages could arrive. Unknown ids are consumed without effect.
      switch (wParam) {
        case kReadConfigTimer:
          winlayer::Timers().KillTimer(Handle(), kReadConfigTimer);
          OnReadConfigurationDone();
          break;
        case kWriteDoneTimer:
          winlayer::Timers().KillTimer(Handle(), kWriteDoneTimer);
          GoToFinalSuccess(nullptr);
          break;
        case kPasswordPageTimer:
          winlayer::Timers().KillTimer(Handle(), kPasswordPageTimer);
          SetCurSelId(kPasswordPage);
          break;
        case kPackagesDoneTimer:
          winlayer::Timers().KillTimer(Handle(), kPackagesDoneTimer);
          // Zero means that no page is waiting. The value is reset so that a later tick cannot
          // repeat an old choice.
          if (pageAfterPackages_ != 0) SetCurSelId(pageAfterPackages_);
          pageAfterPackages_ = 0;
          break;
        default: break;
      }
      return 0;
    default: return PropertySheet::WindowProc(message, wParam, lParam, handled);
  }
}

// Failures are handled before the operation is looked at. A connect that ends with 5 is not final:
// the port page tries its next entry, the device page is told, and on other pages nothing happens.
// Any other failure, such as connect with 3, goes to the final page with that code.
void MigrationWizard::OnOperationDone(int operation, int result) {
  if (result != 0) {
    if (operation == lop_connect && result == 5) {
      if (CurrentPage() == portSelect_.get())
        portSelect_->TryNextEntry();
      else if (CurrentPage() == device_.get())
        device_->OnConnectFailed();
      return;
    }
    GoToFinalPage(result);
    return;
  }
  switch (operation) {
    case lop_connect: SetCurSelId(kReadConfigPage); return;
    case lop_readcfg: winlayer::Timers().SetTimer(Handle(), kReadConfigTimer, kOperationPause); return;
    // The analyses run now, before the pause; the timer only shows the page they chose. Reading
    // the configuration differs: its follow-up work waits until the timer fires.
    case lop_loadpkgs:
      // The bar is full now; the page changes once the pause is over.
      pageAfterPackages_ = PageAfterPackages();
      packageLoad_->FillBar();
      winlayer::Timers().SetTimer(Handle(), kPackagesDoneTimer, kPackagesDonePause);
      return;
    case lop_backupcfg:
      ValidateBackupData();
      // Set before the page changes, so that the next connect, read and package load take the
      // new-device branches.
      m_onNewDevice = 1;
      SetCurSelId(kDevicePage);
      return;
    case lop_writecfg: winlayer::Timers().SetTimer(Handle(), kWriteDoneTimer, kOperationPause); return;
    default: return;
  }
}

// Reached 250 ms after the configuration was read. For the old device it also decides whether
// applications go into the backup: a JVM level of 0 turns that off.
void MigrationWizard::OnReadConfigurationDone() {
  if (m_onNewDevice == 0) {
    engine_.SetBackupOtaApplicationsChoice(engine_.GetDeviceConfig().GetJVMLevel() != 0);
    SetCurSelId(kPackagesPage);
    return;
  }
  // Family 1 is refused as the new device. The user is told, the connection is dropped, and the
  // port page lets another device be chosen. The 7038 here is a string id, unrelated to the update
  // page's dialog id of the same value.
  if (engine_.GetDeviceFamily() == 1) {
    winlayer::Dialogs().MessageBox(Handle(), Text(7038), Text(6154), win::MB_ICONHAND);
    engine_.DisconnectDevice();
    SetCurSelId(kPortPage);
    return;
  }
  SetCurSelId(kPackagesPage);
}

// Besides choosing a page this runs the analysis for the current device and records whether
// updates are available, so it is meant to be called once per package load.
int MigrationWizard::PageAfterPackages() {
  if (m_onNewDevice == 0) {
    AnalyzeOldConfiguration();
    return kBackupPage;
  }
  if (AnalyzeNewConfiguration()) {
    m_systemUpdatesAvailable = true;
    return kUpdatePage;
  }
  m_systemUpdatesAvailable = false;
  // The tests run from left to right, so the mail session is tried only when provisioning is
  // offered and the mail profile is not the default one. A session that initialises leads to the
  // confirmation page, one that does not to the provisioning page.
  if (ProvisioningOffered() && !engine_.IsMailDefaultProfile() &&
      !engine_.initializeDefaultPostwickSession())
    return kProvisionPage;
  return kConfirmPage;
}

// With no tries left the wizard ends with result 15. If the password page is already open it is
// refreshed in place. From the device page the change waits 1000 ms; from other pages it is
// immediate.
void MigrationWizard::OnPasswordRequest(int triesLeft, int) {
  if (triesLeft == 0) {
    GoToFinalPage(15);
    return;
  }
  if (CurrentPage() == password_.get()) {
    password_->Refresh();
    return;
  }
  if (CurrentPage() == device_.get()) {
    winlayer::Timers().SetTimer(Handle(), kPasswordPageTimer, kPasswordPagePause);
    return;
  }
  SetCurSelId(kPasswordPage);
}

// --- The final page ---

void MigrationWizard::GoToFinalPage(int result) {
  // The log is kept because this run failed. The result is handed to the final page before that
  // page is selected, so it is in place when the page appears.
  GlobalLogger().RetainLogFile();
  finalResult_->SetResult(result, engine_.GetErrorText().c_str(), engine_.GetWarningsText().c_str(), nullptr);
  SetCurSelId(kFinalPage);
  FlashTaskbarButton();
}

// For failures that come with their own text: the result is fixed at 2 and the engine's error and
// warning texts are not read.
void MigrationWizard::GoToFinalPageWithText(const char* text) {
  GlobalLogger().RetainLogFile();
  finalResult_->SetResult(2, text, nullptr, nullptr);
  SetCurSelId(kFinalPage);
  FlashTaskbarButton();
}

void MigrationWizard::GoToFinalSuccess(const char* extraText) {
  const std::string& warnings = engine_.GetWarningsText();
  finalResult_->SetResult(0, nullptr, warnings.c_str(), extraText);
  SetCurSelId(kFinalPage);
  FlashTaskbarButton();
  // A successful run keeps its log only when there were warnings.
  if (!warnings.empty()) GlobalLogger().RetainLogFile();
}

void MigrationWizard::FlashTaskbarButton() {
  // Where the desktop has no flash nothing happens.
  if (HWND window = Handle()) winlayer::Dialogs().FlashWindow(window);
}

void MigrationWizard::EnableSystemClose(bool allow, bool) { SetSystemCloseEnabled(allow); }

// The timer belongs to the page's window, not the sheet's, hence the handle passed in. It is
// killed first so that Finish is pressed once, and the press is posted so that this handler
// returns before the sheet acts on it.
void MigrationWizard::OnAutoCloseTimer(HWND page, uintptr_t id) {
  winlayer::Timers().KillTimer(page, id);
  LOG_PRINT("Finish", 20, "Closing wizard automatically on timeout");
  winlayer::PostWindowMessage(Handle(), winlayer::PSM_PRESSBUTTON, winlayer::PSBTN_FINISH, 0);
}

// --- First activation, size limits and placement ---

void MigrationWizard::OnFirstActivation() {
  // Only a sheet without a parent gets the application icon set here.
  if (!Parent() && Window()) Window()->setWindowIcon(winlayer::ApplicationIcon());
  InitResizing();
}

std::optional<QSize> MigrationWizard::MaximumTrackSize() { return WizardMaximumTrack(); }

bool MigrationWizard::RestoreWindowPlacement(int* x, int* y, int* width, int* height) {
  return RestoreWizardPlacement(m_registryKey, Window(), x, y, width, height);
}

void MigrationWizard::OnWindowDestroy() { SaveWizardPlacement(m_registryKey, Window()); }

bool MigrationWizard::ProvisioningOffered() { return engine_.ShouldOfferProvisioning(); }

// The out parameter hands over a raw pointer, which is wrapped at once so that the caller owns the
// result. A failed call gives null, which callers must expect.
std::unique_ptr<DevicePackageConfiguration> MigrationWizard::MakeRestorePackageConfiguration(
    uint32_t hardwareId, uint32_t flashSizeKB, const std::string& text) {
  DevicePackageConfiguration* made = nullptr;
  if (!getDevicePackageConfiguration(hardwareId, flashSizeKB, text, &made)) return nullptr;
  return std::unique_ptr<DevicePackageConfiguration>(made);
}
