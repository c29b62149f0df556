/*
 * Implements the debug logger's functions so that each call is stored in one shared record, under
 * its lock, for tests to inspect.
 */
#include <cstdarg>
#include <cstring>

#include "ThreadLogDouble.h"
#include "logging/DebugLog.h"

ThreadLogRecord& ThreadLog() {
  static ThreadLogRecord record;
  return record;
}

void DebugLog(int32_t level, const char* format, ...) {
  RecordedLogCall call{level, format, 0, 0, 0};
  va_list args;
  va_start(args, format);
  // Arguments are read only for formats containing this text; reading a type the caller did not
  // pass would be undefined.
  if (std::strstr(format, "Handle=0x%I64x")) {
    call.id = va_arg(args, unsigned);
    call.handle = va_arg(args, uint64_t);
    call.timeout = va_arg(args, int64_t);
  }
  va_end(args);
  std::lock_guard<std::mutex> guard(ThreadLog().lock);
  ThreadLog().calls.push_back(call);
}

void DebugLogRegisterThread(const char* name) {
  std::lock_guard<std::mutex> guard(ThreadLog().lock);
  ThreadLog().registered.push_back(name);
}

void DebugLogUnregisterThread() {
  std::lock_guard<std::mutex> guard(ThreadLog().lock);
  ++ThreadLog().unregistered;
}
