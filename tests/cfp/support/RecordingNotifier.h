#pragma once
// A Notifier that keeps everything it is told, for tests of the engine and
// the device model. Printed text is kept as one string in order.

#include <cstdarg>
#include <deque>
#include <string>
#include <vector>

#include "cfp/model/Notifier.h"

namespace cfp_test {

class RecordingNotifier : public QOR_CFP::Notifier {
 public:
  struct ProgressCall {
    int stage, value, extra;
    bool operator==(const ProgressCall&) const = default;
  };
  struct LogLine {
    int level;
    std::string text;
  };

  void Progress(int stage, int value, int extra) override;
  const char* GetPassword(int triesLeft) override;
  void Poll() override;
  void Log(int level, const char* text) override;
  void Print(const char* format, ...) override __attribute__((format(printf, 2, 3)));

  // Answers for GetPassword, in order; an empty queue answers null.
  void QueuePassword(std::string password) { passwords_.push_back(std::move(password)); }

  // The texts logged at a level (0: every level), in order.
  std::vector<std::string> Logged(int level = 0) const;
  void Clear();

  std::vector<ProgressCall> progress;
  std::vector<LogLine> logs;
  std::string printed;
  std::vector<int> passwordRequests;
  int polls = 0;

 private:
  std::deque<std::string> passwords_;
  std::string lastPassword_;
};

}  // namespace cfp_test
