#pragma once
// The component logger of the loader side: every class of the programmers,
// device configuration, packages, backup driver, service books, engine,
// wizards and RPC service logs through the one process-wide CLogger with a
// component name ("Loader", "Class::method"), a priority (1 error,
// 10 warning or notable event, 20 trace) and a printf format in the
// Microsoft dialect:
//
//   LOG_PRINT("PackageDB", 20, "Loaded %d packages", count);
//
// which is GlobalLogger().SetLocation(__FILE__, __LINE__).Print(...).
//
// No secret (password, key, PIN-derived secret, backup content) is ever
// formatted into a log call anywhere in the project: log files are kept and
// sent on with error reports.
//
// Settings come from the registry key given at construction (the global
// logger: HKEY_LOCAL_MACHINE "Software\Orvanta\Logger"). Lines are dropped
// by priority and component filter, formatted with local time, thread and
// source location, and written to the open output (the run's log file, see
// StartFileLog); before an output opens they wait in a history ring when
// "HistoryBuffer" is set. Listeners receive every message.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "logging/clogger/HistoryBuffer.h"
#include "logging/clogger/LoggerOutput.h"
#include "platform/core/WinTypes.h"
#include "platform/registry/Registry.h"

// Receives every message (without line header) on the logging thread while
// the logger's lock is held; it must not wait for another thread that logs.
using LogListenerProc = void (*)(void* context, int32_t priority, const char* message);

// One formatted line of the history ring.
struct tagLOGITEM {
  char text[2056];
};

class CLogger {
 public:
  static constexpr size_t kLineSize = 2056;  // with the terminating NUL
  static constexpr int32_t kLogTypeNone = 0, kLogTypePipe = 1, kLogTypeFile = 2, kLogTypeDebug = 3;

  // The caller's source location, taken by SetLocation; Print logs the
  // message with it. No lock is held between the two, so an exception while
  // the arguments of Print are evaluated leaves nothing locked.
  class Location {
   public:
    void Print(const char* component, int32_t priority, const char* format, ...);
    void PrintV(const char* component, int32_t priority, const char* format, va_list args);

   private:
    friend class CLogger;
    Location(CLogger& logger, const char* file, int32_t line) : logger_(logger), file_(file), line_(line) {}
    CLogger& logger_;
    const char* file_;
    int32_t line_;
  };

  // Reads the settings under ROOT\SUB_KEY ("Logger" when SUB_KEY is null).
  CLogger(HKEY root, const char* subKey);
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;
  virtual ~CLogger();

  Location SetLocation(const char* file, int32_t line) { return Location(*this, file, line); }

  // One callback, one context: registering a callback again replaces its
  // context.
  void RegisterListener(void* context, LogListenerProc listener);
  void UnregisterListener(LogListenerProc listener);

  bool IsLoggingEnabled() const { return loggingEnabled_.load() != 0; }
  // Whether a line of the component at the priority would go anywhere now
  // (the output, the history ring or a listener): a caller can leave out
  // the making of its text when not.
  bool Wants(const char* component, int32_t priority) const;

  // Enables logging and, unless an output is open, opens the run's log
  // file "<base path>-(yyyy-mm-dd).log" (or "...-N.log" when that exists),
  // after deleting the oldest earlier log when there are 10 or more; then
  // writes the start line and the lines kept in the history ring.
  void StartFileLog(const char* basePath, bool deleteAtClose);
  // Disables logging, closes the output and deletes the file unless it is
  // to be kept.
  void Close();
  // The current log file name; null when there is none or it will be
  // deleted at close.
  const char* GetLogFileName() const;
  // Keeps the run's log file at close; safe from any thread.
  void RetainLogFile() { deleteAtClose_.store(false); }

 private:
  void ReadSettings(HKEY root, const char* subKey);
  void Log(const char* file, int32_t line, const char* component, int32_t priority, const char* format, va_list args);
  void WriteLine(const char* file, int32_t line, const char* component, int32_t priority, const char* message);
  void OpenOutput();
  std::unique_ptr<ILoggerObj> CreateOutput();
  bool Accepts(const char* component, int32_t priority) const;

  int32_t line_ = 0;
  char file_[260] = {};
  uint32_t maxPriority_ = 20;
  int32_t filterMode_ = 0;
  std::atomic<int32_t> loggingEnabled_{0};
  uint32_t historyCapacity_ = 0;
  bool outputOpen_ = false;
  int32_t logType_ = kLogTypeNone;
  struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::set<std::string, NoCaseLess> filter_;
  std::unique_ptr<ILoggerObj> output_;
  mutable std::recursive_mutex lock_;
  std::string basePath_;
  std::string logFileName_;
  CHistoryBuffer<tagLOGITEM> history_;
  std::atomic<bool> deleteAtClose_{false};
  bool bufferedWrites_ = false;
  std::map<LogListenerProc, void*> listeners_;
};

// The process-wide component logger, built on first use from
// HKEY_LOCAL_MACHINE "Software\Orvanta\Logger".
CLogger& GlobalLogger();

#define LOG_PRINT(component, priority, ...) \
  GlobalLogger().SetLocation(__FILE__, __LINE__).Print(component, priority, __VA_ARGS__)
