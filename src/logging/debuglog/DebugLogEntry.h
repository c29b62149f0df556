#pragma once
// One queued line of the levelled debug logger, and what a sink receives.

#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/time/LocalTime.h"

struct DebugLogEntry {
  uint32_t messageId = 0;
  uint32_t threadId = 0;
  int32_t level = 0;
  // A line whose call named no user text has none (not an empty one).
  bool hasUserText = false;
  std::u16string userText;
  std::u16string text;  // trailing white space removed
  win::SYSTEMTIME time{};
};

// A line as the logger thread hands it to a sink.
struct DebugLogLine {
  const win::SYSTEMTIME& time;
  uint32_t threadId;
  int32_t level;
  const WCHAR* text;
  uint32_t messageId;
  const WCHAR* userText;  // null when the call named none
};
