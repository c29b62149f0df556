/*
 * Exercises the levelled debug logger in its two ways of delivering a line. With a line notify
 * installed, an accepted line is handed over on the calling thread and nothing is queued;
 * otherwise lines go into a queue that the logger's own thread drains into the sinks. The first
 * tests share the process-wide logger, which the fixture resets around each of them, and cover
 * filtering, cutting, throttling and the setters. The later ones build a logger of their own, fill
 * its queue before the thread starts, and compare the exact sequence that the sinks received.
 */
#include "logging/debuglog/DebugLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/debuglog/DebugLog.h"
#include "logging/DebugLogCaptureSink.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/ThreadNameRegistry.h"
#include "platform/format/Printf.h"
#include "platform/threading/ThreadApi.h"

namespace {

class CapturingLineNotify : public DebugLineNotify {
 public:
  // Stores the text and the thread id at the same index in two vectors. Only the writing is
  // locked; the tests read the vectors directly, so calls from other threads must have finished by
  // then. A null text is kept as an empty one.
  void OnLine(const qor::QORString& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines.emplace_back(text.WideText() ? text.WideText() : u"");
    threads.push_back(win::GetCurrentThreadId());
  }
  std::vector<std::u16string> lines;
  std::vector<DWORD> threads;

 private:
  std::mutex lock_;
};

// Puts the process-wide logger back to its state after construction.
class DebugLogTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // The notify is removed first because it points to a local of the test body, which no longer
  // exists when TearDown runs. The levels are the defaults the tests count on: 3 and 2, then 3 and
  // 3.
  static void Reset() {
    DebugLogger* logger = DebugLogger::Instance();
    logger->SetLineNotify(nullptr);
    logger->SetStarted(false);
    logger->SetLevels(3, 2, 3, 3);
    logger->SetInstanceValue(0);
    logger->SetEncodingValue(0);
    logger->SetSplitLines(false);
    logger->ResetLastErrno();
  }
  DebugLogger& logger = *DebugLogger::Instance();
};

TEST_F(DebugLogTest, LineNotifyGetsEveryAcceptedLineOnTheCallingThread) {
  CapturingLineNotify notify;
  EXPECT_FALSE(DebugLogIsStarted());
  EXPECT_TRUE(DebugLogSetLineNotify(&notify));
  EXPECT_TRUE(DebugLogIsStarted());

  // The line end and the blanks after it are cut off, so the notify gets "hello 5 world".
  DebugLog(3, "hello %d %s\r\n  ", 5, "world");
  DebugLogW(1, u"wide %S", "text");
  DebugLog(4, "dropped: level 4 is above 3/2/3/3");
  std::thread other([] { DebugLogId(2, 77, "from %s", "another thread"); });
  // The join makes the third line visible here before the vectors are read, and fixes its place
  // after the other two.
  other.join();

  ASSERT_EQ(notify.lines.size(), 3u);
  EXPECT_EQ(notify.lines[0], u"hello 5 world");
  EXPECT_EQ(notify.lines[1], u"wide text");
  EXPECT_EQ(notify.lines[2], u"from another thread");
  EXPECT_EQ(notify.threads[0], win::GetCurrentThreadId());
  EXPECT_NE(notify.threads[2], win::GetCurrentThreadId());
  EXPECT_EQ(logger.QueuedCount(), 0u);

  // The logger's thread keeps running in this mode: a stop does nothing.
  EXPECT_EQ(DebugLogStop(), 0);
  EXPECT_TRUE(DebugLogIsStarted());
  EXPECT_FALSE(DebugLogSetLineNotify(nullptr));
}

TEST_F(DebugLogTest, LevelsAreTestedBeforeTheArgumentsAndLevelFiveAlwaysPasses) {
  CapturingLineNotify notify;
  DebugLogSetLineNotify(&notify);
  DebugLog(4, "%s", static_cast<const char*>(nullptr));  // dropped unchecked: no report
  EXPECT_TRUE(notify.lines.empty());
  EXPECT_FALSE(DebugLogAccepts(4));
  EXPECT_TRUE(DebugLogAccepts(5));
  DebugLog(5, "five");

  EXPECT_FALSE(DebugLogSetLevel(16));
  EXPECT_FALSE(DebugLogSetLevel(-1));
  EXPECT_EQ(DebugLogGetLevel(), 3);
  // One call raises the syslog level along with the debug file's, so 6 now passes and 7 is still
  // dropped.
  EXPECT_TRUE(DebugLogSetLevel(6));
  EXPECT_EQ(DebugLogGetLevel(), 6);
  EXPECT_EQ(logger.SyslogLevel(), 6);
  EXPECT_EQ(logger.HighestLevel(), 6);
  DebugLog(6, "six");
  DebugLog(7, "seven");
  DebugLog(4, "%s", static_cast<const char*>(nullptr));  // now checked: the report

  ASSERT_EQ(notify.lines.size(), 3u);
  EXPECT_EQ(notify.lines[0], u"five");
  EXPECT_EQ(notify.lines[1], u"six");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(notify.lines[2].rfind(u"Invalid log entry - Level:4,", 0), 0u);
}

TEST_F(DebugLogTest, TextsAreCutAt1023Characters) {
  CapturingLineNotify notify;
  DebugLogSetLineNotify(&notify);
  const std::string narrow(2000, 'n');
  const std::u16string wide(2000, u'w');
  DebugLog(1, "%s", narrow.c_str());
  DebugLogW(1, u"%s", wide.c_str());
  ASSERT_EQ(notify.lines.size(), 2u);
  // The limit counts characters and not bytes: 2000 narrow and 2000 wide characters are both cut
  // to 1023.
  EXPECT_EQ(notify.lines[0], std::u16string(1023, u'n'));
  EXPECT_EQ(notify.lines[1], std::u16string(1023, u'w'));
}

TEST_F(DebugLogTest, WTextLogsANonEmptyTextUnchanged) {
  CapturingLineNotify notify;
  DebugLogSetLineNotify(&notify);
  const WCHAR* text = u"plain %s text";
  // The text is not used as a format, so its %s stays as it is. The result is the pointer passed
  // in when the text was logged, and null for an empty or null text.
  EXPECT_EQ(DebugLogWText(1, 5, nullptr, nullptr, text), text);
  EXPECT_EQ(DebugLogWText(1, 5, nullptr, nullptr, u""), nullptr);
  EXPECT_EQ(DebugLogWText(1, 5, nullptr, nullptr, nullptr), nullptr);
  ASSERT_EQ(notify.lines.size(), 1u);
  EXPECT_EQ(notify.lines[0], u"plain %s text");
}

TEST_F(DebugLogTest, QueuedLinesCarryLevelIdThreadAndUserText) {
  RunningDebugLogger log;
  DebugLogWUserId(u"me", 2, 0x1234, u"line %d  \r\n", 1);
  DebugLogUser(nullptr, 1, "null user text");
  // A put text keeps its trailing blanks, unlike a formatted line. The thread id is the caller's
  // choice, and the 0 in the next call stands for the calling thread.
  DebugLogPutTextW(1, 9, 4242, u"as it is  ", nullptr);
  DebugLogPutText(3, 0, 0, "narrow put", "who");
  DebugLogAlways(4, "above every level");  // queued in time, then filtered
  log.Stop();
  DebugLogPutText(1, 0, 0, "after the stop", nullptr);

  std::vector<CapturedLine> lines = log.sink.Lines();
  // Six calls leave four lines: the level 4 line is filtered out on delivery, and the one after
  // the stop is never taken.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, u"line 1");
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].messageId, 0x1234u);
  EXPECT_EQ(lines[0].userText, u"me");
  EXPECT_EQ(lines[0].threadId, win::GetCurrentThreadId());
  EXPECT_EQ(lines[1].userText, u"<null>");
  EXPECT_EQ(lines[2].text, u"as it is  ");
  EXPECT_EQ(lines[2].threadId, 4242u);
  EXPECT_EQ(lines[3].text, u"narrow put");
  EXPECT_EQ(lines[3].userText, u"who");
  EXPECT_EQ(lines[3].threadId, win::GetCurrentThreadId());
  EXPECT_EQ(log.sink.opened, 1);
  EXPECT_EQ(log.sink.closed, 1);
  EXPECT_FALSE(DebugLogIsStarted());
}

TEST_F(DebugLogTest, LinesBeforeASetUpAreDroppedButThreadNamesAreKept) {
  DebugLog(1, "nobody listens");
  std::thread early([] {
    DebugLogRegisterThread("early");
    bool found = false;
    // The lookup has to run inside the thread, because the name is registered under that thread's
    // id and is removed again before the thread ends.
    ThreadNameRegistry::Instance()->ForEach([&](DWORD id, const std::string& name) {
      if (id == win::GetCurrentThreadId() && name == "early") found = true;
    });
    EXPECT_TRUE(found);
    DebugLogUnregisterThread();
  });
  early.join();
  EXPECT_EQ(logger.QueuedCount(), 0u);
  EXPECT_EQ(DebugLogStop(), 1);  // never started: returns at once
}

TEST_F(DebugLogTest, ThrottleGivesTheSevereLevelOncePerPeriod) {
  // Without a place to keep the last time there is nothing to throttle by, so the severe level is
  // returned.
  EXPECT_EQ(DebugLogThrottleLevel(nullptr, 1, 4, 10), 1);
  int64_t last = 0;
  // A stored time of 0 means that no line was severe yet: the first call gives 1 and stores the
  // time, and the second, within the period, gives 4.
  EXPECT_EQ(DebugLogThrottleLevel(&last, 1, 4, 10), 1);
  EXPECT_GT(last, 0);
  EXPECT_EQ(DebugLogThrottleLevel(&last, 1, 4, 10), 4);
  EXPECT_EQ(DebugLogThrottleLevel(&last, 1, 4, 0), 4);  // the 60 s threshold

  for (int round = 0; round < 50; ++round) {
    alignas(8) int64_t shared = 0;
    std::atomic<int> ready{0};
    int results[2] = {};
    auto racer = [&](int slot) {
      ++ready;
      // Both threads spin until the other has arrived, so that they reach the shared time as close
      // together as possible.
      while (ready.load() < 2) {
      }
      results[slot] = DebugLogThrottleLevel(&shared, 1, 4, 10);
    };
    std::thread a(racer, 0), b(racer, 1);
    a.join();
    b.join();
    // Exactly one thread may win the period: 1 + 4 = 5. Two winners would give 2 and two losers 8.
    EXPECT_EQ(results[0] + results[1], 5) << "round " << round;
  }
}

TEST_F(DebugLogTest, FileNameIsCopiedAndCut) {
  logger.debugFilePath = u"/var/log/debug.log";
  char buffer[64];
  EXPECT_EQ(DebugLogGetFileName(buffer, sizeof buffer), 18u);
  EXPECT_STREQ(buffer, "/var/log/debug.log");
  // A size of 5 leaves four characters and the terminator. The result is the number of characters
  // copied, not the full length of 18.
  EXPECT_EQ(DebugLogGetFileName(buffer, 5), 4u);
  EXPECT_STREQ(buffer, "/var");
  EXPECT_EQ(DebugLogGetFileName(nullptr, 5), 0u);
  logger.SetDebugFileEnabled(false);
  EXPECT_EQ(DebugLogGetFileName(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(DebugLogIsFileActive());
  logger.SetDebugFileEnabled(true);
  logger.debugFilePath.clear();
  EXPECT_EQ(DebugLogGetFileName(buffer, sizeof buffer), 0u);
}

TEST_F(DebugLogTest, SettersKeepTheirRanges) {
  // The setter returns its argument even when it refuses it, so only the logger's field tells
  // whether the value was taken.
  EXPECT_EQ(DebugLogSetInstance(999), 999);
  EXPECT_EQ(logger.InstanceNumber(), 0);
  EXPECT_EQ(DebugLogSetInstance(7), 7);
  EXPECT_EQ(logger.InstanceNumber(), 7);
  EXPECT_EQ(DebugLogSetDefaultLevel(16), 16);
  EXPECT_EQ(logger.DefaultLevel(), 3);
  DebugLogSetEncoding(3);
  EXPECT_EQ(logger.Encoding(), 0u);
  DebugLogSetEncoding(2);
  EXPECT_EQ(logger.Encoding(), 2u);
  DebugLogSetEncoding(0);
  // This one returns the previous setting: false at first, then the true just stored.
  EXPECT_FALSE(DebugLogSetSplitLines(true));
  EXPECT_TRUE(DebugLogSetSplitLines(false));
}

TEST_F(DebugLogTest, FileErrorsAreReportedOncePerErrorNumber) {
  RunningDebugLogger log;
  errno = ENOENT;
  logger.LogErrno(u"cannot open %s", u"debug.log");
  // errno is set again before each call because the logging in between may change it. This second
  // call is dropped since its number equals the last one reported; the reset below lets the same
  // number through again.
  errno = ENOENT;
  logger.LogErrno(u"cannot open %s", u"debug.log");
  logger.ResetLastErrno();
  errno = ENOENT;
  logger.LogErrno(u"again");
  log.Stop();
  std::vector<CapturedLine> lines = log.sink.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, u"cannot open debug.log : No such file or directory (error : 2)");
  EXPECT_EQ(lines[0].messageId, 0xEFFF2710u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[1].text, u"again : No such file or directory (error : 2)");
}

// ---- the logger thread, on a logger of the test's own ----------------------

struct FourSinks {
  DebugLogCaptureSink eventLog, console, syslog, debugFile;
  // The logger is given plain pointers, so the sinks must live until its thread has stopped.
  // DrainQueued sees to that before it returns.
  void InstallIn(DebugLogger& logger) {
    logger.SetSink(DebugLogSinkKind::EventLog, &eventLog);
    logger.SetSink(DebugLogSinkKind::Console, &console);
    logger.SetSink(DebugLogSinkKind::Syslog, &syslog);
    logger.SetSink(DebugLogSinkKind::DebugFile, &debugFile);
  }
};

// Queues `count` lines before the thread starts, so its first drain sees
// them all, then stops the logger.
void DrainQueued(DebugLogger& logger, int count) {
  for (int i = 1; i <= count; ++i) {
    std::u16string text = platform::Format(u"line %d", i);
    logger.Enqueue(1, 0, 1, text.c_str(), u"user");
  }
  // A failed ASSERT here leaves only this helper; the calling test would go on to its own checks.
  ASSERT_TRUE(logger.Start());
  logger.Stop();
}

const std::u16string kExceeded =
    u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for log file\"";
const std::u16string kWarning =
    u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning, EVENTMSG=\"Event queue has exceeded 75%\"";
const std::u16string kEnabled =
    u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled, EVENTMSG=\"Event queue has dropped below 50%, "
    u"re-enabling all logging.\"";

std::vector<std::u16string> Texts(DebugLogCaptureSink& sink) {
  std::vector<std::u16string> texts;
  for (const CapturedLine& line : sink.Lines()) texts.push_back(line.text);
  return texts;
}

TEST(DebugLoggerThread, QueueOverItsLimitFeedsOnlyTheDebugFileUntilBelowHalf) {
  DebugLogger logger;
  FourSinks sinks;
  sinks.InstallIn(logger);
  logger.SetQueueLimit(8);
  DrainQueued(logger, 10);

  // After pop 1, 9 are left: dropping. After pop 2, 8 (> 6): the warning.
  // After pop 7, 3 (< 4): all sinks again.
  const std::vector<std::u16string> all = {kExceeded, kWarning, kEnabled, u"line 7", u"line 8", u"line 9",
                                           u"line 10"};
  EXPECT_EQ(Texts(sinks.console), all);
  EXPECT_EQ(Texts(sinks.eventLog), all);
  EXPECT_EQ(Texts(sinks.syslog), all);
  // The debug file misses no line. Each queue message stands ahead of the line whose removal from
  // the queue caused it.
  const std::vector<std::u16string> file = {kExceeded, u"line 1", kWarning, u"line 2", u"line 3", u"line 4",
                                            u"line 5",  u"line 6", kEnabled, u"line 7", u"line 8", u"line 9",
                                            u"line 10"};
  EXPECT_EQ(Texts(sinks.debugFile), file);
  for (const CapturedLine& line : sinks.debugFile.Lines()) {
    if (line.text == kExceeded) {
      EXPECT_EQ(line.level, 0);
    } else if (line.text == kWarning || line.text == kEnabled) {
      EXPECT_EQ(line.level, 1);
    } else if (line.text == u"line 1") {
      EXPECT_EQ(line.userText, u"");  // dropped with the rest
    } else if (line.text == u"line 9") {
      EXPECT_EQ(line.userText, u"user");
    }
  }
}

TEST(DebugLoggerThread, WarningWithoutDroppingAndNoReenablingLine) {
  DebugLogger logger;
  FourSinks sinks;
  sinks.InstallIn(logger);
  logger.SetQueueLimit(8);
  // After the first pop 8 lines are left, which is not over the limit but is above 75% of it, 6.
  // So the warning comes once and nothing is dropped, and falling below 4 later has nothing to
  // re-enable.
  DrainQueued(logger, 9);
  std::vector<std::u16string> expected = {kWarning};
  for (int i = 1; i <= 9; ++i) expected.push_back(platform::Format(u"line %d", i));
  EXPECT_EQ(Texts(sinks.console), expected);
}

TEST(DebugLoggerThread, NoLimitMeansNoQueueLines) {
  DebugLogger logger;
  FourSinks sinks;
  sinks.InstallIn(logger);
  DrainQueued(logger, 20);
  EXPECT_EQ(sinks.console.Lines().size(), 20u);
  EXPECT_EQ(sinks.debugFile.opened, 1);
  EXPECT_EQ(sinks.debugFile.closed, 1);
}

class ThrowingSink : public DebugLogSink {
 public:
  // Only the second line fails, so the lines around it show whether the thread goes on after the
  // exception.
  void Write(DebugLogger&, const DebugLogLine& line) override {
    if (std::u16string(line.text) == u"line 2") throw std::runtime_error("sink failure");
  }
};

TEST(DebugLoggerThread, AnExceptionInADeliveryIsReportedAndTheDrainGoesOn) {
  DebugLogger logger;
  FourSinks sinks;
  sinks.InstallIn(logger);
  ThrowingSink throwing;
  logger.SetSink(DebugLogSinkKind::EventLog, &throwing);
  DrainQueued(logger, 3);
  const std::vector<std::u16string> expected = {
      u"line 1", u"[DIAG] EVENT=DebugLog_Exception, EVENTMSG=\"DebugLog thread exception handled.\"", u"line 3"};
  EXPECT_EQ(Texts(sinks.debugFile), expected);
}

}  // namespace
