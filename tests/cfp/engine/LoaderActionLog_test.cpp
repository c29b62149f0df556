/*
 * Checks three sides of the loader action log: building one entry from time, version, text and
 * suffix, keeping a bounded copy of a log, and dumping that copy to a notifier. The dump takes its
 * time conversion as a function, so the dates expected here do not depend on the machine's time
 * zone.
 */
#include "cfp/engine/LoaderActionLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfp/model/ResultCodes.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;

// UTC stands in for the computer's time zone.
bool Utc(int64_t seconds, std::tm* out) {
  const std::time_t value = static_cast<std::time_t>(seconds);
  return gmtime_r(&value, out) != nullptr;
}

std::vector<std::string> Lines(const cfp_test::RecordingNotifier& notifier) {
  std::vector<std::string> out;
  for (const auto& line : notifier.logs) out.push_back(line.text);
  return out;
}

TEST(LoaderActionLog, EntriesCarryTimeVersionTextAndSuffix) {
  LoaderActionLog log;
  char entry[LoaderActionLog::kEntrySize];
  log.BuildEntry("LI", 0x5F3A1B2C, entry);
  EXPECT_STREQ(entry, "5F3A1B2C:3.9.0.119:LI");
  ASSERT_EQ(log.SetSuffix("Loader"), kOk);
  log.BuildEntry("VAN:load", 0x5F3A1B2C, entry);
  EXPECT_STREQ(entry, "5F3A1B2C:3.9.0.119:VAN:load:Loader");
  ASSERT_EQ(log.SetSuffix(nullptr), kOk);
  log.BuildEntry("E", 1, entry);
  EXPECT_STREQ(entry, "1:3.9.0.119:E");

  // A long suffix is cut: 127 characters and the terminating zero.
  ASSERT_EQ(log.SetSuffix(std::string(100, 'S').c_str()), kOk);
  // Filling with 'x' shows that BuildEntry writes the terminating zero itself.
  std::memset(entry, 'x', sizeof entry);
  log.BuildEntry("FixMisc: successful", 0x5F3A1B2C, entry);
  EXPECT_EQ(std::strlen(entry), 127u);
  // The text before the suffix takes 39 characters, so 127 - 39 = 88 of the 100 remain.
  EXPECT_EQ(std::string(entry), "5F3A1B2C:3.9.0.119:FixMisc: successful:" + std::string(88, 'S'));
}

TEST(LoaderActionLog, CopyIsCutToItsSizeAndAlwaysTerminated) {
  LoaderActionLog log;
  // No zero is left in the buffer, so the one found below must come from SetLength.
  std::memset(log.Copy(), 'A', MAX_CFP_LAL_LENGTH);
  log.SetLength(900);
  EXPECT_EQ(log.Length(), MAX_CFP_LAL_LENGTH);
  EXPECT_EQ(log.Copy()[MAX_CFP_LAL_LENGTH - 1], '\0');
}

TEST(LoaderActionLog, DumpDatesEightDigitTimesAndLeavesOthers) {
  LoaderActionLog log;
  cfp_test::RecordingNotifier notifier;
  log.Dump(&notifier, Utc);
  EXPECT_TRUE(notifier.logs.empty());

  // The literal is split after \0 because \01 would be read as one octal escape.
  const char entries[] = "5F3A1B2C:3.9.0.119:LI\0" "1:3.9.0.119:E\0" "10:3.9.0.119:HIS\0" "nothing\0";
  std::memcpy(log.Copy(), entries, sizeof entries);
  // Leaves out the literal's implicit zero but keeps the one that ends the last entry.
  log.SetLength(sizeof entries - 1);
  log.Dump(&notifier, Utc);
  const std::vector<std::string> expected = {"Dumping the Loader Action Log:",
                                             "Mon Aug 17 05:52:44 2020:3.9.0.119:LI", "1:3.9.0.119:E",
                                             "10:3.9.0.119:HIS", "nothing"};
  EXPECT_EQ(Lines(notifier), expected);
  for (const auto& line : notifier.logs) EXPECT_EQ(line.level, kLogDetail);

  // Another time zone, another date text.
  cfp_test::RecordingNotifier shifted;
  // Twenty hours after 05:52:44 is 01:52:44 on the next day; index 0 is the heading.
  log.Dump(&shifted, [](int64_t seconds, std::tm* out) { return Utc(seconds + 3600 * 20, out); });
  EXPECT_EQ(Lines(shifted)[1], "Tue Aug 18 01:52:44 2020:3.9.0.119:LI");
}

}  // namespace
