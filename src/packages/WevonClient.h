#pragma once
// The client of the web software-download service. Its log lines go to an
// output of its own: the debugger until a log function is installed.

#include <cstdarg>
#include <cstdint>

class WevonClient {
 public:
  // Receives the component name, the level and the finished message.
  using LogFunction = void (*)(const char* component, int32_t level, const char* message);

  // Installs `function` (null: the debugger output) as the output of the
  // client's logging and logs that it did through it. Always 0.
  static int32_t InitializeLoggingFacility(LogFunction function);

  // Formats a message (cut to 2047 characters) and hands it to the
  // installed output; the debugger gets it when there is none or the
  // function throws.
  static void Log(const char* component, int32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static void LogV(const char* component, int32_t level, const char* format, va_list args);
};
