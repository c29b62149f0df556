#pragma once
// A dialog service for tests: answers boxes, file dialogs and modal
// dialogs from a script and records each with its owner, caption, text,
// style, icon and the thread it ran on; records beeps and flashes. An
// unscripted box is answered with its default button, an unscripted file
// dialog is cancelled, an unscripted modal dialog answers 2 (Cancel).
// Safe to read from any thread.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/winlayer/DialogService.h"

class ScriptedDialogService : public winlayer::DialogService {
 public:
  struct Shown {
    std::string kind;  // "box", "save", "open", "modal", "beep", "flash"
    HWND owner = nullptr;
    std::u16string caption, text;
    UINT style = 0;
    UINT icon = 0;  // the style's icon bits
    std::thread::id thread;
    winlayer::FileDialogRequest request;
    std::string dialogTitle;  // of a modal dialog
  };
  using ModalAction = std::function<int(QDialog&)>;

  void AnswerBox(int button);
  // A path list (one path for a single choice), or none to cancel.
  void AnswerFile(std::optional<std::vector<std::string>> paths);
  // Runs on the dialog (its controls exist then) and gives its result.
  void AnswerModal(ModalAction action);
  void SetFlashAbsent(bool absent);
  // Runs while a box is "shown", before its answer (a test can destroy
  // windows from there).
  void OnBox(std::function<void()> hook);
  void Reset();

  std::vector<Shown> Records() const;
  std::vector<Shown> RecordsOf(const std::string& kind) const;
  size_t Count(const std::string& kind) const;

  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) override;
  std::optional<std::vector<std::string>> ChooseFiles(const winlayer::FileDialogRequest& request) override;
  void MessageBeep(UINT type) override;
  bool FlashWindow(HWND window) override;
  int RunModal(QDialog& dialog) override;

 private:
  void Record(Shown shown);
  mutable std::mutex lock_;
  std::vector<Shown> records_;
  std::deque<int> boxes_;
  std::deque<std::optional<std::vector<std::string>>> files_;
  std::deque<ModalAction> modals_;
  std::function<void()> onBox_;
  bool flashAbsent_ = false;
};

// The service the UI test main installed.
ScriptedDialogService& TestDialogs();
