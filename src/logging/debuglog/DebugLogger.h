#pragma once
// The one levelled debug logger of the process: a Thread ("DebugLogger")
// that drains the line queue into the sinks, plus every setting the sinks
// and the configuration read. Built on first use (the first log call may
// come from a static initialiser) and torn down by a static destructor:
// the thread is stopped first, then unwritten entries are dropped.
//
// The logging threads read the levels, flags and notifications without a
// lock (32-bit values written by the setters and the periodic refresh);
// everything else belongs to the logger thread.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/threads/Thread.h"
#include "logging/debuglog/DebugLogEntry.h"
#include "logging/debuglog/DebugLogQueue.h"
#include "logging/debuglog/DebugLogSink.h"
#include "platform/core/WinTypes.h"

class DebugLineNotify;
class DebugFileNotify;

class DebugLogger : public Thread {
 public:
  DebugLogger();
  ~DebugLogger() override;

  // The logger, or null once the process-wide one has been destroyed.
  static DebugLogger* Instance();

  // ---- the path of a log call -------------------------------------------
  bool Accepts(int32_t level) const;
  // Hands a formatted line to the line notification or queues it; a log
  // call's text loses its trailing white space, an already formatted text
  // (DebugLogPutText) is queued as it is.
  void Enqueue(int32_t level, uint32_t messageId, uint32_t threadId, const WCHAR* text, const WCHAR* userText,
               bool trimText = true);

  // ---- state --------------------------------------------------------------
  bool Started() const { return started_.load(std::memory_order_acquire); }
  void SetStarted(bool started) { started_.store(started, std::memory_order_release); }
  size_t QueuedCount() { return queue_.Size(); }

  int32_t DebugFileLevel() const { return debugFileLevel_.load(); }
  int32_t EventLogLevel() const { return eventLogLevel_.load(); }
  int32_t SyslogLevel() const { return syslogLevel_.load(); }
  int32_t ConsoleLevel() const { return consoleLevel_.load(); }
  int32_t HighestLevel() const { return highestLevel_.load(); }
  int32_t DefaultLevel() const { return defaultLevel_.load(); }
  // Levels outside 0..15 are ignored; the highest level follows.
  void SetLevels(int32_t debugFile, int32_t eventLog, int32_t syslog, int32_t console);
  void SetDefaultLevel(int32_t level);

  uint32_t EventLogTimeThreshold() const { return eventLogTimeThreshold_.load(); }
  void SetEventLogTimeThreshold(uint32_t seconds) { eventLogTimeThreshold_.store(seconds); }
  bool NoLineNotify() const { return lineNotify_.load() == nullptr; }
  DebugLineNotify* LineNotify() const { return lineNotify_.load(); }
  void SetLineNotify(DebugLineNotify* notify) { lineNotify_.store(notify); }
  DebugFileNotify* FileNotify() const { return fileNotify_.load(); }
  void SetFileNotify(DebugFileNotify* notify) { fileNotify_.store(notify); }

  int32_t QueueLimit() const { return queueLimit_.load(); }
  void SetQueueLimit(int32_t limit) { queueLimit_.store(limit); }
  bool QueueDropping() const { return queueDropping_; }

  bool EnvironmentReport() const { return environmentReport_.load(); }
  void SetEnvironmentReport(bool report) { environmentReport_.store(report); }
  bool DailyFile() const { return dailyFile_.load(); }
  void SetDailyFile(bool daily) { dailyFile_.store(daily); }
  bool SplitLines() const { return splitLines_.load(); }
  bool SetSplitLines(bool split) { return splitLines_.exchange(split); }
  uint32_t Encoding() const { return encoding_.load(); }
  void SetEncodingValue(uint32_t encoding) { encoding_.store(encoding); }
  int32_t InstanceNumber() const { return instance_.load(); }
  void SetInstanceValue(int32_t instance) { instance_.store(instance); }
  bool DebugFileEnabled() const { return debugFileEnabled_.load(); }
  void SetDebugFileEnabled(bool enabled) { debugFileEnabled_.store(enabled); }

  // Texts set before the thread starts (set-up) and read by the sinks.
  std::u16string keyPath;
  std::u16string defaultIdent;
  std::u16string applicationName;
  std::u16string debugFilePath;
  std::u16string messageModule;
  std::u16string eventSourceName;
  std::u16string dailyRootFolder;
  std::u16string filePrefix;
  std::u16string ident;
  std::string syslogHosts;
  std::string localHostName;
  bool registryRootCurrentUser = false;
  bool periodicRefresh = true;
  bool dayFolderMode = false;
  // Debug file limits and layout (logger thread).
  std::atomic<int32_t> debugFileSizeLimit{2000000};  // 0 or less: no limit
  std::atomic<bool> autoRoll{false};
  std::atomic<int32_t> dailyFileAge{0};  // days; 0 keeps every file
  std::atomic<bool> dayFolder{false};    // one folder per day in day-folder mode

  // Midnight of the day of the open debug file (day, month, year only).
  std::tm fileDate{};
  void SetFileDateToday();

  // ---- sinks and hooks (logger thread) ------------------------------------
  // Installs the sink of one kind; the logger does not own it. Only while
  // the thread is not running.
  void SetSink(DebugLogSinkKind kind, DebugLogSink* sink);
  DebugLogSink* Sink(DebugLogSinkKind kind) const { return sinks_[static_cast<int>(kind)]; }
  // Runs on the logger thread every 30000 ms while periodicRefresh is set.
  void SetPeriodicRefresh(void (*refresh)(DebugLogger&)) { refresh_ = refresh; }
  // The period of that refresh; shorter in tests.
  void SetRefreshPeriod(uint32_t milliseconds) { refreshMs_.store(milliseconds); }

  // Every setting, text, sink slot and queued line back as a new logger
  // has them, for tests that share one process. Only while the thread does
  // not run.
  void RestoreDefaults();

  // Reports a failed file operation of a sink once per distinct errno:
  // the formatted text, " : <message> (error : <n>)", level 1, id 0xEFFF2710.
  void LogErrno(const WCHAR* format, ...);
  void ResetLastErrno() { lastErrno_ = 0; }

 protected:
  void Run() override;

 private:
  void Drain();
  void CheckQueueLimit(const DebugLogEntry& popped);
  void Deliver(const DebugLogEntry& entry);
  // Writes one of the logger's own lines straight to the four sinks.
  void WriteDirect(int32_t level, const WCHAR* text, const win::SYSTEMTIME& time);
  void RecomputeHighest();

  std::atomic<bool> started_{false};
  DebugLogQueue queue_;

  std::atomic<int32_t> defaultLevel_{3};
  std::atomic<int32_t> debugFileLevel_{3};
  std::atomic<int32_t> eventLogLevel_{2};
  std::atomic<int32_t> syslogLevel_{3};
  std::atomic<int32_t> consoleLevel_{3};
  std::atomic<int32_t> highestLevel_{3};

  std::atomic<int32_t> queueLimit_{0};
  bool queueWarned_ = false;
  bool queueDropping_ = false;

  std::atomic<bool> dailyFile_{false};
  std::atomic<bool> splitLines_{false};
  std::atomic<bool> environmentReport_{true};
  std::atomic<bool> debugFileEnabled_{true};
  std::atomic<uint32_t> encoding_{0};
  std::atomic<int32_t> instance_{0};
  std::atomic<uint32_t> eventLogTimeThreshold_{60};
  std::atomic<DebugLineNotify*> lineNotify_{nullptr};
  std::atomic<DebugFileNotify*> fileNotify_{nullptr};
  int lastErrno_ = 0;

  DebugLogSink* sinks_[kDebugLogSinkCount] = {};
  void (*refresh_)(DebugLogger&) = nullptr;
  std::atomic<uint32_t> refreshMs_{30000};
};
