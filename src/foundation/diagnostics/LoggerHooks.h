#pragma once
// The two loggers live in the logging library, above this one. The few
// pieces here that log (the thread bases, the timer thread, the log call
// argument check and the file-system entry) reach them through these hooks,
// which the logging library installs while the program starts. In a program
// without it the lines go nowhere.

#include <cstdarg>
#include <cstdint>

#include "platform/core/WinTypes.h"

struct LoggerHooks {
  // DebugLogV: a levelled debug-log call.
  void (*debugLogV)(int32_t level, const char* format, va_list args) = nullptr;
  // DebugLogPutTextW: an already formatted line, queued as it is.
  void (*debugPutTextW)(int32_t level, uint32_t messageId, int32_t threadId, const WCHAR* text,
                        const WCHAR* userText) = nullptr;
  // DebugLogRegisterThread / DebugLogUnregisterThread: the thread-name registry.
  void (*registerThread)(const char* name) = nullptr;
  void (*unregisterThread)() = nullptr;
  // A line of the component logger (LOG_PRINT) with its source location.
  void (*componentLogV)(const char* file, int line, const char* component, int32_t priority, const char* format,
                        va_list args) = nullptr;
};

// Installs every hook that is set in `hooks`; the others keep their value.
void InstallLoggerHooks(const LoggerHooks& hooks);

// The calls the foundation makes; each does nothing while its hook is unset.
// Formats are in the logger's dialect (%I64u and the like).
void HookedDebugLog(int32_t level, const char* format, ...);
void HookedDebugPutTextW(int32_t level, uint32_t messageId, int32_t threadId, const WCHAR* text,
                         const WCHAR* userText);
void HookedRegisterThread(const char* name);
void HookedUnregisterThread();
void HookedComponentLog(const char* file, int line, const char* component, int32_t priority, const char* format,
                        ...);
