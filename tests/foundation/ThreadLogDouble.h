#pragma once
// Records what the thread base reports to the debug logger.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct RecordedLogCall {
  int32_t level;
  std::string format;
  uint32_t id;
  uint64_t handle;
  int64_t timeout;
};

struct ThreadLogRecord {
  std::mutex lock;
  std::vector<RecordedLogCall> calls;
  std::vector<std::string> registered;
  int unregistered = 0;
};

ThreadLogRecord& ThreadLog();
