#pragma once
// Program-wide glue that start-up installs: the forwarding of the levelled
// debug logger's lines and of the web service client's log lines into the
// component logger, and the web service endpoint setting.

#include <cstdint>
#include <string>

#include "logging/debuglog/DebugLogNotify.h"

// Writes every debug-logger line to the component logger under "Loader"
// with priority 20, on the thread that logged it.
class log_handler : public DebugLineNotify {
 public:
  void OnLine(const qor::QORString& text) override;
  // Sets the debug logger's level to 6 and installs this object.
  void Install();
};

// The one process-wide log_handler; it is never destroyed.
log_handler& GlobalLogHandler();

// Sets the debug logger's level to 6 and installs the process-wide
// log_handler (or `notify`).
void InstallDebugLogForwarding();
void InstallDebugLogForwarding(DebugLineNotify* notify);

// Makes WevonClientLogCallback (enable) or nothing the web service
// client's log output; the result of WevonClient::InitializeLoggingFacility.
int32_t InitWevonClientLogging(bool enable);
// Level 0 becomes priority 1, level 1 priority 10, any other 20; the text
// is logged as it stands.
void WevonClientLogCallback(const char* component, int32_t level, const char* text);

// HKEY_LOCAL_MACHINE "Software\Orvanta\Sorvane", value "_WevonURL".
inline constexpr const char* kWevonSettingsKey = "Software\\Orvanta\\Sorvane";
// Used when "_WevonURL" is missing or empty.
inline constexpr const char16_t* kDefaultWevonServiceURL = u"https://wevon.orvanta.com/cs/cs";
void GetWevonServiceURL(std::u16string* url);
