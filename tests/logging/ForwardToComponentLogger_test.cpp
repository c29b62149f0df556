// The debug logger's lines reach the component logger.

#include <gtest/gtest.h>

#include <string>

#include "device_config/LogCapture.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogger.h"
#include "logging/debuglog/ForwardToComponentLogger.h"

namespace {

// Levels 1, 4 and 6 arrive and level 7 does not. The level is not carried over as a priority: the
// error of level 1 and the trace of level 6 both get 20.
TEST(ForwardToComponentLoggerTest, DebugLinesUpToEntryTracesGoToTheComponentLogAsTraces) {
  LogCapture log;
  ForwardDebugLogToComponentLogger();
  DebugLog(1, "device error %d", 17);
  DebugLog(6, "[Class::method] enter");
  DebugLog(7, "data trace %s", "not forwarded");
  DebugLogW(4, u"wide %s", u"\u00e9t\u00e9");

  bool error = false, trace = false, wide = false;
  for (const LogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.text.find("not forwarded"), std::string::npos);
    if (line.text.find("device error 17") != std::string::npos) error = line.priority == 20;
    if (line.text.find("[Class::method] enter") != std::string::npos) trace = line.priority == 20;
    // Looks for the ASCII start only, so the conversion of the accented letters is not checked.
    if (line.text.find("wide ") != std::string::npos) wide = true;
  }
  EXPECT_TRUE(error);
  EXPECT_TRUE(trace);
  EXPECT_TRUE(wide);
  EXPECT_TRUE(log.FileHas("Loader", "device error 17"));
  // The logger instance outlives this test, so its line notification must not stay set.
  DebugLogger::Instance()->SetLineNotify(nullptr);
}

}  // namespace
