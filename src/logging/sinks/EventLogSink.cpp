/*
 * Turns log lines into Windows event log records. Opening the sink or switching it on first writes
 * the source's registry entry and then takes a source handle; each later line is filtered by
 * level, mapped to an event type and reported through that handle. The handle also marks the
 * registered state, so registering or deregistering twice does nothing.
 */
#include "logging/sinks/EventLogSink.h"

#include <string>

#include "logging/debuglog/DebugLogger.h"
#include "platform/eventlog/EventLog.h"
#include "platform/filesystem/ShellFolders.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"

namespace {

constexpr size_t kMaxKeyLength = 259;
constexpr DWORD kTypesSupported = 7;

struct EventType {
  WORD type;
  DWORD defaultId;
};

// Levels without a case, such as 4, return false and leave the output untouched, so the line is
// not reported. The low 16 bits of a default id are the level times 10000: 0x7530 is 30000 for
// level 3. Level 0 shares the entry of level 1.
bool EventTypeOf(int32_t level, EventType* out) {
  switch (level) {
    case 0:
    case 1: *out = {win::EVENTLOG_ERROR_TYPE, 0xEFFF2710u}; return true;
    case 2: *out = {win::EVENTLOG_WARNING_TYPE, 0xAFFF4E20u}; return true;
    case 3: *out = {win::EVENTLOG_INFORMATION_TYPE, 0x6FFF7530u}; return true;
    case 5: *out = {win::EVENTLOG_INFORMATION_TYPE, 0x6FFFC350u}; return true;
    default: return false;
  }
}

void WriteRegistration(const std::u16string& source, const std::u16string& messageModule) {
  std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
  if (path.size() > kMaxKeyLength) path.resize(kMaxKeyLength);
  HKEY key = nullptr;
  if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key,
                           nullptr) != win::ERROR_SUCCESS)
    return;
  WCHAR file[260 + 1] = {};
  // A null module makes GetModuleFileNameW return the path of the running executable.
  HMODULE module = messageModule.empty() ? nullptr : win::GetModuleHandleW(messageModule.c_str());
  // A named module that is not loaded leaves the registration without a file.
  const DWORD length = (messageModule.empty() || module) ? win::GetModuleFileNameW(module, file, 260) : 0;
  // Zero means failure and 260 a truncated path; neither is stored.
  if (length > 0 && length < 260) {
    win::RegSetValueExW(key, u"TypesSupported", 0, win::REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                        sizeof kTypesSupported);
    // The length excludes the terminator, which a REG_SZ value has to include.
    win::RegSetValueExW(key, u"EventMessageFile", 0, win::REG_SZ, reinterpret_cast<const BYTE*>(file),
                        (length + 1) * sizeof(WCHAR));
  }
  win::RegCloseKey(key);
}

}  // namespace

EventLogSink::~EventLogSink() { DeregisterEventSource(); }

void EventLogSink::SetEnabled(DebugLogger& logger, bool enabled) {
  // The exchange stores the new value before RegisterEventSource tests it.
  if (enabled == enabled_.exchange(enabled)) return;
  if (enabled)
    RegisterEventSource(logger);
  else
    DeregisterEventSource();
}

void EventLogSink::RegisterEventSource(DebugLogger& logger) {
  if (!enabled_.load() || source_ || logger.eventSourceName.empty()) return;
  WriteRegistration(logger.eventSourceName, logger.messageModule);
  source_ = win::RegisterEventSourceW(nullptr, logger.eventSourceName.c_str());
}

void EventLogSink::DeregisterEventSource() {
  if (!source_) return;
  win::DeregisterEventSource(source_);
  source_ = nullptr;
}

void EventLogSink::ReportToEventLog(DebugLogger& logger, const DebugLogLine& line) {
  if (!enabled_.load() || !source_) return;
  // Level 5 bypasses the limit: with a limit of 2, level 3 is dropped but level 5 is reported.
  if (line.level > logger.EventLogLevel() && line.level != 5) return;
  EventType type{};
  if (!EventTypeOf(line.level, &type)) return;
  const WCHAR* strings[] = {line.text ? line.text : u""};
  win::ReportEventW(source_, type.type, 0, line.messageId ? line.messageId : type.defaultId, nullptr, 1, 0, strings,
                    nullptr);
}
