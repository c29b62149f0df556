/*
 * Checks which lines ConsoleSink prints and how it formats them, by pointing its output at a
 * temporary file and reading back what was written.
 */
#include "logging/sinks/ConsoleSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logging/debuglog/DebugLogger.h"

namespace {

// Takes the current position as the length, so bytes left beyond it by an earlier, longer write
// are not returned.
std::string Written(FILE* file) {
  std::string text(static_cast<size_t>(ftell(file)), '\0');
  rewind(file);
  text.resize(fread(text.data(), 1, text.size(), file));
  return text;
}

}  // namespace

TEST(ConsoleSink, PrintsLinesWithinItsLevelAndTheInvalidCallReport) {
  DebugLogger logger;
  logger.SetLevels(3, 2, 3, 4);
  FILE* out = tmpfile();
  ASSERT_NE(nullptr, out);
  ConsoleSink sink;
  sink.SetOutput(out);
  sink.SetEnabled(true);
  win::SYSTEMTIME time{2024, 1, 5, 5, 13, 4, 59, 7};
  sink.Write(logger, {time, 0x1A, 4, u"T", 0, nullptr});
  EXPECT_EQ("[40000] (13:04:59.007):{0x001A} T\n", Written(out));

  rewind(out);
  sink.SetEnabled(false);
  sink.Write(logger, {time, 0x1A, 4, u"off", 0, nullptr});
  sink.SetEnabled(true);
  logger.SetLevels(3, 2, 3, 1);
  sink.Write(logger, {time, 0x1A, 2, u"too high", 0, nullptr});
  sink.Write(logger, {time, 0x2B, 5, u"bad call", 0x12345, nullptr});
  // Level 5 is printed although the limit is now 1. The number is the low 16 bits of the id:
  // 0x12345 gives 0x2345, which is 9029, padded to five digits.
  EXPECT_EQ("[09029] (13:04:59.007):{0x002B} bad call\n", Written(out));
  fclose(out);
}

TEST(ConsoleSink, IsOffUntilEnabled) {
  DebugLogger logger;
  FILE* out = tmpfile();
  ASSERT_NE(nullptr, out);
  ConsoleSink sink;
  sink.SetOutput(out);
  win::SYSTEMTIME time{};
  sink.Write(logger, {time, 1, 0, u"x", 0, nullptr});
  EXPECT_EQ("", Written(out));
  fclose(out);
}
