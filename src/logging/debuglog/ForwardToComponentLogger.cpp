#include "logging/debuglog/ForwardToComponentLogger.h"

#include "logging/clogger/CLogger.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"

namespace {

class ComponentLoggerForwarder final : public DebugLineNotify {
 public:
  void OnLine(const qor::QORString& text) override {
    const WCHAR* wide = text.WideText();
    if (wide) LOG_PRINT("Loader", 20, "%S", wide);
  }
};

}  // namespace

void ForwardDebugLogToComponentLogger() {
  // Lives for the rest of the process: the debug logger keeps the pointer.
  static ComponentLoggerForwarder forwarder;
  DebugLogSetLevel(6);
  DebugLogSetLineNotify(&forwarder);
}
