/*
 * Routes the foundation's log calls to the debug logger and the component logger through one table
 * of function pointers. A static initialiser installs it at start-up, and GlobalLogger installs it
 * again on each call.
 */
#include "logging/clogger/FoundationLoggerHooks.h"

#include "foundation/diagnostics/LoggerHooks.h"
#include "logging/clogger/CLogger.h"
#include "logging/debuglog/DebugLog.h"

namespace {

// Uses PrintV, since a va_list cannot be passed on as variadic arguments.
void ComponentLogV(const char* file, int line, const char* component, int32_t priority, const char* format,
                   va_list args) {
  GlobalLogger().SetLocation(file, line).PrintV(component, priority, format, args);
}

}  // namespace

void InstallFoundationLoggerHooks() {
  LoggerHooks hooks;
  hooks.debugLogV = DebugLogV;
  hooks.debugPutTextW = DebugLogPutTextW;
  hooks.registerThread = DebugLogRegisterThread;
  hooks.unregisterThread = DebugLogUnregisterThread;
  hooks.componentLogV = ComponentLogV;
  InstallLoggerHooks(hooks);
}

namespace {

// Before main: a thread may start, and log, before either logger is used.
[[maybe_unused]] const bool g_installed = (InstallFoundationLoggerHooks(), true);

}  // namespace
