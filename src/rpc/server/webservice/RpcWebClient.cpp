/*
 * Carries the handlers' web-service calls to a WevonClient, turning string objects into the
 * pointers that client takes and passing its codes back unchanged. Initialize comes before the
 * requests, and GetErrorText asks the same client object, so the text belongs to the call that
 * failed. MapWevonResult then turns a failing code into the loader result that a handler reports.
 */
#include "rpc/server/webservice/RpcWebClient.h"

namespace {

class WevonRpcWebClient final : public RpcWebClient {
 public:
  int32_t Initialize(const RpcWebClientIdentity& identity) override {
    // The null first argument is the parent window, which a server does not have.
    return client_.Initialize(nullptr, identity.hardwareId, identity.pin, identity.languageId, identity.vendorId,
                              identity.deviceKey.c_str(), identity.userAgentVersion.c_str(), identity.invoker,
                              identity.serviceUrl.c_str());
  }
  int32_t SorvaneCheck(const std::u16string& programVersion, std::u16string* url) override {
    return client_.SorvaneCheck(programVersion.c_str(), *url);
  }
  int32_t NotificationCheck(const std::u16string& applications, const std::u16string& platform,
                            std::u16string* answer) override {
    return client_.NotificationCheck(applications.c_str(), platform.c_str(), *answer);
  }
  int32_t NotificationSubscription(const std::u16string& platform, const std::u16string& applications,
                                   const std::u16string& email, bool update) override {
    // The client insists on an output text here; it is dropped, and the caller sees only the
    // returned code.
    std::u16string code;
    return client_.NotificationSubscription(nullptr, platform.c_str(), applications.c_str(), email.c_str(), code,
                                            update);
  }
  int32_t NotificationSubscriptionMove(const std::u16string& platform, const std::u16string& applications) override {
    std::u16string code;
    // Null stands in the address position because a move keeps the subscribed address and changes
    // only the versions.
    return client_.NotificationSubscriptionChange(nullptr, platform.c_str(), applications.c_str(), nullptr, false, 0,
                                                  0, 0, code);
  }
  int32_t BundleVersionQuery(const std::u16string& platform, const std::u16string& applications,
                             std::vector<WevonBundleInfo>* bundles) override {
    return client_.BundleVersion(platform.c_str(), applications.c_str(), *bundles);
  }
  int32_t UpgradeStatus(const RpcUpgradeReport& report, std::u16string* result) override {
    return client_.UpgradeStatusChange(report.previousApplications.c_str(), report.previousPlatform.c_str(),
                                       report.bundle.c_str(), report.targetApplications.c_str(),
                                       report.targetPlatform.c_str(), report.code, report.message.c_str(),
                                       report.newPin, report.newHardwareId, report.newVendorId, report.remote,
                                       report.retries, *result);
  }
  int32_t UpgradeStatusShort(const RpcUpgradeReport& report, std::u16string* result) override {
    // The bundle, the target versions and the new device numbers of the report are not sent in
    // this form.
    return client_.UpgradeStatus(report.previousApplications.c_str(), report.previousPlatform.c_str(), report.code,
                                 report.message.c_str(), report.remote, report.retries, *result);
  }
  std::u16string GetErrorText() override { return client_.GetErrorText(); }

 private:
  WevonClient client_;
};

}  // namespace

std::unique_ptr<RpcWebClient> MakeWevonRpcWebClient() { return std::make_unique<WevonRpcWebClient>(); }

// Meant for failing codes only: 0 would also come back as the fallback. With fallback 24, code
// 1997 gives 23 for invoker 1 and 24 for invoker 2.
int MapWevonResult(int32_t code, int fallback, int invoker) {
  switch (code) {
    case 1997:
      return invoker == 1 ? 23 : fallback;
    case 2:
      return 22;
    case 1010:
      return 25;
    default:
      return fallback;
  }
}
