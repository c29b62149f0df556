// Control of the one levelled debug logger, and the thread-name calls.

#include <atomic>
#include <ctime>
#include <string>

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/WideToNarrow.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogNotify.h"
#include "logging/debuglog/DebugLogger.h"
#include "logging/debuglog/ThreadNameRegistry.h"
#include "platform/threading/ThreadApi.h"

namespace {

// A null result of the conversion becomes an empty string, so callers can assign the value or take
// c_str() without a test of their own.
std::u16string WidenThreadCodePage(const char* text) {
  NarrowToWide wide(text, false);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

}  // namespace

// Returns 1 only when it has passed the stop on to the logger. While a line notification is
// installed it returns 0 and leaves the logger alone, as it does once the logger has been
// destroyed.
int DebugLogStop() {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || !logger->NoLineNotify()) return 0;
  logger->Stop();
  return 1;
}

bool DebugLogIsStarted() {
  DebugLogger* logger = DebugLogger::Instance();
  return logger && logger->Started();
}

bool DebugLogAccepts(int32_t level) {
  DebugLogger* logger = DebugLogger::Instance();
  return logger && logger->Accepts(level);
}

// With a receiver installed, Enqueue() hands lines over on the calling thread, so logging works
// without the logger thread ever running. That is why the started flag is raised here and not left
// to Run(). The receiver is stored first, so a thread that sees the flag also finds the receiver.
// The result only tells whether notify was non-null.
bool DebugLogSetLineNotify(DebugLineNotify* notify) {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger) return false;
  logger->SetLineNotify(notify);
  logger->SetStarted(true);
  logger->SetFileDateToday();
  return notify != nullptr;
}

DebugFileNotify* DebugLogSetFileNotify(DebugFileNotify* notify) {
  if (DebugLogger* logger = DebugLogger::Instance()) logger->SetFileNotify(notify);
  return notify;
}

// Returns its argument even when the logger ignores it: 16 comes back as 16 while the default
// level stays as it was.
int32_t DebugLogSetDefaultLevel(int32_t level) {
  if (DebugLogger* logger = DebugLogger::Instance()) logger->SetDefaultLevel(level);
  return level;
}

int32_t DebugLogGetLevel() {
  DebugLogger* logger = DebugLogger::Instance();
  return logger ? logger->DebugFileLevel() : 0;
}

// Values outside 1..998 are not stored but are still returned, so the result does not show whether
// the number was taken.
int32_t DebugLogSetInstance(int32_t instance) {
  DebugLogger* logger = DebugLogger::Instance();
  if (logger && instance >= 1 && instance <= 998) logger->SetInstanceValue(instance);
  return instance;
}

void DebugLogSetDailyFile(bool daily) {
  if (DebugLogger* logger = DebugLogger::Instance()) logger->SetDailyFile(daily);
}

// Returns the previous setting, which lets a caller restore it later.
bool DebugLogSetSplitLines(bool split) {
  DebugLogger* logger = DebugLogger::Instance();
  return logger ? logger->SetSplitLines(split) : false;
}

void DebugLogSetEnvironmentReport(bool report) {
  if (DebugLogger* logger = DebugLogger::Instance()) logger->SetEnvironmentReport(report);
}

void DebugLogSetMessageModule(const char* moduleName) {
  if (DebugLogger* logger = DebugLogger::Instance()) logger->messageModule = WidenThreadCodePage(moduleName);
}

void DebugLogSetDefaultIdent(const char* ident) {
  if (DebugLogger* logger = DebugLogger::Instance()) logger->defaultIdent = WidenThreadCodePage(ident);
}

bool DebugLogIsFileActive() {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || !logger->DebugFileEnabled()) return false;
  DebugLogSink* file = logger->Sink(DebugLogSinkKind::DebugFile);
  return file && file->IsOpen();
}

// Copies at most length - 1 bytes and always terminates what it copies: a 12-byte path and a
// length of 8 give 7 bytes, a zero in buffer[7] and the result 7. When it returns early with 0,
// the buffer is left untouched.
size_t DebugLogGetFileName(char* buffer, size_t length) {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || buffer == nullptr || length == 0 || !logger->DebugFileEnabled() || logger->debugFilePath.empty())
    return 0;
  WideToNarrow narrow(logger->debugFilePath.c_str(), false);
  const std::string path = narrow.Text() ? narrow.Text() : "";
  const size_t copied = path.size() < length - 1 ? path.size() : length - 1;
  path.copy(buffer, copied);
  buffer[copied] = 0;
  return copied;
}

// Lets one event through at levelA and gives repeats within the period levelB. With a stored time
// of 1000 and 60 seconds, a call at 1060 gets levelB; a call at 1061 gets levelA and stores 1061.
// A levelB result leaves the stored time alone, so repeats do not extend the period.
int32_t DebugLogThrottleLevel(int64_t* lastTime, int32_t levelA, int32_t levelB, uint32_t seconds) {
  if (lastTime == nullptr) return levelA;
  if (seconds == 0) {
    DebugLogger* logger = DebugLogger::Instance();
    seconds = logger ? logger->EventLogTimeThreshold() : 60;
  }
  // The caller's variable is a plain integer shared between threads; atomic_ref makes the load and
  // the exchange below atomic. Other code that touches it at the same time must do so atomically
  // too.
  std::atomic_ref<int64_t> stored(*lastTime);
  int64_t before = stored.load();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (now - before <= static_cast<int64_t>(seconds)) return levelB;
  // When several threads find the period over at once, only the one whose exchange succeeds
  // reports at levelA; the others see a changed value and get levelB.
  return stored.compare_exchange_strong(before, now) ? levelA : levelB;
}

void DebugLogRegisterThread(const char* name) {
  const DWORD id = win::GetCurrentThreadId();
  if (ThreadNameRegistry* registry = ThreadNameRegistry::Instance()) {
    registry->Register(id, name);
    DebugLogW(3, u"[DIAG] EVENT=Register_thread, THREADID=0x%X, THREADNAME=\"%s\"", id,
              WidenThreadCodePage(name).c_str());
  }
}

void DebugLogUnregisterThread() {
  ThreadNameRegistry* registry = ThreadNameRegistry::Instance();
  if (!registry) return;
  const DWORD id = win::GetCurrentThreadId();
  std::string name;
  // Logs only for a thread that was registered. The name is copied out because the registry has
  // already dropped its own by the time the line is formatted.
  if (registry->Unregister(id, &name))
    DebugLogW(3, u"[DIAG] EVENT=Unregister_thread, THREADID=0x%X, THREADNAME=\"%s\"", id,
              WidenThreadCodePage(name.c_str()).c_str());
}
