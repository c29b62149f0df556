/*
 * Logs one line when asked and another from the destructor, so the exit line appears whichever way
 * the traced scope is left.
 */
#include "rpc/server/LogFuncEntry.h"

#include <cstdarg>
#include <cstdio>

#include "logging/clogger/CLogger.h"

namespace {

constexpr int32_t kTracePriority = 20;

}  // namespace

LogFuncEntry::LogFuncEntry(const char* component) : component_(component ? component : "") { exitText_[0] = '\0'; }

// The text goes in as an insert, so a percent sign in it is not read as a format.
LogFuncEntry::~LogFuncEntry() { LOG_PRINT(component_, kTracePriority, "Exit. %s", exitText_); }

bool LogFuncEntry::Traced() const { return GlobalLogger().Wants(component_, kTracePriority); }

void LogFuncEntry::Entry(const char* format, ...) {
  if (!Traced()) return;
  char text[kTextSize] = "";
  if (format) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    text[kTextSize - 1] = '\0';
  }
  LOG_PRINT(component_, kTracePriority, "Enter. %s", text);
}

// Each call overwrites the text before it, so the exit line carries the last one.
void LogFuncEntry::ExitText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(exitText_, sizeof exitText_, format, arguments);
  va_end(arguments);
  exitText_[kTextSize - 1] = '\0';
}
