#pragma once
// Receivers that can be installed in the levelled debug logger.

#include "foundation/text/QORString.h"

// Receives the text of every accepted line (no level, time or thread), on
// the thread that logged it; several threads may call it at once.
class DebugLineNotify {
 public:
  virtual ~DebugLineNotify() = default;
  virtual void OnLine(const qor::QORString& text) = 0;
};

// Called without arguments after each successful opening of a debug file.
class DebugFileNotify {
 public:
  virtual ~DebugFileNotify() = default;
  virtual void OnFileOpened() = 0;
};
