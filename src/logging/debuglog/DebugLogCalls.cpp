// The log calls: level test, argument check, format, hand over.

#include <cstring>
#include <string>

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/QORString.h"
#include "logging/debuglog/DebugLog.h"
#include "foundation/diagnostics/DebugLogArgumentCheck.h"
#include "logging/debuglog/DebugLogger.h"
#include "platform/format/Printf.h"
#include "platform/threading/PointerProbe.h"
#include "platform/threading/ThreadApi.h"

namespace {

// Output is cut to this many characters less one.
constexpr size_t kFormatSize = 1024;
// Bounds the readability probe of a narrow format: the search for its terminating zero ends after
// this many characters.
constexpr size_t kProbeChars = 1024;
const WCHAR kNullText[] = u"<null>";

// Narrow text becomes wide as the string type converts it: through the
// Windows-1252 table on a 1252 system, else with the thread's code page.
std::u16string Widen(const char* text) {
  // A conversion that yields no text becomes an empty string, so callers can take c_str() without
  // a null test.
  NarrowToWide wide(text, g_systemCodePageIs1252);
  return wide.Text() ? std::u16string(wide.Text()) : std::u16string();
}

// A caller that names no user text gives none; a null user text is shown
// like a null argument and never read.
struct UserText {
  // Keeps "no user text" apart from "a null user text": with false nothing is handed on, with true
  // and a null pointer "<null>" is shown.
  bool given;
  const void* text;
};

// Converts format and user text to wide for the argument check, but formats with the narrow
// original and widens the finished line.
void LogNarrow(UserText user, int32_t level, uint32_t messageId, bool always, const char* format, va_list args) {
  DebugLogger* logger = DebugLogger::Instance();
  // The level test comes before any conversion, so a rejected call costs little.
  if (!logger || !logger->Accepts(level)) return;

  // Probed before the conversion below, which would otherwise read through a bad pointer.
  const bool readable = format != nullptr && !win::IsBadStringPtrA(format, kProbeChars);
  NarrowToWide wideFormat(readable ? format : nullptr, g_systemCodePageIs1252);
  std::u16string wideUser;
  if (user.given) wideUser = user.text ? Widen(static_cast<const char*>(user.text)) : kNullText;
  // A readable format whose conversion gives no text is passed as an empty string, so null here
  // means only an unreadable format.
  if (!DebugLogCheckArguments(level, readable ? (wideFormat.Text() ? wideFormat.Text() : u"") : nullptr, args, messageId,
                              user.given ? wideUser.c_str() : nullptr, false, true))
    return;
  // Tested after the argument check, so a call is checked even when its line is then dropped
  // because the logger has not started.
  if (!always && !logger->Started()) return;

  char buffer[kFormatSize];
  win::_vsnprintf(buffer, kFormatSize, format, args);
  // _vsnprintf writes no terminating zero when the output fills the buffer. A text of 1500
  // characters is thus cut to 1023 plus this zero.
  buffer[kFormatSize - 1] = 0;
  NarrowToWide line(buffer, g_systemCodePageIs1252);
  logger->Enqueue(level, messageId, win::GetCurrentThreadId(), line.Text() ? line.Text() : u"",
                  user.given ? wideUser.c_str() : nullptr);
}

// The wide twin of LogNarrow: nothing needs converting, so the format goes to the check unprobed
// and the user text is passed on by pointer.
void LogWide(UserText user, int32_t level, uint32_t messageId, bool always, const WCHAR* format, va_list args) {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || !logger->Accepts(level)) return;

  const WCHAR* userText = nullptr;
  if (user.given) userText = user.text ? static_cast<const WCHAR*>(user.text) : kNullText;
  if (!DebugLogCheckArguments(level, format, args, messageId, userText, true)) return;
  if (!always && !logger->Started()) return;

  WCHAR buffer[kFormatSize];
  win::_vsnwprintf(buffer, kFormatSize, format, args);
  // As in LogNarrow, a full buffer comes back without a terminating zero.
  buffer[kFormatSize - 1] = 0;
  logger->Enqueue(level, messageId, win::GetCurrentThreadId(), buffer, userText);
}

constexpr UserText kNoUser{false, nullptr};

}  // namespace

// Usable once per function, because it declares args, and only where the last named parameter is
// called format, which va_start needs.
#define LOADER_LOG_FORWARD(call)  \
  va_list args;                   \
  va_start(args, format);         \
  call;                           \
  va_end(args)

void DebugLog(int32_t level, const char* format, ...) {
  LOADER_LOG_FORWARD(LogNarrow(kNoUser, level, 0, false, format, args));
}

void DebugLogW(int32_t level, const WCHAR* format, ...) {
  LOADER_LOG_FORWARD(LogWide(kNoUser, level, 0, false, format, args));
}

// The caller keeps its va_start and va_end; after the call its args must not be read again without
// a restart.
void DebugLogV(int32_t level, const char* format, va_list args) { LogNarrow(kNoUser, level, 0, false, format, args); }

void DebugLogWV(int32_t level, const WCHAR* format, va_list args) { LogWide(kNoUser, level, 0, false, format, args); }

void DebugLogId(int32_t level, uint32_t messageId, const char* format, ...) {
  LOADER_LOG_FORWARD(LogNarrow(kNoUser, level, messageId, false, format, args));
}

void DebugLogWId(int32_t level, uint32_t messageId, const WCHAR* format, ...) {
  LOADER_LOG_FORWARD(LogWide(kNoUser, level, messageId, false, format, args));
}

void DebugLogUser(const char* userText, int32_t level, const char* format, ...) {
  LOADER_LOG_FORWARD(LogNarrow(UserText{true, userText}, level, 0, false, format, args));
}

void DebugLogWUser(const WCHAR* userText, int32_t level, const WCHAR* format, ...) {
  LOADER_LOG_FORWARD(LogWide(UserText{true, userText}, level, 0, false, format, args));
}

void DebugLogUserId(const char* userText, int32_t level, uint32_t messageId, const char* format, ...) {
  LOADER_LOG_FORWARD(LogNarrow(UserText{true, userText}, level, messageId, false, format, args));
}

void DebugLogWUserId(const WCHAR* userText, int32_t level, uint32_t messageId, const WCHAR* format, ...) {
  LOADER_LOG_FORWARD(LogWide(UserText{true, userText}, level, messageId, false, format, args));
}

// Passing true skips only the test for a started logger; the level test and the argument check
// still apply.
void DebugLogAlways(int32_t level, const char* format, ...) {
  LOADER_LOG_FORWARD(LogNarrow(kNoUser, level, 0, true, format, args));
}

void DebugLogWAlways(int32_t level, const WCHAR* format, ...) {
  LOADER_LOG_FORWARD(LogWide(kNoUser, level, 0, true, format, args));
}

const WCHAR* DebugLogWText(int32_t level, uint32_t messageId, const void*, const void*, const WCHAR* text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  // The text goes in as an argument, so a percent sign in it, as in "50% done", is not taken for a
  // conversion.
  DebugLogWId(level, messageId, u"%s", text);
  return text;
}

void DebugLogPutTextW(int32_t level, uint32_t messageId, int32_t threadId, const WCHAR* text,
                      const WCHAR* userText) {
  DebugLogger* logger = DebugLogger::Instance();
  if (!logger || !logger->Started()) return;
  // Thread ids 0 and -5 both become the calling thread's id, while 1234 is used as given.
  const uint32_t thread = threadId < 1 ? win::GetCurrentThreadId() : static_cast<uint32_t>(threadId);
  logger->Enqueue(level, messageId, thread, text, userText, false);
}

void DebugLogPutText(int32_t level, uint32_t messageId, int32_t threadId, const char* text, const char* userText) {
  DebugLogger* logger = DebugLogger::Instance();
  // Tested here as well as in DebugLogPutTextW, to spare the conversions while the logger is not
  // started. The converted strings are temporaries that live until that call returns.
  if (!logger || !logger->Started()) return;
  DebugLogPutTextW(level, messageId, threadId, Widen(text).c_str(), userText ? Widen(userText).c_str() : nullptr);
}
