/*
 * Carries log lines from the threads that log them to the installed sinks. Enqueue either gives a
 * line to the line notification on the calling thread or queues an entry that passes the level
 * test. Run, on the logger's own thread, opens the sinks, then repeatedly polls them, waits and
 * drains the queue through the limit check into Deliver. Levels, switches and notifications are
 * atomics shared by both sides, while the warning and dropping flags are changed only as the queue
 * is drained. Sinks must be installed before the thread starts, because Run opens them once on
 * entry.
 */
#include "logging/debuglog/DebugLogger.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/QORString.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/clogger/FoundationLoggerHooks.h"
#include "logging/debuglog/ThreadNameRegistry.h"
#include "platform/format/Printf.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/Wait.h"
#include "platform/time/LocalTime.h"

namespace {

// 0 not yet built, 1 alive, 2 destroyed.
std::atomic<int> g_loggerState{0};

// Built on first use and destroyed by the static destructor that matches.
struct LoggerHolder {
  DebugLogger logger;
  LoggerHolder() {
    InstallFoundationLoggerHooks();
    g_loggerState.store(1);
  }
  ~LoggerHolder() {
    // Stops the thread while the state is still 1, so code that logs during the stop still gets
    // the logger from Instance(). The logger member is destroyed after this body, when the state
    // is already 2.
    logger.Stop();
    g_loggerState.store(2);
  }
};

// Pushing an entry does not wake the thread, so a line can wait about this long before it is
// written.
constexpr uint32_t kLoopWaitMs = 200;

bool IsTrailingSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

void TrimTrailing(std::u16string& text) {
  size_t end = text.size();
  while (end > 0 && IsTrailingSpace(text[end - 1])) --end;
  text.resize(end);
}

const DebugLogSinkKind kDeliveryOrder[] = {DebugLogSinkKind::EventLog, DebugLogSinkKind::Console,
                                           DebugLogSinkKind::Syslog, DebugLogSinkKind::DebugFile};
// Run() also polls the sinks in this order.
const DebugLogSinkKind kOpenOrder[] = {DebugLogSinkKind::Syslog, DebugLogSinkKind::EventLog,
                                       DebugLogSinkKind::DebugFile, DebugLogSinkKind::Console};
const DebugLogSinkKind kCloseOrder[] = {DebugLogSinkKind::DebugFile, DebugLogSinkKind::EventLog,
                                        DebugLogSinkKind::Syslog, DebugLogSinkKind::Console};

}  // namespace

DebugLogger::DebugLogger() : Thread("DebugLogger") {
  // The thread names outlive the logger: its thread unregisters on the way out.
  ThreadNameRegistry::Instance();
}

// Run() uses the members of this class, so the thread has to end before they are destroyed.
DebugLogger::~DebugLogger() { Thread::Stop(); }

DebugLogger* DebugLogger::Instance() {
  // Tested before the static is touched: after exit-time destruction the holder would still have
  // an address, but no live logger behind it.
  if (g_loggerState.load() == 2) return nullptr;
  static LoggerHolder holder;
  return &holder.logger;
}

// Level 5 passes whatever the thresholds are. For other levels one sink that wants the line is
// enough: with thresholds 3, 2, 3 and 3, level 3 passes and level 4 does not.
bool DebugLogger::Accepts(int32_t level) const {
  return level == 5 || level <= debugFileLevel_.load() || level <= eventLogLevel_.load() ||
         level <= syslogLevel_.load() || level <= consoleLevel_.load();
}

// Each level is checked on its own, so an out-of-range value leaves just that one unchanged: (6,
// -1, -1, -1) raises only the debug file to 6, and the highest level becomes 6 if no other is
// above it.
void DebugLogger::SetLevels(int32_t debugFile, int32_t eventLog, int32_t syslog, int32_t console) {
  auto valid = [](int32_t level) { return level >= 0 && level <= 15; };
  if (valid(debugFile)) debugFileLevel_.store(debugFile);
  if (valid(eventLog)) eventLogLevel_.store(eventLog);
  if (valid(syslog)) syslogLevel_.store(syslog);
  if (valid(console)) consoleLevel_.store(console);
  RecomputeHighest();
}

void DebugLogger::SetDefaultLevel(int32_t level) {
  if (level >= 0 && level <= 15) defaultLevel_.store(level);
}

void DebugLogger::RecomputeHighest() {
  int32_t highest = debugFileLevel_.load();
  for (int32_t level : {eventLogLevel_.load(), syslogLevel_.load(), consoleLevel_.load()})
    if (level > highest) highest = level;
  highestLevel_.store(highest);
}

void DebugLogger::RestoreDefaults() {
  while (DebugLogEntry* entry = queue_.Pop()) delete entry;
  keyPath.clear();
  defaultIdent.clear();
  applicationName.clear();
  debugFilePath.clear();
  messageModule.clear();
  eventSourceName.clear();
  dailyRootFolder.clear();
  filePrefix.clear();
  ident.clear();
  syslogHosts.clear();
  localHostName.clear();
  registryRootCurrentUser = false;
  periodicRefresh = true;
  dayFolderMode = false;
  debugFileSizeLimit.store(2000000);
  autoRoll.store(false);
  dailyFileAge.store(0);
  dayFolder.store(false);
  fileDate = std::tm{};
  defaultLevel_.store(3);
  debugFileLevel_.store(3);
  eventLogLevel_.store(2);
  syslogLevel_.store(3);
  consoleLevel_.store(3);
  // Must equal the largest of the four sink levels set above, here max(3, 2, 3, 3), since
  // RecomputeHighest() is not called.
  highestLevel_.store(3);
  queueLimit_.store(0);
  queueWarned_ = false;
  queueDropping_ = false;
  dailyFile_.store(false);
  splitLines_.store(false);
  environmentReport_.store(true);
  debugFileEnabled_.store(true);
  encoding_.store(0);
  instance_.store(0);
  eventLogTimeThreshold_.store(60);
  lineNotify_.store(nullptr);
  fileNotify_.store(nullptr);
  lastErrno_ = 0;
  for (DebugLogSink*& sink : sinks_) sink = nullptr;
  refresh_ = nullptr;
  refreshMs_.store(30000);
}

void DebugLogger::SetFileDateToday() {
  win::SYSTEMTIME now{};
  win::GetLocalTime(&now);
  fileDate = std::tm{};
  // std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
  // months 1 to 12: March 2024 becomes 124 and 2.
  fileDate.tm_year = now.wYear - 1900;
  fileDate.tm_mon = now.wMonth - 1;
  fileDate.tm_mday = now.wDay;
}

void DebugLogger::SetSink(DebugLogSinkKind kind, DebugLogSink* sink) { sinks_[static_cast<int>(kind)] = sink; }

void DebugLogger::Enqueue(int32_t level, uint32_t messageId, uint32_t threadId, const WCHAR* text,
                          const WCHAR* userText, bool trimText) {
  try {
    std::u16string line(text ? text : u"");
    if (trimText) TrimTrailing(line);
    // A line notification replaces the queue: the line is delivered at once, ahead of the level
    // test below, and no sink receives it.
    if (DebugLineNotify* notify = lineNotify_.load()) {
      notify->OnLine(qor::QORString(line.c_str()));
      return;
    }
    // The cached maximum gives the same answer as Accepts() with one comparison.
    if (level > highestLevel_.load() && level != 5) return;
    auto* entry = new DebugLogEntry;
    entry->messageId = messageId;
    entry->threadId = threadId;
    entry->level = level;
    if (userText) {
      entry->hasUserText = true;
      entry->userText = userText;
    }
    entry->text = std::move(line);
    // Stamped when the line is queued, so sinks show the time of the log call and not that of the
    // later drain.
    win::GetLocalTime(&entry->time);
    queue_.Push(entry);
  } catch (const std::bad_alloc&) {
    // The line is lost.
  }
}

void DebugLogger::Run() {
  // Set before the sinks are opened, so their Open() already finds it.
  eventSourceName = applicationName;
  for (DebugLogSinkKind kind : kOpenOrder)
    if (DebugLogSink* sink = Sink(kind)) sink->Open(*this);
  SetStarted(true);

  ULONGLONG lastRefresh = win::GetTickCount64();
  for (;;) {
    for (DebugLogSinkKind kind : kOpenOrder)
      if (DebugLogSink* sink = Sink(kind)) sink->Poll(*this);
    // The wait is both the pause of the loop and the test for a stop request, so a stop does not
    // have to sit out the full pause.
    const bool stopping = StopEvent().Wait(kLoopWaitMs) == 1;
    if (stopping) SetStarted(false);  // nothing more is queued
    // On a stop this last drain runs after the started flag is cleared and before the sinks are
    // closed, so lines queued earlier are still written.
    Drain();
    if (stopping) {
      for (DebugLogSinkKind kind : kCloseOrder)
        if (DebugLogSink* sink = Sink(kind)) sink->Close(*this);
      return;
    }
    const ULONGLONG now = win::GetTickCount64();
    // Tested once per pass, so the refresh comes on the first pass more than refreshMs_ after the
    // previous one, not on an exact beat.
    if (periodicRefresh && now - lastRefresh > refreshMs_.load()) {
      if (refresh_) refresh_(*this);
      lastRefresh = now;
    }
  }
}

void DebugLogger::Drain() {
  for (;;) {
    if (DebugLogSink* file = Sink(DebugLogSinkKind::DebugFile)) file->BeforePop(*this);
    DebugLogEntry* entry = queue_.Pop();
    if (!entry) return;
    // Comes before delivery, so a change of the dropping state already applies to this entry.
    CheckQueueLimit(*entry);
    // An exception from one line must not end the logger thread; it is reported, and the entry is
    // still deleted below.
    try {
      Deliver(*entry);
    } catch (...) {
      WriteDirect(1, u"[DIAG] EVENT=DebugLog_Exception, EVENTMSG=\"DebugLog thread exception handled.\"",
                  entry->time);
    }
    delete entry;
  }
}

// Compares what is left in the queue with the limit; 0 or less turns the check off. With a limit
// of 100, more than 100 entries start dropping, 76 to 100 give a warning, and fewer than 50 clear
// both flags. From 50 to 75 nothing changes, which keeps the state from flapping around one
// threshold. The flags also limit each message to once per episode.
void DebugLogger::CheckQueueLimit(const DebugLogEntry& popped) {
  const int32_t limit = queueLimit_.load();
  if (limit <= 0) return;
  const size_t left = queue_.Size();
  const auto m = static_cast<size_t>(limit);
  if (left > m) {
    if (!queueDropping_)
      WriteDirect(0,
                  u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Exceeded, EVENTMSG=\"Dropping messages except for log "
                  u"file\"",
                  popped.time);
    queueDropping_ = true;
  } else if (left > m * 3 / 4) {
    if (!queueWarned_)
      WriteDirect(1,
                  u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Warning, EVENTMSG=\"Event queue has exceeded "
                  u"75%\"",
                  popped.time);
    queueWarned_ = true;
  } else if (left < m / 2) {
    if (queueDropping_)
      WriteDirect(1,
                  u"[DIAG] EVENT=DebugLog_Max_Event_Queue_Threshold_Enabled, EVENTMSG=\"Event queue has dropped "
                  u"below 50%, re-enabling all logging.\"",
                  popped.time);
    queueDropping_ = false;
    queueWarned_ = false;
  }
}

void DebugLogger::Deliver(const DebugLogEntry& entry) {
  // The line only refers to the entry's strings and time, so it is valid only until Drain()
  // deletes the entry.
  DebugLogLine line{entry.time, entry.threadId, entry.level, entry.text.c_str(), entry.messageId,
                    entry.hasUserText ? entry.userText.c_str() : nullptr};
  // While dropping, only the debug file gets the line, and without its user text.
  if (queueDropping_) {
    line.userText = nullptr;
    if (DebugLogSink* file = Sink(DebugLogSinkKind::DebugFile)) file->Write(*this, line);
    return;
  }
  for (DebugLogSinkKind kind : kDeliveryOrder)
    if (DebugLogSink* sink = Sink(kind)) sink->Write(*this, line);
}

// Bypasses the queue and the dropping state, so the logger can report on an overfull queue. Each
// sink has its own try block, so one that throws does not keep the line from the rest.
void DebugLogger::WriteDirect(int32_t level, const WCHAR* text, const win::SYSTEMTIME& time) {
  DebugLogLine line{time, win::GetCurrentThreadId(), level, text, 0, nullptr};
  for (DebugLogSinkKind kind : kDeliveryOrder) {
    if (DebugLogSink* sink = Sink(kind)) {
      try {
        sink->Write(*this, line);
      } catch (...) {
        // A sink that fails on the logger's own line has nothing better to say.
      }
    }
  }
}

void DebugLogger::LogErrno(const WCHAR* format, ...) {
  // Saved first, because the formatting calls below may change errno.
  const int error = errno;
  // Only a repeat of the last reported value is suppressed: errors 2, 2, 13, 2 give three lines.
  if (error == lastErrno_) return;
  lastErrno_ = error;
  va_list args;
  va_start(args, format);
  std::u16string text = platform::VFormat(format, args);
  va_end(args);
  NarrowToWide message(std::strerror(error), false);
  text += platform::Format(u" : %s (error : %d)", message.Text() ? message.Text() : u"", error);
  // Passed as an argument to "%s", so percent signs in the finished text are not read as format
  // directives.
  DebugLogWId(1, 0xEFFF2710, u"%s", text.c_str());
}
