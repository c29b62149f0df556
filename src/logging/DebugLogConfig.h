#pragma once
// The settings of the levelled debug logger: the set-up calls that read
// them from one registry key (under HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE) and start the logger, and the periodic refresh that
// reads them again on the logger thread. The switches and values that the
// sinks own are kept here; a sink connects to a switch through a hook.

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/core/WinTypes.h"

class DebugLogger;
class DebugFileNotify;
class ReportEnvironment;

struct DebugLogSettings {
  DebugLogSettings();
  ~DebugLogSettings();
  DebugLogSettings(const DebugLogSettings&) = delete;
  DebugLogSettings& operator=(const DebugLogSettings&) = delete;

  int32_t debugFileLevel = 0;
  int32_t eventLogLevel = 0;
  int32_t syslogLevel = 0;
  int32_t consoleLevel = 0;
  uint32_t syslogFacility = 0;
  int32_t sizeLimit = 0;
  bool dailyFile = false;
  char* applicationName;  // 257 bytes
  char* syslogHosts;      // 2048 bytes
  char* debugFilePath;    // 257 bytes
  int32_t queueLimit = 0;
  int32_t dailyFileAge = 0;
  bool blockingSyslog = true;
  bool syslogHeader = true;
  bool autoRoll = false;
  DebugFileNotify* fileNotify = nullptr;
  ReportEnvironment* environment = nullptr;  // not used by the set-up
  uint32_t encoding = 1;
};

// The configured state beside the logger's own members. Written by the
// set-up calls (caller's thread) and the refresh (logger thread).
class DebugLogConfig {
 public:
  static DebugLogConfig& Instance();

  std::atomic<bool> consoleEnabled{false};
  std::atomic<bool> syslogEnabled{false};
  std::atomic<bool> eventLogEnabled{true};
  std::atomic<bool> blockingSyslog{true};
  std::atomic<bool> syslogHeader{true};
  std::atomic<uint32_t> syslogFacility{0};
  std::atomic<int32_t> sizeLimit{2000000};
  std::atomic<bool> autoRoll{false};
  std::atomic<int32_t> dailyFileAge{0};
  std::atomic<bool> dayFolder{true};  // one folder per day in day-folder mode

  // Called on the logger thread when the refresh flips a switch: syslog
  // started or closed, the debug file reopened or closed, the event source
  // registered or deregistered.
  std::function<void(DebugLogger&, bool)> onSyslogSwitch;
  std::function<void(DebugLogger&, bool)> onDebugFileSwitch;
  std::function<void(DebugLogger&, bool)> onEventLogSwitch;

  // Reads the key's values as a set-up does (the host list is emptied and
  // the ident reset first).
  void ReadConfiguration(DebugLogger& logger);
  // The periodic refresh of the running logger.
  void Refresh(DebugLogger& logger);
};

bool DebugLogSetup(const char* applicationName, const char* keyPath, bool currentUser, const char* debugFilePath,
                   DebugFileNotify* notify);
bool DebugLogSetupW(const WCHAR* applicationName, const WCHAR* keyPath, bool currentUser,
                    const WCHAR* debugFilePath, DebugFileNotify* notify);
bool DebugLogSetupDaily(const char* defaultIdent, const char* applicationName, const char* keyPath,
                        bool currentUser, const char* rootFolder, DebugFileNotify* notify);
bool DebugLogSetupDailyW(const WCHAR* defaultIdent, const WCHAR* applicationName, const WCHAR* keyPath,
                         bool currentUser, const WCHAR* rootFolder, DebugFileNotify* notify);
// Returns right after the start, without waiting for the logger thread.
bool DebugLogSetupDailyW(const WCHAR* defaultIdent, const WCHAR* applicationName, const WCHAR* keyPath,
                         bool currentUser, const WCHAR* rootFolder);
bool DebugLogSetupFromSettings(const DebugLogSettings& settings);
