/*
 * Stands in for the user in tests: each box, file choice, beep, flash or modal dialog is recorded,
 * and those that need an answer take the next one queued for their kind. Tests queue answers
 * before the code under test asks, then read the records. One mutex guards queues and records, and
 * it is released before hooks or modal actions run.
 */
#include "ui/support/ScriptedDialogService.h"

#include <QtWidgets/QDialog>

#include "platform/window/MessageBox.h"

void ScriptedDialogService::AnswerBox(int button) {
  std::lock_guard<std::mutex> hold(lock_);
  boxes_.push_back(button);
}

void ScriptedDialogService::AnswerFile(std::optional<std::vector<std::string>> paths) {
  std::lock_guard<std::mutex> hold(lock_);
  files_.push_back(std::move(paths));
}

void ScriptedDialogService::AnswerModal(ModalAction action) {
  std::lock_guard<std::mutex> hold(lock_);
  modals_.push_back(std::move(action));
}

void ScriptedDialogService::SetFlashAbsent(bool absent) {
  std::lock_guard<std::mutex> hold(lock_);
  flashAbsent_ = absent;
}

void ScriptedDialogService::OnBox(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  onBox_ = std::move(hook);
}

void ScriptedDialogService::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  records_.clear();
  boxes_.clear();
  files_.clear();
  modals_.clear();
  onBox_ = nullptr;
  flashAbsent_ = false;
}

std::vector<ScriptedDialogService::Shown> ScriptedDialogService::Records() const {
  std::lock_guard<std::mutex> hold(lock_);
  return records_;
}

std::vector<ScriptedDialogService::Shown> ScriptedDialogService::RecordsOf(const std::string& kind) const {
  std::vector<Shown> out;
  for (const Shown& shown : Records())
    if (shown.kind == kind) out.push_back(shown);
  return out;
}

size_t ScriptedDialogService::Count(const std::string& kind) const { return RecordsOf(kind).size(); }

// Stamps the calling thread. It takes the lock itself, and the mutex is not recursive, so callers
// must not hold it.
void ScriptedDialogService::Record(Shown shown) {
  shown.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(lock_);
  records_.push_back(std::move(shown));
}

int ScriptedDialogService::MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                      UINT style) {
  Shown shown;
  shown.kind = "box";
  shown.owner = owner;
  shown.text = text;
  shown.caption = caption;
  shown.style = style;
  // Keeps the icon bits apart from the buttons: style 0x34 gives 0x30.
  shown.icon = style & 0xF0;
  Record(shown);
  std::function<void()> hook;
  int answer = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    hook = onBox_;
    if (!boxes_.empty()) {
      answer = boxes_.front();
      boxes_.pop_front();
    }
  }
  // Runs unlocked, so the hook may call back into this service. This box's answer is already
  // taken, so one queued by the hook serves a later box.
  if (hook) hook();
  // An empty queue and a queued 0 both fall back to the style's default button.
  return answer ? answer : platform::DefaultMessageBoxButton(style);
}

std::optional<std::vector<std::string>> ScriptedDialogService::ChooseFiles(
    const winlayer::FileDialogRequest& request) {
  Shown shown;
  shown.kind = request.save ? "save" : "open";
  shown.owner = request.owner;
  shown.request = request;
  Record(shown);
  std::lock_guard<std::mutex> hold(lock_);
  // With nothing queued the choice counts as cancelled, though the request is already on record.
  if (files_.empty()) return std::nullopt;
  auto answer = files_.front();
  files_.pop_front();
  return answer;
}

void ScriptedDialogService::MessageBeep(UINT type) {
  Shown shown;
  shown.kind = "beep";
  shown.style = type;
  Record(shown);
}

bool ScriptedDialogService::FlashWindow(HWND window) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // An absent flash leaves no record, so a count of "flash" covers successful calls only.
    if (flashAbsent_) return false;
  }
  Shown shown;
  shown.kind = "flash";
  shown.owner = window;
  Record(shown);
  return true;
}

int ScriptedDialogService::RunModal(QDialog& dialog) {
  Shown shown;
  shown.kind = "modal";
  shown.dialogTitle = dialog.windowTitle().toStdString();
  // Recorded before the action runs, so an outer dialog comes before those opened inside it.
  Record(shown);
  ModalAction action;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!modals_.empty()) {
      action = std::move(modals_.front());
      modals_.pop_front();
    }
  }
  // The action was removed from the queue first, so a nested dialog takes the next one. Without an
  // action the dialog's loop never runs and the result is 2.
  return action ? action(dialog) : 2;
}
