#pragma once
// The console a utility mode prints on: opened when made, closed when
// destroyed. Lines that end in a carriage return are overwritten by the
// next one; closing ends such a line so that it stays readable.

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/console/Terminal.h"

class console_manager {
 public:
  static constexpr const char* kTitle = "Qor Loader Console";

  // The controlling terminal, else standard output.
  console_manager();
  // Another terminal (tests).
  explicit console_manager(std::unique_ptr<platform::Terminal> terminal);
  virtual ~console_manager();
  console_manager(const console_manager&) = delete;
  console_manager& operator=(const console_manager&) = delete;

  void Write(std::string_view text);
  platform::Terminal& terminal() { return *terminal_; }

 private:
  std::unique_ptr<platform::Terminal> terminal_;
  std::mutex lock_;
  bool lineOpen_ = false;  // the last text ended in "\r"
};
