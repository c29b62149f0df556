/*
 * Turns a plug-in's log call into one line of the global component logger, replacing null strings
 * by empty ones before they are used.
 */
#include "programmers/licensee/BuiltInLoggerImpl.h"

#include "logging/clogger/CLogger.h"

void BuiltInLoggerImpl::Log(const char* sourceFile, int line, const char* component, int priority,
                            const char* message) {
  GlobalLogger()
      .SetLocation(sourceFile ? sourceFile : "", line)
      .Print(component ? component : "", priority, "%s", message ? message : "");
}

BuiltInLoggerImpl& TheBuiltInLogger() {
  static BuiltInLoggerImpl logger;
  return logger;
}
