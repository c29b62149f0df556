#pragma once
// Dialog 7021 "Initial Plugin: Verifying Applications": the engine's front
// end while it connects to the device and reads its configuration (connect
// form) or caches the packages of a configuration the caller already has
// (cache form). It is the engine's sink from construction to destruction,
// turns the engine's calls into messages to its window, answers password
// requests with the password dialog, shows a warning while the device is
// locked, and ends with a result code.
//
// The cache form stays invisible until the engine reports its first
// progress of the caching, so a quick run never shows a window. Blocking
// calls of the engine's thread (a message box) wait on pending calls that
// the destructor answers before it takes the dialog out as the sink.

#include <atomic>
#include <memory>

#include "device_config/DeviceConfig.h"
#include "loader/engine/LoaderSink.h"
#include "ui/winlayer/TemplateDialog.h"
#include "ui/winlayer/WindowMessage.h"

class Loader;
class WarningDlg;

class VerCheckDlg : public winlayer::TemplateDialog, public LoaderSink5 {
 public:
  static constexpr UINT kWmProgress = win::WM_USER + 10;
  static constexpr UINT kWmOperationDone = win::WM_USER + 11;
  static constexpr UINT kWmPasswordNeeded = win::WM_USER + 12;
  static constexpr UINT kWmLoaderEvent = 0x8000 + 8;  // WM_APP + 8
  static constexpr int kCancelled = 6;

  // The connect form.
  VerCheckDlg(Loader& engine, bool mandatory, HWND owner = nullptr);
  // The cache form, for a copy of `config`.
  VerCheckDlg(Loader& engine, bool mandatory, const DeviceConfig& config, HWND owner = nullptr);
  ~VerCheckDlg() override;

  // Runs the dialog modally; its result code (0 the check went through).
  int Show();

  bool IsMandatory() const { return mandatory_; }
  bool IsCacheForm() const { return cacheForm_; }
  // The window may be visible (always in the connect form).
  bool IsShown() const { return shown_; }
  bool HasEnded() const { return ended_; }
  int Result() const { return result_; }
  WarningDlg* Warning() const { return warning_.get(); }

  // --- LoaderSink5 (the engine's worker thread) ---
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override;
  void OperationComplete(LoaderOperation operation, int result) override;
  void PasswordRequired(int maximumAttempts, int triesLeft) override;
  bool EnableCancel(bool enable) override;
  int MessageBox(const char* caption, const char* text, unsigned type) override;
  bool QuerySinkInterface(int level, void** answer) override;
  void PasswordRequiredByType(int) override {}
  void DevicePasswordRequiredEx(uint32_t, int, int, int) override {}
  void HandleLoaderEvent(int eventCode) override;

  // --- The dialog (user-interface thread) ---
  void OnInitDialog() override;
  void OnCommand(int controlId, int code) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) override;
  void setVisible(bool visible) override;
  // Esc and the title bar's close button are the Cancel command.
  void reject() override;

 private:
  void End(int result);
  void OnCancel();
  void OnProgress(int operation, const LoaderProgress& record);
  void OnOperationDone(int operation, int result);
  void OnPasswordRequest(int triesLeft, int maximumAttempts);
  void OnLoaderEvent(int code);
  void MakeShown();

  Loader& engine_;
  const bool mandatory_;
  const bool cacheForm_;
  DeviceConfig config_;
  bool shown_;
  std::unique_ptr<WarningDlg> warning_;
  bool ended_ = false;
  int result_ = 0;
  std::atomic<bool> closing_{false};
  winlayer::PendingCalls pendingCalls_;
};
