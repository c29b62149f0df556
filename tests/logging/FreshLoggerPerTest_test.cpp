// Every test of this program starts with the debug logger and its sinks as
// a new process has them, also when the whole program runs as one process.

#include <gtest/gtest.h>

#include "logging/debuglog/DebugLogConfig.h"
#include "logging/debuglog/DebugLogger.h"

namespace {

class FreshLoggerPerTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    DebugLogger* logger = DebugLogger::Instance();
    if (logger == nullptr) return;
    logger->Stop();
    logger->RestoreDefaults();
    DebugLogConfig::Instance().RestoreDefaults();
  }
};

[[maybe_unused]] const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshLoggerPerTest);
  return true;
}();

}  // namespace
