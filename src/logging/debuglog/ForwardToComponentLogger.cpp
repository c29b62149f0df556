#include "logging/debuglog/ForwardToComponentLogger.h"

#include <mutex>

#include "logging/clogger/CLogger.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"

namespace {

class ComponentLoggerForwarder final : public DebugLineNotify {
 public:
  void OnLine(const qor::QORString& text) override {
    qor::QORString copy(text);
    const char* narrow = copy.NarrowText();
    if (narrow) LOG_PRINT("Loader", 20, "%s", narrow);
  }
};

}  // namespace

void ForwardDebugLogToComponentLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    DebugLogSetLevel(6);
    static ComponentLoggerForwarder* forwarder = new ComponentLoggerForwarder;  // lives as long as the process
    DebugLogSetLineNotify(forwarder);
  });
}
