#pragma once
// The Windows event log over the system log: an event source is an
// openlog(3) identity and each report one syslog(3) record (journald picks
// it up where it runs). Tests swap in a backend that keeps the reports.

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace win {

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Null when the source name is empty; the server must be null (local).
HANDLE RegisterEventSourceW(const WCHAR* server, const WCHAR* source);
BOOL DeregisterEventSource(HANDLE eventLog);
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD stringCount,
                  DWORD dataSize, const WCHAR** strings, void* data);

}  // namespace win

namespace platform {

struct EventLogRecord {
  std::u16string source;
  WORD type;
  WORD category;
  DWORD eventId;
  std::vector<std::u16string> strings;
};

class EventLogBackend {
 public:
  virtual ~EventLogBackend() = default;
  virtual void Report(const EventLogRecord& record) = 0;
};

// Keeps every report, for tests.
class MemoryEventLog : public EventLogBackend {
 public:
  void Report(const EventLogRecord& record) override;
  std::vector<EventLogRecord> Records();

 private:
  std::mutex lock_;
  std::vector<EventLogRecord> records_;
};

// Null restores the system log. The backend is not owned and must outlive
// its use.
void SetEventLogBackend(EventLogBackend* backend);

}  // namespace platform
