#pragma once
// The programmers' sink of a console utility mode: progress as one line
// that the next one overwrites ("text" alone, or "text" in 40 columns and a
// bar of 20 cells with the percentage over its middle), and the device
// password asked on the console with stars for the keys typed.

#include <memory>
#include <mutex>
#include <string>

#include "programmers/DeviceProgrammerSink.h"

class console_manager;

class CommandLinkProgrammerSink : public DeviceProgrammerSink {
 public:
  // Longest password taken; further keys are ignored (the text is never
  // moved in memory, so no copy is left behind unwiped).
  static constexpr size_t kMaximumPassword = 255;

  explicit CommandLinkProgrammerSink(console_manager& console);
  ~CommandLinkProgrammerSink() override;
  CommandLinkProgrammerSink(const CommandLinkProgrammerSink&) = delete;
  CommandLinkProgrammerSink& operator=(const CommandLinkProgrammerSink&) = delete;

  // Prints when the percentage or the text changed; always goes on.
  bool OnProgress(std::unique_ptr<LoaderProgress> progress) override;
  // Prints nothing.
  bool OnProgressId(int stringId, int current, int total) override;
  // Always prints.
  bool OnProgressText(const char* text, int current, int total) override;
  // The typed text (valid until the next request or the sink's end), or
  // null for none.
  const char* OnPasswordRequired(PasswordRequest request) override;

  // current / total in percent, truncated and kept within 0-100; 0 for a
  // total of 0.
  static int Percent(int current, int total);

 private:
  void PrintProgressLine(int percent, const std::string& text);

  console_manager& console_;
  std::mutex lock_;
  std::string password_;
  int lastPercent_ = 0;
  std::string lastText_;
  int maximumAttempts_ = 0;
  std::string bar_;
};
