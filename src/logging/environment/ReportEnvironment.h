#pragma once
// Describes the machine and the process in the debug log: identity, host
// and system version, processor, memory, disk, uptime, time zone, network
// provider and addresses, component versions and the running processes.
// The debug logger runs it at the start of every debug file; every line
// goes to one report callback. Nothing is thrown to the caller.

#include <cstdint>
#include <string>

#include "foundation/fts/FtsUtilities.h"
#include "platform/core/WinTypes.h"

class ReportEnvironment {
 public:
  // Reports through the debug logger (DebugLogWAlways, format "%s").
  ReportEnvironment();
  // Reports through another callback (tests, other owners).
  explicit ReportEnvironment(fts::ReportCallback report);
  virtual ~ReportEnvironment() = default;

  // The whole report.
  void ReportEnvironmentVersions();
  // The program's path and the account it runs as ("domain\user").
  void GetServiceInfo(std::u16string& modulePath, std::u16string& account);
  // Processor, memory, disk, uptime and time zone; stops after the level-1
  // line when the processor key is missing.
  void ReportSystemInfo();
  // Memory lines of `report`, or of the debug logger for null.
  static void ReportSystemMemoryInfo(ReportEnvironment* report);
  // One line per running process; falls back to ReportCurrentProcessesNT
  // when the process snapshot cannot be taken.
  void ReportCurrentProcesses();
  void ReportCurrentProcessesNT();
  // The program file of a service (a systemd unit, see the platform's
  // service configuration) and its version; false when either is missing.
  bool GetServiceVersion(const WCHAR* serviceName, std::u16string& path, DWORD& first, DWORD& second,
                         DWORD& third, DWORD& fourth);

  // Where the process list is read; tests point it elsewhere.
  std::string procRoot = "/proc";

  // The current time minus the system uptime; 0 when that is unknown.
  static int64_t GetBootTime();

  // The debug logger's callback: the text at the level, nothing else.
  static int LoggerCallback(int32_t level, int32_t progressLevel, int32_t total, int32_t index,
                            const WCHAR* text, const char* function, int32_t line, void* reserved);

  // The report's uptime and time-zone lines (uptime -1 or 0: unknown;
  // offset in seconds west of UTC).
  static std::u16string UpTimeLine(int64_t seconds);
  static std::u16string TimeZoneLine(const std::u16string& name, long offsetWest);

 private:
  void Report(int32_t level, const char* function, int32_t line, const WCHAR* format, ...);
  void ReportProviderVersions();
  void ReportLocalAddresses();
  void ReportWinsockCatalog();
  void ReportXmlParser();
  void ReportDataAccess();

  fts::ReportCallback report_;
  int64_t startTime_;
};

// System uptime in seconds, -1 when unknown (failures go to the callback).
int64_t GetUpTimeSecs(fts::ReportCallback report);

// Removes spaces and tabs at both ends, in place.
void TrimBlanks(std::u16string& text);
