#pragma once
// The engine's side of a wizard sheet as its sink, shared by both wizards:
// progress, operation ends and password requests are posted to the sheet
// window (WM_USER+10, +11, +12; only while the window exists, a record not
// taken is freed); EnableCancel is sent (WM_USER+14) and waited for; the
// message box and the file dialog run on the user-interface thread, owned
// by the sheet, while the worker waits. When the sheet goes, every call
// still waiting is answered at once (not delivered, IDCANCEL, 0) and no
// later one waits.

#include <atomic>

#include "loader/engine/LoaderSink.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/WindowMessage.h"

class WizardSinkCalls {
 public:
  static constexpr UINT kWmProgress = win::WM_USER + 10;
  static constexpr UINT kWmOperationDone = win::WM_USER + 11;
  static constexpr UINT kWmPasswordNeeded = win::WM_USER + 12;
  static constexpr UINT kWmEnableCancel = win::WM_USER + 14;

  explicit WizardSinkCalls(winlayer::PropertySheet& sheet) : sheet_(sheet) {}

  // --- The engine's worker thread ---
  bool Progress(LoaderOperation operation, LoaderProgress* progress);
  void OperationComplete(LoaderOperation operation, int result);
  void PasswordRequired(int maximumAttempts, int triesLeft);
  // True once delivered.
  bool EnableCancel(bool enable);
  int MessageBox(const char* caption, const char* text, unsigned type);
  int ChooseFile(win::OPENFILENAMEA* choice);

  // --- The user-interface thread ---
  // A progress message of the sheet (kWmProgress) passed on to its current
  // page as WM_USER+13; the record is freed when no page takes it.
  void ForwardProgress(WPARAM wParam, LPARAM lParam);
  // The sheet goes.
  void Close();
  // Calls of the worker that wait for this thread now.
  size_t Waiting() const { return pendingCalls_.Waiting(); }

 private:
  winlayer::PropertySheet& sheet_;
  std::atomic<bool> closing_{false};
  winlayer::PendingCalls pendingCalls_;
};
