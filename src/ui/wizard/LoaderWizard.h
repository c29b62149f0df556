#pragma once
// The loader wizard: a resizable Wizard97 sheet that is the engine's one
// sink while it exists. Every sink call of the engine's worker thread
// becomes a window message for the user-interface thread; the sheet picks
// the page that follows an operation's end, routes password requests,
// shows the final page, and remembers its placement between runs.
//
// Blocking calls of the worker (EnableCancel's send, a message box, the
// file dialog) wait on pending calls that the sheet answers at once when
// it goes: not delivered, IDCANCEL, or 0. Its destructor marks it closing
// and answers them, clears the engine's sink (which waits for the sink
// calls in flight), and only then destroys the pages.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "loader/engine/LoaderSink.h"
#include "loader/entry/LoaderFrontEnds.h"
#include "programmers/LoadProblem.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/wizard/WizardHeaderFont.h"
#include "ui/wizard/WizardSinkCalls.h"

class Loader;
class PageWelcome;
class PagePortSelect;
class PagePassword;
class PageReadConfig;
class PageBackLevel;
class PageAppSelect;
class PageBackup;
class PageFSShrink;
class PageBasicFinish;
class PagePartition;
class PageErase;
class PageLoadProgress;
class PageFinalResult;
class PageProvision;
class PageForceLoadProgress;

class LoaderWizard : public winlayer::PropertySheet, public LoaderSink {
 public:
  // Messages of the sheet window.
  static constexpr UINT kWmProgress = WizardSinkCalls::kWmProgress;
  static constexpr UINT kWmOperationDone = WizardSinkCalls::kWmOperationDone;
  static constexpr UINT kWmPasswordNeeded = WizardSinkCalls::kWmPasswordNeeded;
  static constexpr UINT kWmEnableCancel = WizardSinkCalls::kWmEnableCancel;
  // The sheet's own timers: the 250 ms pauses after operations 2 and 6.
  static constexpr uintptr_t kReadConfigTimer = 1;
  static constexpr uintptr_t kWriteDoneTimer = 2;
  static constexpr unsigned kOperationPause = 250;

  // `options.caption` is the caption suffix; `options.modalForm`,
  // `forcedLoadForm`, `afterDeviceSwitch`, `noActivationWarning`,
  // `autoCloseDelay` and `noCancel` as the program entry passes them.
  LoaderWizard(Loader& engine, const WizardOptions& options);
  ~LoaderWizard() override;

  // --- For the pages ---
  Loader& Engine() const { return engine_; }
  bool IsForced() const { return forced_; }
  bool IsModalForm() const { return modalForm_; }
  bool IsAfterSwitch() const { return afterSwitch_; }
  bool NoActivationWarning() const { return noActivationWarning_; }
  int AutoCloseDelay() const { return autoCloseDelay_; }
  bool NoCancel() const { return noCancel_; }
  bool advancedChosen = false;
  // The application sectors the selection needs, as the application page
  // found them when it built the new configuration.
  int requiredAppSectors = 0;
  DeviceConfig& NewConfiguration() { return newConfiguration_; }
  std::vector<LoadProblem>& LoadProblems() { return loadProblems_; }
  const WizardHeaderFont& HeaderFont() const { return headerFont_; }

  void GoToFinalPage(int result);
  void GoToFinalSuccess();
  void EnableSystemClose(bool enable, bool force);
  void FlashTaskbarButton();
  // The package database prepared against the configuration just read,
  // with the system-downgrade test; always true.
  virtual bool CheckBackLevel(bool* downgrade, bool* suppressed);

  PageWelcome& Welcome() const { return *welcome_; }
  PagePortSelect& PortSelect() const { return *portSelect_; }
  PagePassword& Password() const { return *password_; }
  PageReadConfig& ReadConfig() const { return *readConfig_; }
  PageFinalResult& FinalResult() const { return *finalResult_; }
  PageLoadProgress& LoadProgress() const { return *loadProgress_; }
  PageForceLoadProgress& ForceLoadProgress() const { return *forceLoadProgress_; }
  // Times CheckBackLevel ran (its routing is checked before its body).
  int BackLevelChecks() const { return backLevelChecks_; }
  // Calls of the engine's thread that wait for this thread now.
  size_t WaitingCalls() const { return sinkCalls_.Waiting(); }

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
  bool OnCommand(int id) override;
  void OnClose() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;

  // The window's size limits on the current desktop.
  QSize MaximumTrack() const;
  void SaveWindowPlacement();

 private:
  void OnInteractiveOperationDone(int operation, int result);
  void OnForcedOperationDone(int operation, int result);
  void OnPasswordRequest(int triesLeft, int maximumAttempts);
  void OnReadConfigurationDone();

  WizardHeaderFont headerFont_;
  Loader& engine_;
  const bool modalForm_;
  const bool forced_;
  const bool afterSwitch_;
  const bool noActivationWarning_;
  const int autoCloseDelay_;
  const bool noCancel_;
  DeviceConfig newConfiguration_;
  std::vector<LoadProblem> loadProblems_;
  std::unique_ptr<PageWelcome> welcome_;
  std::unique_ptr<PagePortSelect> portSelect_;
  std::unique_ptr<PagePassword> password_;
  std::unique_ptr<PageReadConfig> readConfig_;
  std::unique_ptr<PageBackLevel> backLevel_;
  std::unique_ptr<PageAppSelect> appSelect_;
  std::unique_ptr<PageBackup> backup_;
  std::unique_ptr<PageFSShrink> fsShrink_;
  std::unique_ptr<PageBasicFinish> basicFinish_;
  std::unique_ptr<PagePartition> partition_;
  std::unique_ptr<PageErase> erase_;
  std::unique_ptr<PageLoadProgress> loadProgress_;
  std::unique_ptr<PageFinalResult> finalResult_;
  std::unique_ptr<PageProvision> provision_;
  std::unique_ptr<PageForceLoadProgress> forceLoadProgress_;
  WizardSinkCalls sinkCalls_{*this};
  int backLevelChecks_ = 0;
};
