#pragma once
// The software-update web service as the server's handlers use it: one
// client made for one call, initialised with the device's identity. The
// default is a real WevonClient; tests script the codes and answers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packages/WevonClient.h"

// What a client is initialised with (no parent window: the server has
// none).
struct RpcWebClientIdentity {
  uint32_t hardwareId = 0;
  uint32_t pin = 0;
  uint32_t languageId = 0;
  uint32_t vendorId = 0;
  std::u16string deviceKey;
  std::u16string userAgentVersion;
  int32_t invoker = 0;
  std::u16string serviceUrl;
};

// An upgrade-status report; the short form sends only the previous
// versions, the code, the message, the remote flag and the retries.
struct RpcUpgradeReport {
  std::u16string previousApplications, previousPlatform;
  std::u16string bundle, targetApplications, targetPlatform;
  int32_t code = 0;
  std::u16string message;
  uint32_t newPin = 0, newHardwareId = 0, newVendorId = 0;
  bool remote = false;
  int32_t retries = 0;
};

class RpcWebClient {
 public:
  virtual ~RpcWebClient() = default;

  // Every call answers 0 or a client code.
  virtual int32_t Initialize(const RpcWebClientIdentity& identity) = 0;
  // A newer loader program: its download address.
  virtual int32_t SorvaneCheck(const std::u16string& programVersion, std::u16string* url) = 0;
  // Whether the device's owner is subscribed: "yes" or another answer.
  virtual int32_t NotificationCheck(const std::u16string& applications, const std::u16string& platform,
                                    std::u16string* answer) = 0;
  // Subscribes the address (`update`: changes the subscribed address; an
  // empty address with `update` removes it).
  virtual int32_t NotificationSubscription(const std::u16string& platform, const std::u16string& applications,
                                           const std::u16string& email, bool update) = 0;
  // Moves an existing subscription to new versions, without an address.
  virtual int32_t NotificationSubscriptionMove(const std::u16string& platform,
                                               const std::u16string& applications) = 0;
  virtual int32_t BundleVersionQuery(const std::u16string& platform, const std::u16string& applications,
                                     std::vector<WevonBundleInfo>* bundles) = 0;
  // The service's answer text goes to `result`.
  virtual int32_t UpgradeStatus(const RpcUpgradeReport& report, std::u16string* result) = 0;
  virtual int32_t UpgradeStatusShort(const RpcUpgradeReport& report, std::u16string* result) = 0;
  // The text of the last error.
  virtual std::u16string GetErrorText() = 0;
};

using RpcWebClientFactory = std::function<std::unique_ptr<RpcWebClient>()>;

// A client on a real WevonClient.
std::unique_ptr<RpcWebClient> MakeWevonRpcWebClient();

// The loader result of a web-service code: 1997 gives 23 for the invoker
// kind 1 ("skyrack"), 2 gives 22, 1010 gives 25; any other code, and 1997
// for another invoker, gives `fallback`.
int MapWevonResult(int32_t code, int fallback, int invoker);
