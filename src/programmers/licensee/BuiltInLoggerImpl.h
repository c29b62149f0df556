#pragma once
// The one logger handed to every licensee plug-in: its lines go to the
// component logger as they are, never used as a format.

#include "licensee/LicenseePluginAbi.h"

class BuiltInLoggerImpl final : public BuiltInLogger {
 public:
  void Log(const char* sourceFile, int line, const char* component, int priority, const char* message) override;
};

// The process-wide instance.
BuiltInLoggerImpl& TheBuiltInLogger();
