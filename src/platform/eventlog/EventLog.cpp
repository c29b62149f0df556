/*
 * Implements the Windows event source calls on top of a replaceable backend, with syslog as the
 * default. A registered source is a kernel object that carries just its name; ReportEventW
 * combines that name with the event's values and strings into a record and passes it to the
 * current backend. Both backends here guard their state with a mutex, so several threads may
 * report at once.
 */
#include "platform/eventlog/EventLog.h"

#include <syslog.h>

#include <atomic>

#include "platform/codepage/CodePage.h"
#include "platform/core/Handle.h"
#include "platform/core/LastError.h"

namespace {

// Converts in two passes, first for the size and then for the bytes: a single é needs 2. Empty
// text returns early because the conversion call rejects a length of zero, and a failed conversion
// also gives an empty string.
std::string Utf8(const std::u16string& text) {
  if (text.empty()) return {};
  const int size = win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                            nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                             nullptr);
  return out;
}

class SystemLog : public platform::EventLogBackend {
 public:
  void Report(const platform::EventLogRecord& record) override {
    // Held through the syslog call, so another thread cannot swap the identity between openlog and
    // the message.
    std::lock_guard<std::mutex> guard(lock_);
    // openlog keeps the pointer: the identity must live as long as the log.
    ident_ = Utf8(record.source);
    openlog(ident_.c_str(), LOG_PID, LOG_USER);
    // Types other than error and warning are logged as information.
    int priority = LOG_INFO;
    if (record.type == win::EVENTLOG_ERROR_TYPE) priority = LOG_ERR;
    if (record.type == win::EVENTLOG_WARNING_TYPE) priority = LOG_WARNING;
    std::string text;
    for (const std::u16string& s : record.strings) {
      // A space is added only once there is text, so an empty first string leaves no leading
      // blank.
      if (!text.empty()) text += ' ';
      text += Utf8(s);
    }
    // The text is passed as an argument, so percent signs in it are not read as formats. Event
    // 1000 starts with (0x000003E8).
    syslog(priority, "(0x%08X) %s", record.eventId, text.c_str());
  }

 private:
  std::mutex lock_;
  std::string ident_;
};

SystemLog& TheSystemLog() {
  static SystemLog* log = new SystemLog;  // used up to process exit
  return *log;
}

// Null selects the system log. The pointer is not owned.
std::atomic<platform::EventLogBackend*> g_backend{nullptr};

class EventSource : public win::KernelObject {
 public:
  explicit EventSource(std::u16string name) : name(std::move(name)) {}
  const std::u16string name;
};

}  // namespace

namespace platform {

void MemoryEventLog::Report(const EventLogRecord& record) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back(record);
}

// Returns a copy, so the caller can go through it while other threads keep reporting.
std::vector<EventLogRecord> MemoryEventLog::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

// A report that has already loaded the old pointer may still be using it, so the old backend must
// outlive such calls.
void SetEventLogBackend(EventLogBackend* backend) { g_backend.store(backend); }

}  // namespace platform

namespace win {

HANDLE RegisterEventSourceW(const WCHAR* server, const WCHAR* source) {
  // Only the local machine is supported: server must be null or empty, and the source needs a
  // name.
  if ((server && *server) || !source || !*source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(0);
  return new EventSource(source);
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!eventLog) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle's type is not checked, so it must come from RegisterEventSourceW.
  static_cast<EventSource*>(static_cast<KernelObject*>(eventLog))->Release();
  return TRUE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void*, WORD stringCount, DWORD,
                  const WCHAR** strings, void*) {
  // A null strings array is accepted only with a count of zero.
  if (!eventLog || (stringCount && !strings)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::EventLogRecord record{static_cast<EventSource*>(static_cast<KernelObject*>(eventLog))->name, type,
                                  category, eventId, {}};
  // A null string becomes an empty one, which keeps the later strings at their positions.
  for (WORD i = 0; i < stringCount; ++i) record.strings.emplace_back(strings[i] ? strings[i] : u"");
  platform::EventLogBackend* backend = g_backend.load();
  (backend ? *backend : static_cast<platform::EventLogBackend&>(TheSystemLog())).Report(record);
  return TRUE;
}

}  // namespace win
