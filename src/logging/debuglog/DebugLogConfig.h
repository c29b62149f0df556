#pragma once
// The settings of the levelled debug logger: the set-up calls that read
// them from one registry key (under HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE) and start the logger, and the periodic refresh that
// reads them again on the logger thread.

#include <cstdint>

#include "logging/sinks/ConsoleSink.h"
#include "logging/sinks/DebugFileSink.h"
#include "logging/sinks/EventLogSink.h"
#include "logging/sinks/SyslogSink.h"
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

// The process's four standard sinks and the reading of the settings into
// them and into the logger. Set-up installs each sink into a slot that is
// still empty (tests install their own first). Never destroyed: the
// logger's own static destructor closes the sinks on its way out.
class DebugLogConfig {
 public:
  static DebugLogConfig& Instance();

  EventLogSink eventLog;
  ConsoleSink console;
  SyslogSink syslog;
  DebugFileSink debugFile;

  // Puts the standard sinks into the logger's empty slots. Only while the
  // logger thread does not run.
  void InstallSinks(DebugLogger& logger);
  // Whether the logger's slot holds the standard sink of its kind.
  bool Installed(const DebugLogger& logger, DebugLogSinkKind kind);

  // The four sinks back as new ones, for tests that share one process.
  // Only while the logger thread does not run and no slot holds them.
  void RestoreDefaults();

  // Reads the key's values as a set-up does (the host list is emptied and
  // the ident reset first). Only while the logger thread does not run.
  void ReadConfiguration(DebugLogger& logger);
  // The periodic refresh of the running logger (logger thread): a switch
  // that turns starts or closes its sink.
  void Refresh(DebugLogger& logger);

 private:
  DebugLogConfig() = default;
  DebugLogSink* StandardSink(DebugLogSinkKind kind);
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
