#pragma once
// The receiver of the serial programmer library's callbacks: the serial
// programmer implements it and sets itself on the binding. Every operation
// is called on the library's worker thread.

#include <cstdint>

#include "flintmark/FlintmarkAbi.h"

class FlintmarkNotifier {
 public:
  virtual ~FlintmarkNotifier() = default;

  virtual void OnStatus(bool connected) = 0;
  // The password text, or null to give up.
  virtual const char* GetPassword(int triesLeft) = 0;
  virtual void OnProgress(uint32_t messageId, const FlintmarkMessageArgument* arguments, int overallPercent,
                          int itemPercent) = 0;
  virtual void OnLoadDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) = 0;
  virtual void OnOpenDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) = 0;
  virtual void OnConfigurationDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) = 0;
  virtual void OnTouchDone(uint32_t messageId, const FlintmarkMessageArgument* arguments) = 0;
  virtual void OnIdle() {}
};
