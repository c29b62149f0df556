#pragma once
// The device-switch wizard: a resizable Wizard97 sheet of twelve pages
// that moves a user from the device in use (the old device) to a new one,
// or only sets up a new device. It is the engine's one sink while it
// exists; it starts one operation at a time from a page and picks the page
// that follows when the engine reports the operation's end.
//
// As the loader wizard's (WizardSinkCalls), every sink call of the
// engine's worker thread becomes a window message; calls that wait for
// this thread (EnableCancel, a message box, the file dialog) are answered
// at once when the sheet goes. The pauses after an operation's end are window timers, never a
// sleep of the user-interface thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "loader/engine/LoaderSink.h"
#include "programmers/ConnectParams.h"
#include "programmers/LoadProblem.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/WizardHeaderFont.h"
#include "ui/wizard/WizardSinkCalls.h"

class DevicePackageConfiguration;
class Loader;
class PageMigrationWelcome;
class PageMigrationPortSelect;
class PageMigrationPassword;
class PageMigrationReadConfig;
class PageMigrationPkgLoad;
class PageMigrationBackup;
class PageMigrationProgress;
class PageMigrationDevice;
class PageMigrationAppLoad;
class PageMigrationProvision;
class PageMigrationConfirm;
class PageMigrationFinalResult;

class MigrationWizard : public winlayer::PropertySheet, public LoaderSink {
 public:
  // Messages of the sheet window.
  static constexpr UINT kWmProgress = WizardSinkCalls::kWmProgress;
  static constexpr UINT kWmOperationDone = WizardSinkCalls::kWmOperationDone;
  static constexpr UINT kWmPasswordNeeded = WizardSinkCalls::kWmPasswordNeeded;
  static constexpr UINT kWmEnableCancel = WizardSinkCalls::kWmEnableCancel;
  // The sheet's pauses: after operations 2 and 6, before the password
  // page, and before the package page is left.
  static constexpr uintptr_t kReadConfigTimer = 1;
  static constexpr uintptr_t kWriteDoneTimer = 2;
  static constexpr uintptr_t kPasswordPageTimer = 3;
  static constexpr uintptr_t kPackagesDoneTimer = 4;
  static constexpr unsigned kOperationPause = 250;
  static constexpr unsigned kPasswordPagePause = 1000;
  static constexpr unsigned kPackagesDonePause = 500;
  // The final page's automatic close.
  static constexpr uintptr_t kAutoCloseTimer = 4512;

  // Dialog ids of the pages.
  static constexpr int kWelcomePage = 7040;
  static constexpr int kDevicePage = 7032;
  static constexpr int kPortPage = 7036;
  static constexpr int kPasswordPage = 7037;
  static constexpr int kReadConfigPage = 7035;
  static constexpr int kPackagesPage = 7039;
  static constexpr int kBackupPage = 7030;
  static constexpr int kTransferPage = 7031;
  static constexpr int kUpdatePage = 7038;
  static constexpr int kProvisionPage = 7041;
  static constexpr int kConfirmPage = 7033;
  static constexpr int kFinalPage = 7034;

  // `captionSuffix` may be null; `type` 0 (with the welcome page), 1 (set
  // up a new device) or 2 (switch); the device records are copied when
  // given.
  MigrationWizard(Loader& engine, const char* captionSuffix, int type, const ConnectParams* sourceDevice,
                  const ConnectParams* targetDevice, int autoCloseDelay);
  ~MigrationWizard() override;

  // --- What the pages share ---
  WizardHeaderFont m_headerFont;
  Loader* m_pLoader;
  // 2 switch from the old device to a new one, 1 set up a new device.
  int m_flow = 2;
  bool m_hasWelcome = false;
  // 0 while the old device is handled, 1 from the new device on.
  int m_onNewDevice = 0;
  uint32_t m_oldDevicePin = 0;
  ConnectParams m_sourceDevice;
  ConnectParams m_targetDevice;
  DeviceConfig m_newConfig;
  std::vector<LoadProblem> m_loadProblems;
  bool m_systemUpdatesAvailable = false;
  bool m_loadUpdatesChosen = false;
  int m_autoCloseDelay = -1;
  std::vector<std::string> m_transferredApps;
  // Where the placement is kept (HKEY_CURRENT_USER); empty keeps none.
  std::string m_registryKey;

  Loader& Engine() const { return *m_pLoader; }

  PageMigrationWelcome& Welcome() const { return *welcome_; }
  PageMigrationPortSelect& PortSelect() const { return *portSelect_; }
  PageMigrationPassword& Password() const { return *password_; }
  PageMigrationReadConfig& ReadConfig() const { return *readConfig_; }
  PageMigrationPkgLoad& PackageLoad() const { return *packageLoad_; }
  PageMigrationBackup& Backup() const { return *backup_; }
  PageMigrationProgress& Progress() const { return *progress_; }
  PageMigrationDevice& Device() const { return *device_; }
  PageMigrationAppLoad& AppLoad() const { return *appLoad_; }
  PageMigrationProvision& Provision() const { return *provision_; }
  PageMigrationConfirm& Confirm() const { return *confirm_; }
  PageMigrationFinalResult& FinalResult() const { return *finalResult_; }
  // Calls of the engine's thread that wait for this thread now.
  size_t WaitingCalls() const { return sinkCalls_.Waiting(); }

  // --- The final page ---
  void GoToFinalPage(int result);
  void GoToFinalPageWithText(const char* text);
  void GoToFinalSuccess(const char* extraText);
  void FlashTaskbarButton();
  // Greys or enables the window's Close item (the second flag changes
  // nothing).
  void EnableSystemClose(bool allow, bool force);
  // The final page's timer: presses Finish on the sheet.
  void OnAutoCloseTimer(HWND page, uintptr_t id);

  // --- The analyses of the two configurations ---
  // After the old device's packages were loaded; always true.
  bool AnalyzeOldConfiguration();
  // After the old device's backup: the applications to transfer; always
  // true.
  bool ValidateBackupData();
  // After the new device's packages were loaded: true when newer system
  // software should be offered.
  bool AnalyzeNewConfiguration();
  // The plan once more with the old device's descriptor added; true when
  // the planned configuration is acceptable.
  bool ValidateRestoreData();
  // Mail-server provisioning is offered for the connected device.
  virtual bool ProvisioningOffered();

  // --- LoaderSink (the engine's worker thread) ---
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override;
  void OperationComplete(LoaderOperation operation, int result) override;
  void PasswordRequired(int maximumAttempts, int triesLeft) override;
  bool EnableCancel(bool enable) override;
  int MessageBox(const char* caption, const char* text, unsigned type) override;
  int ChooseFile(win::OPENFILENAMEA* choice) override;
  bool QuerySinkInterface(int level, void** answer) override;

  // --- Sheet ---
  void OnFirstActivation() override;
  bool RestoreWindowPlacement(int* x, int* y, int* width, int* height) override;
  void OnWindowDestroy() override;
  std::optional<QSize> MaximumTrackSize() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

 protected:
  // The basic device package configuration of the restore for the device
  // (the document text given); null when none can be made.
  virtual std::unique_ptr<DevicePackageConfiguration> MakeRestorePackageConfiguration(uint32_t hardwareId,
                                                                                      uint32_t flashSizeKB,
                                                                                      const std::string& text);

 private:
  void OnOperationDone(int operation, int result);
  void OnPasswordRequest(int triesLeft, int maximumAttempts);
  void OnReadConfigurationDone();
  // The page that follows operation 4's end, with the analyses run.
  int PageAfterPackages();
  // The preparation and the planning of the analyses; the planning answers
  // the validation's result (0 without problems).
  void PreparePackages();
  int PlanNewConfiguration();

  Loader& engine_;
  std::unique_ptr<PageMigrationWelcome> welcome_;
  std::unique_ptr<PageMigrationPortSelect> portSelect_;
  std::unique_ptr<PageMigrationPassword> password_;
  std::unique_ptr<PageMigrationReadConfig> readConfig_;
  std::unique_ptr<PageMigrationPkgLoad> packageLoad_;
  std::unique_ptr<PageMigrationBackup> backup_;
  std::unique_ptr<PageMigrationProgress> progress_;
  std::unique_ptr<PageMigrationDevice> device_;
  std::unique_ptr<PageMigrationAppLoad> appLoad_;
  std::unique_ptr<PageMigrationProvision> provision_;
  std::unique_ptr<PageMigrationConfirm> confirm_;
  std::unique_ptr<PageMigrationFinalResult> finalResult_;
  // The page operation 4's end chose, shown when its pause is over.
  int pageAfterPackages_ = 0;
  WizardSinkCalls sinkCalls_{*this};
};
