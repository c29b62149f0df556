/*
 * Stores each callback's arguments in public members for tests to inspect, and answers password
 * requests from a queue filled beforehand.
 */
#include "cfp/support/RecordingNotifier.h"

#include <cstdio>

namespace cfp_test {

void RecordingNotifier::Progress(int stage, int value, int extra) {
  progress.push_back({stage, value, extra});
}

const char* RecordingNotifier::GetPassword(int triesLeft) {
  passwordRequests.push_back(triesLeft);
  if (passwords_.empty()) return nullptr;
  // The text moves into a member so that the returned pointer outlives the queue entry; it is good
  // until the next password is handed out.
  lastPassword_ = std::move(passwords_.front());
  passwords_.pop_front();
  return lastPassword_.c_str();
}

void RecordingNotifier::Poll() { ++polls; }

void RecordingNotifier::Log(int level, const char* text) {
  logs.push_back({level, text ? text : ""});
}

void RecordingNotifier::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring the text uses up an argument list, so that pass works on a copy and the real
  // formatting on the original.
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    printed += text;
  }
  va_end(args);
}

std::vector<std::string> RecordingNotifier::Logged(int level) const {
  std::vector<std::string> out;
  for (const auto& line : logs)
    if (level == 0 || line.level == level) out.push_back(line.text);
  return out;
}

// Passwords still queued survive this, as does the last one handed out.
void RecordingNotifier::Clear() {
  progress.clear();
  logs.clear();
  printed.clear();
  passwordRequests.clear();
  polls = 0;
}

}  // namespace cfp_test
