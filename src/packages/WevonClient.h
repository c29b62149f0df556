#pragma once
// The client of the web software-download service: one object talks to one
// service address over verified HTTPS. Every request is an XML document
// posted to that address and every reply an XML document read by one of
// the reply parsers; single files are fetched by address. Results are
// numeric codes with the text of the last one kept; nothing throws. Its log
// lines go to an output of its own: the debugger until a log function is
// installed.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/WindowTypes.h"

using HINTERNET = void*;
class CProgressStatusCallback;
class WevonDocument;

// One bundle of a bundle list.
struct WevonBundleInfo {
  std::u16string name;
  std::u16string description;
  std::u16string id;
  std::u16string platformVersion;
  std::u16string appsVersion;
  bool preferred = false;
  bool current = false;
};

class WevonClient {
 public:
  // Receives the component name, the level and the finished message.
  using LogFunction = void (*)(const char* component, int32_t level, const char* message);
  // Waits between attempts; the default sleeps.
  using Sleeper = std::function<void(uint32_t milliseconds)>;
  // Reads a reply (bytes as received) into its own output; may set the
  // message. Returns a result code.
  using ReplyParser = std::function<int32_t(const std::string& reply, std::u16string& message)>;

  WevonClient();
  ~WevonClient();
  WevonClient(const WevonClient&) = delete;
  WevonClient& operator=(const WevonClient&) = delete;

  // Installs `function` (null: the debugger output) as the output of the
  // client's logging and logs that it did through it. Always 0.
  static int32_t InitializeLoggingFacility(LogFunction function);

  // Formats a message (cut to 2047 characters) and hands it to the
  // installed output; the debugger gets it when there is none or the
  // function throws.
  static void Log(const char* component, int32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static void LogV(const char* component, int32_t level, const char* format, va_list args);

  // Opens the session for the service (with a DNS flush) and negotiates the
  // protocol version: the lower of "2.0" and the service's latest
  // supported version, "1.1" when it gives none. 0, or 2 with every handle
  // closed. Null texts count as empty.
  int32_t Initialize(HWND parentWindow, uint32_t hardwareId, uint32_t pin, uint32_t languageId, uint32_t vendorId,
                     const char16_t* billingId, const char16_t* userAgentVersion, int32_t clientKind,
                     const char16_t* serviceUrl);

  const std::u16string& GetErrorText() const { return lastErrorText_; }
  // Stores the text of a result code (returns the code) or a given text.
  int32_t SetErrorText(int32_t code);
  void SetErrorText(const std::u16string& text);
  static std::u16string ErrorTextOf(int32_t code);

  int32_t InitHttpSession(const std::u16string& url, bool flushDns);
  int32_t InitHttpRequest(const char* verb);
  // Posts the body (3 when it is not XML; nothing is sent) with the retry,
  // redirect and proxy policy; 0 with the reply, 2, 3, 6 or 1997.
  int32_t SendHttpRequest(const std::u16string& body, std::string& reply);
  int32_t PostRequest(const std::u16string& body, const ReplyParser& parser);
  bool GetRedirectLocation(std::u16string& location);

  // 0, 4, 1995 (not found) or 1996 (503); the error text (may be null) gets
  // "Error 0x%X, HTTP response %i" or is emptied. Touches no field.
  int32_t DownloadFile(const std::u16string& url, CProgressStatusCallback* callback, std::string* errorText) const;
  int32_t GetLatestSupportedVersion(std::string& text);

  // Requests of the service; each holds the lock for its whole exchange.
  int32_t VendorXmlFetch(std::string& reply);
  int32_t SorvaneCheck(const char16_t* programVersion, std::u16string& url);
  int32_t BundleUpgrade(const char16_t* scmVersion, std::string& reply);
  int32_t NotificationSubscribe(const char16_t* scmVersion, const char16_t* platformVersion,
                                const char16_t* appsVersion, const char16_t* email, std::u16string& resultCode);
  int32_t NotificationSubscriptionChange(const char16_t* scmVersion, const char16_t* platformVersion,
                                         const char16_t* appsVersion, const char16_t* email, bool billingInNewState,
                                         uint32_t newPin, uint32_t newHardwareId, uint32_t newVendorId,
                                         std::u16string& resultCode);
  int32_t NotificationSubscription(const char16_t* scmVersion, const char16_t* platformVersion,
                                   const char16_t* appsVersion, const char16_t* email, std::u16string& resultCode,
                                   bool change);
  int32_t UpgradeStatus(const char16_t* fromAppsVersion, const char16_t* fromPlatformVersion, int32_t statusCode,
                        const char16_t* message, bool remote, int32_t retries, std::u16string& resultCode);
  int32_t UpgradeStatusChange(const char16_t* fromAppsVersion, const char16_t* fromPlatformVersion,
                              const char16_t* toScmVersion, const char16_t* toAppsVersion,
                              const char16_t* toPlatformVersion, int32_t statusCode, const char16_t* message,
                              uint32_t toPin, uint32_t toHardwareId, uint32_t toVendorId, bool remote,
                              int32_t retries, std::u16string& resultCode);
  int32_t NotificationCheck(const char16_t* version, const char16_t* platformVersion, std::u16string& status);
  int32_t BundleVersion(const char16_t* platformVersion, const char16_t* appsVersion,
                        std::vector<WevonBundleInfo>& bundles);

  // The reply parsers.
  static int32_t ParseWevonXML(const std::string& reply, std::string& output, std::u16string& message);
  static int32_t ParseWevonVersionCheckXML(const std::string& reply, std::u16string& output,
                                           std::u16string& message);
  static int32_t ParseWevonResultCodeXML(const std::string& reply, std::u16string& output, std::u16string& message);
  static int32_t ParseWevonNotifCheckXML(const std::string& reply, std::u16string& output, std::u16string& message);
  static int32_t ParseWevonBundleInfoXML(const std::string& reply, std::vector<WevonBundleInfo>& output,
                                         std::u16string& message);
  // The first errorResponse decides: 1999 and "Unknow remote error.", or
  // its child's text and a code 1001-1008 from a "code" child.
  static int32_t ParseErrorResponse(const WevonDocument& document, std::u16string& message);

  // The address as it may be logged: without "user:password@".
  static std::string WithoutCredentials(const std::u16string& url);

  // Drops the host from the resolver cache when the system offers it.
  static void FlushDnsCacheEntry(const std::u16string& host);
  // Called with the host on every flush; for tests.
  static void SetDnsFlushHook(std::function<void(const std::u16string& host)> hook);

  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  void CloseHandles();
  void CloseRequest();

  const std::u16string& ProtocolVersion() const { return protocolVersion_; }
  uint64_t ProtocolVersionValue() const { return protocolVersionValue_; }
  bool HasOpenSession() const { return sessionHandle_ != nullptr; }
  int32_t RedirectCount() const { return redirectCount_; }

 private:
  std::u16string Identity(uint32_t value) const;

  std::recursive_mutex lock_;
  HINTERNET sessionHandle_ = nullptr;
  HINTERNET connectionHandle_ = nullptr;
  HINTERNET requestHandle_ = nullptr;
  HWND parentWindow_ = nullptr;
  int32_t clientKind_ = 0;
  uint64_t protocolVersionValue_ = 0;
  std::u16string protocolVersion_;
  std::u16string billingId_;
  std::u16string serviceUrl_;
  std::u16string urlPath_;
  std::u16string userAgentVersion_;
  uint16_t port_ = 0;
  uint32_t hardwareId_ = 0;
  uint32_t pin_ = 0;
  uint32_t languageId_ = 0;
  uint32_t vendorId_ = 0;
  int32_t redirectCount_ = 0;
  std::u16string lastErrorText_;
  Sleeper sleeper_;
};
