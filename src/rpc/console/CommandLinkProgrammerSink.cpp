/*
 * Draws programmer progress on a single console line and reads a device password key by key. Both
 * progress paths turn step counts into a percentage and go through PrintProgressLine, which
 * redraws the one stored bar; a mutex keeps them and the password prompt from mixing their output
 * or state. The password lives in a buffer owned by the sink, wiped before each new request and on
 * destruction, so a returned pointer must be used before either happens.
 */
#include "rpc/console/CommandLinkProgrammerSink.h"

#include <cstdio>

#include "foundation/text/ResourceInstance.h"
#include "logging/clogger/CLogger.h"
#include "platform/core/Wipe.h"
#include "platform/system/Message.h"
#include "rpc/console/ConsoleManager.h"

namespace {

constexpr UINT kFinalChanceId = 6023;
constexpr UINT kDataDeletedId = 6196;
constexpr UINT kPasswordPromptId = 6328;

constexpr int kCells = 20;
constexpr size_t kNumberAt = 9;  // the bar's 9th cell

constexpr int kEscape = 27;
constexpr int kCtrlC = 3;
constexpr int kCarriageReturn = 13;
constexpr int kLineFeed = 10;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;

std::string ResourceText(UINT id) {
  std::string text;
  LoadResourceString(id, &text);
  return text;
}

std::string Padded(const std::string& text, size_t columns) {
  return text.size() >= columns ? text : text + std::string(columns - text.size(), ' ');
}

}  // namespace

CommandLinkProgrammerSink::CommandLinkProgrammerSink(console_manager& console)
    : console_(console), bar_("[" + std::string(kCells, ' ') + "]") {
  // Room for the longest password is taken before a key is read, because a string that grows
  // copies itself and leaves the old characters in freed memory.
  password_.reserve(kMaximumPassword + 1);
}

CommandLinkProgrammerSink::~CommandLinkProgrammerSink() { platform::WipeString(password_); }

int CommandLinkProgrammerSink::Percent(int current, int total) {
  // The zero test must come before the division. Dividing as doubles also avoids the integer
  // overflow that current * 100 could cause; 3 of 8 gives 37.5, returned as 37, and a negative
  // ratio gives 0.
  if (total == 0) return 0;
  const double percent = static_cast<double>(current) / static_cast<double>(total) * 100.0;
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}

void CommandLinkProgrammerSink::PrintProgressLine(int percent, const std::string& text) {
  // One cell stands for 5 percent, so 37 fills 7 cells and 100 fills all 20. The loop rewrites
  // every cell, which also clears the digits left by the previous call.
  const int cells = percent / 5;
  for (int i = 0; i < kCells; ++i) bar_[1 + i] = i < cells ? '#' : ' ';
  char number[8];
  const int length = std::snprintf(number, sizeof number, " %d ", percent);
  // Replaces as many characters as it inserts, so the bar keeps its width: " 37 " covers indexes 9
  // to 12. Index 0 is the opening bracket.
  bar_.replace(kNumberAt, static_cast<size_t>(length), number, static_cast<size_t>(length));
  // At 0 percent no bar is shown, and the padding to 110 columns blanks out an earlier bar line,
  // which takes 40 + 1 + 22 = 63 columns when its text fits. Longer text is not cut.
  console_.Write((percent != 0 ? Padded(text, 40) + " " + bar_ : Padded(text, 110)) + "\r");
}

bool CommandLinkProgrammerSink::OnProgress(std::unique_ptr<LoaderProgress> progress) {
  if (!progress) return true;
  std::lock_guard<std::mutex> hold(lock_);
  const int percent = Percent(progress->currentStep, progress->totalSteps);
  // The remembered values start as 0 and an empty text, so a first report of exactly that prints
  // nothing.
  if (percent == lastPercent_ && progress->message == lastText_) return true;
  PrintProgressLine(percent, progress->message);
  lastPercent_ = percent;
  lastText_ = progress->message;
  return true;
}

bool CommandLinkProgrammerSink::OnProgressId(int, int, int) { return true; }

bool CommandLinkProgrammerSink::OnProgressText(const char* text, int current, int total) {
  std::lock_guard<std::mutex> hold(lock_);
  PrintProgressLine(Percent(current, total), text ? text : "");
  return true;
}

const char* CommandLinkProgrammerSink::OnPasswordRequired(PasswordRequest request) {
  std::lock_guard<std::mutex> hold(lock_);
  // A maximum given by the request wins. Without one, the first request's remaining attempts serve
  // as the maximum and are kept: 10 left, then 9 left, prompts with 9 and 10.
  if (request.maximumAttempts != 0)
    maximumAttempts_ = request.maximumAttempts;
  else if (maximumAttempts_ == 0)
    maximumAttempts_ = request.attemptsLeft;
  platform::WipeString(password_);
  // Progress lines end in a carriage return, so this newline keeps the last one from being
  // overwritten by the prompt.
  console_.Write("\n");
  if (request.attemptsLeft == 0) {
    console_.Write(ResourceText(kDataDeletedId) + "\n");
    return nullptr;
  }
  if (request.attemptsLeft == 1) console_.Write(ResourceText(kFinalChanceId) + "\n");

  platform::Terminal::RawKeys keys(console_.terminal());
  if (!keys.Ready()) {
    LOG_PRINT("CommandLinkProgrammerSink", 1, "No terminal to read the device password from: none is given");
    return nullptr;
  }
  std::string prompt;
  platform::FormatMessageInserts(ResourceText(kPasswordPromptId).c_str(),
                                 {platform::MessageInsert::Number(request.attemptsLeft),
                                  platform::MessageInsert::Number(maximumAttempts_)},
                                 1024, false, &prompt);
  for (char& c : prompt)
    if (c == '.') c = ':';
  console_.Write(prompt);
  for (;;) {
    const int key = keys.ReadKey();
    // A negative key means that none could be read; it is treated like Escape and Ctrl-C, and the
    // characters typed so far are wiped.
    if (key < 0 || key == kEscape || key == kCtrlC) {
      console_.Write("\n");
      platform::WipeString(password_);
      return nullptr;
    }
    if (key == kCarriageReturn || key == kLineFeed) {
      console_.Write("\n");
      // The pointer refers to the sink's own buffer. Enter with nothing typed counts as no
      // password.
      return password_.empty() ? nullptr : password_.c_str();
    }
    if (key == kBackspace || key == kDelete) {
      if (!password_.empty()) {
        // Overwritten first, since pop_back only promises to shorten the string, not to erase the
        // character.
        password_.back() = '\0';
        password_.pop_back();
        console_.Write("\b");
      }
      continue;
    }
    // Tested after the control keys, so Enter, Escape and backspace still work once the buffer is
    // full.
    if (password_.size() >= kMaximumPassword) continue;
    password_.push_back(static_cast<char>(key));
    console_.Write("*");
  }
}
