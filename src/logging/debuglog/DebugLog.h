#pragma once
// The levelled debug logger of the device libraries: free functions on the
// one process-wide logger. Levels: 0 and 1 error, 2 warning, 3 notice,
// 4 information, 5 the logger's report of an invalid log call (passes every
// threshold), 6 entry and exit traces, 7 data traces.
//
// Every log call first tests its level, then checks its format and
// arguments (a bad pointer gives a diagnostic line instead of a crash),
// then formats at most 1023 characters. None of them throws.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/core/WinTypes.h"

class DebugLineNotify;
class DebugFileNotify;

// ---- log calls --------------------------------------------------------------
// Narrow formats take narrow texts; in wide formats %s takes a wide text and
// %S a narrow one. A null user text is shown as "<null>".

void DebugLog(int32_t level, const char* format, ...);
void DebugLogW(int32_t level, const WCHAR* format, ...);
void DebugLogId(int32_t level, uint32_t messageId, const char* format, ...);
void DebugLogWId(int32_t level, uint32_t messageId, const WCHAR* format, ...);
void DebugLogUser(const char* userText, int32_t level, const char* format, ...);
void DebugLogWUser(const WCHAR* userText, int32_t level, const WCHAR* format, ...);
void DebugLogUserId(const char* userText, int32_t level, uint32_t messageId, const char* format, ...);
void DebugLogWUserId(const WCHAR* userText, int32_t level, uint32_t messageId, const WCHAR* format, ...);
// Queued even before the logger has started.
void DebugLogAlways(int32_t level, const char* format, ...);
void DebugLogWAlways(int32_t level, const WCHAR* format, ...);

void DebugLogV(int32_t level, const char* format, va_list args);
void DebugLogWV(int32_t level, const WCHAR* format, va_list args);

// Logs a non-empty text unchanged (as the argument of "%s") with that level
// and id; returns the text, or null. The two middle arguments are unused.
const WCHAR* DebugLogWText(int32_t level, uint32_t messageId, const void* unused1, const void* unused2,
                           const WCHAR* text);

// Queues an already formatted text without the level test and the argument
// check, only while started; a thread id below 1 means the calling thread.
void DebugLogPutText(int32_t level, uint32_t messageId, int32_t threadId, const char* text, const char* userText);
void DebugLogPutTextW(int32_t level, uint32_t messageId, int32_t threadId, const WCHAR* text,
                      const WCHAR* userText);

// ---- control ----------------------------------------------------------------

// Stops the logger thread and waits for it; does nothing and gives 0 while
// a line notification is installed, else 1.
int DebugLogStop();
bool DebugLogIsStarted();
// True when the level is at or below one of the four sink levels, or is 5.
bool DebugLogAccepts(int32_t level);
// Sets the debug file and syslog levels; false for a level above 15.
bool DebugLogSetLevel(int32_t level);
// 0 plain text, 1 UTF-8, 2 UTF-16LE, used from the next opening of a debug
// file; other values are ignored.
void DebugLogSetEncoding(uint32_t encoding);
// Installs the receiver of every accepted line (called at once on the
// thread that logs, instead of queueing) and marks the logger started;
// true for a non-null pointer.
bool DebugLogSetLineNotify(DebugLineNotify* notify);
DebugFileNotify* DebugLogSetFileNotify(DebugFileNotify* notify);
int32_t DebugLogSetDefaultLevel(int32_t level);
int32_t DebugLogGetLevel();
int32_t DebugLogSetInstance(int32_t instance);
void DebugLogSetDailyFile(bool daily);
bool DebugLogSetSplitLines(bool split);
void DebugLogSetEnvironmentReport(bool report);
void DebugLogSetMessageModule(const char* moduleName);
void DebugLogSetDefaultIdent(const char* ident);
bool DebugLogIsFileActive();
// Copies the configured debug file path (thread code page), cut to
// length - 1 characters; the copied length, or 0.
size_t DebugLogGetFileName(char* buffer, size_t length);

// At most one line per period at the more severe level A: A for a null
// time pointer; B while no more than `seconds` (0: the event log time
// threshold) have passed since *lastTime; else the one caller that moves
// *lastTime to now gets A and every other caller B.
int32_t DebugLogThrottleLevel(int64_t* lastTime, int32_t levelA, int32_t levelB, uint32_t seconds);

// The calling thread's name for the thread report; both may be called at
// any time from any thread, and do nothing once the registry is destroyed.
void DebugLogRegisterThread(const char* name);
void DebugLogUnregisterThread();
