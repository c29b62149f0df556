/*
 * Prints a log entry as one line, converted to the process's code page, and flushes it at once.
 */
#include "logging/sinks/ConsoleSink.h"

#include <string>

#include "logging/debuglog/DebugLogger.h"
#include "platform/codepage/CodePage.h"

void ConsoleSink::WriteConsoleLine(DebugLogger& logger, const DebugLogLine& line) {
  if (!enabled_.load()) return;
  // Level 5 entries are printed whatever the console level is.
  if (line.level > logger.ConsoleLevel() && line.level != 5) return;
  // Message id 0x10005 shows as 00005; an entry of level 3 without an id shows as 30000.
  const uint32_t id = line.messageId ? (line.messageId & 0xFFFFu) : static_cast<uint32_t>(line.level) * 10000u;
  std::string text;
  if (line.text && *line.text) {
    const int size = win::WideCharToMultiByte(win::CP_ACP, 0, line.text, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminator: "abc" gives 4 and is trimmed to 3.
    if (size > 1) {
      text.resize(static_cast<size_t>(size));
      win::WideCharToMultiByte(win::CP_ACP, 0, line.text, -1, text.data(), size, nullptr, nullptr);
      text.resize(static_cast<size_t>(size - 1));
    }
  }
  FILE* out = output_ ? output_ : stdout;
  fprintf(out, "[%05u] (%02d:%02d:%02d.%03d):{0x%04X} %s\n", id, line.time.wHour, line.time.wMinute,
          line.time.wSecond, line.time.wMilliseconds, line.threadId, text.c_str());
  fflush(out);
}
