#pragma once
// Collects the messages of one operation from a CLogger (the RPC service
// reports the error lines of a device update with it): start, run the
// operation, stop, then read the lines. While started it keeps the last
// `limit` + 1 messages whose priority is not above its maximum.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class CLogger;

class CLoggerSnapshotTaker {
 public:
  CLoggerSnapshotTaker(CLogger& logger, int32_t maxPriority, uint32_t limit);
  CLoggerSnapshotTaker(const CLoggerSnapshotTaker&) = delete;
  CLoggerSnapshotTaker& operator=(const CLoggerSnapshotTaker&) = delete;
  virtual ~CLoggerSnapshotTaker();

  // Clears the lines and starts listening.
  void Start();
  void Stop();
  // -1 while started.
  int32_t GetLineCount();
  // Null while started or past the end; valid until the next Start.
  const char* GetLine(uint32_t index);

 private:
  static void OnMessage(void* context, int32_t priority, const char* text);

  std::mutex lock_;
  std::deque<std::string> lines_;
  CLogger& logger_;
  int32_t maxPriority_;
  uint32_t limit_;
  bool started_ = false;
};
