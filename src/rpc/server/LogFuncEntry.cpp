#include "rpc/server/LogFuncEntry.h"

#include <cstdarg>
#include <cstdio>

#include "logging/clogger/CLogger.h"

LogFuncEntry::LogFuncEntry(const char* component) : component_(component ? component : "") {}

LogFuncEntry::~LogFuncEntry() { LOG_PRINT(component_.c_str(), 20, "Exit. %s", exitText_); }

void LogFuncEntry::Entry(const char* format, ...) {
  char text[kTextSize] = "";
  if (format) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    text[kTextSize - 1] = '\0';
  }
  LOG_PRINT(component_.c_str(), 20, "Enter. %s", text);
}

void LogFuncEntry::ExitText(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(exitText_, sizeof exitText_, format, arguments);
  va_end(arguments);
  exitText_[kTextSize - 1] = '\0';
}
