/*
 * Adapts two log streams to LOG_PRINT and reads one address from the registry. Debug-logger lines
 * arrive through the installed notify object, client lines through a plain function pointer. Both
 * pass their text as the argument of "%s", so a percent sign inside a message is never read as a
 * format directive.
 */
#include "packages/GlobalSettings.h"

#include "foundation/registry/RegKey.h"
#include "logging/clogger/CLogger.h"
#include "logging/debuglog/DebugLog.h"
#include "packages/WevonClient.h"
#include "platform/registry/Registry.h"

namespace {

constexpr int32_t kForwardingLevel = 6;

}  // namespace

void log_handler::OnLine(const qor::QORString& text) {
  qor::QORString line(text);
  const char* narrow = line.NarrowText();
  LOG_PRINT("Loader", 20, "%s", narrow ? narrow : "");
}

void log_handler::Install() { InstallDebugLogForwarding(this); }

log_handler& GlobalLogHandler() {
  // Lines may arrive while static objects are destroyed: never freed.
  static log_handler* handler = new log_handler;
  return *handler;
}

void InstallDebugLogForwarding() { InstallDebugLogForwarding(&GlobalLogHandler()); }

void InstallDebugLogForwarding(DebugLineNotify* notify) {
  DebugLogSetLevel(kForwardingLevel);
  DebugLogSetLineNotify(notify);
}

int32_t InitWevonClientLogging(bool enable) {
  return WevonClient::InitializeLoggingFacility(enable ? WevonClientLogCallback : nullptr);
}

void WevonClientLogCallback(const char* component, int32_t level, const char* text) {
  const int32_t priority = level == 0 ? 1 : level == 1 ? 10 : 20;
  LOG_PRINT(component, priority, "%s", text ? text : "");
}

void GetWevonServiceURL(std::u16string* url) {
  if (!url) return;
  RegKey key(win::HKEY_LOCAL_MACHINE, kWevonSettingsKey, false, win::KEY_READ);
  std::u16string value;
  // A value that exists but is empty counts as missing, so the caller gets the default address
  // rather than an empty one.
  if (key.QueryWideString(u"_WevonURL", &value) && !value.empty()) {
    *url = value;
    return;
  }
  *url = kDefaultWevonServiceURL;
}
