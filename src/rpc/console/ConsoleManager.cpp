/*
 * Passes text to the terminal under a lock and remembers whether the last line was left open, so
 * that the destructor can finish it.
 */
#include "rpc/console/ConsoleManager.h"

console_manager::console_manager() : console_manager(std::make_unique<platform::Terminal>()) {}

console_manager::console_manager(std::unique_ptr<platform::Terminal> terminal) : terminal_(std::move(terminal)) {
  terminal_->SetTitle(kTitle);
}

console_manager::~console_manager() {
  if (lineOpen_) terminal_->Write("\n");
}

void console_manager::Write(std::string_view text) {
  // Empty text has no last character to inspect, and it leaves the open-line state as it was.
  if (text.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  terminal_->Write(text);
  lineOpen_ = text.back() == '\r';
}
