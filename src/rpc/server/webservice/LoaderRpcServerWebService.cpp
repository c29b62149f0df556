// The web-service handlers: a newer loader program, the device owner's
// update notifications, the software bundles for the device and the bundle
// preferred for the next package database load.

#include <strings.h>

#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "foundation/system/VersionValues.h"
#include "loader/engine/Loader.h"
#include "logging/clogger/CLogger.h"
#include "packages/GlobalSettings.h"
#include "packages/database/PackageDB.h"
#include "programmers/modules/ModuleVersion.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/core/values/LoaderRpcResultRecords.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/server/LogFuncEntry.h"
#include "rpc/server/ServerText.h"

namespace {

constexpr const char* kComponent = "LoaderRpcServer";
constexpr int kLocalBundleName = 6361;
constexpr int kLocalBundleDescription = 6362;
constexpr const char16_t* kSourceMarker = u";source:";

// Sources of a bundle: their words, and the kinds the package database
// takes.
constexpr int kSourceOther = 0, kSourceFileshare = 1, kSourceRegistry = 2, kSourceWevon = 3;

// The text comes from the client that made the failing call, so that client must still exist here.
// Priority 1 goes with failures that become the call's result, 10 with those the bundle summary
// carries on after.
void LogServiceError(int priority, int32_t code, RpcWebClient& client) {
  const std::u16string text = client.GetErrorText();
  LOG_PRINT(kComponent, priority, "Wevon error encountered: %i - %S", code, text.c_str());
}

// Compares the whole answer without regard to case: "YES" counts, while an empty answer or any
// other word does not.
bool IsYes(const std::u16string& answer) { return strcasecmp(ToEngineText(answer).c_str(), "yes") == 0; }

// The device's identity: false when HardwareID or VendorID is not set.
struct DeviceIdentity {
  // The numbers stay 0 when the device has no value, so hasPin is what tells a missing PIN from
  // one that was read.
  uint32_t hardwareId = 0, vendorId = 0, pin = 0;
  bool hasPin = false;
  std::string platform, applications;
};

// Works on a configuration that ReadDeviceConfig has already filled. A missing PIN does not make
// it fail: the upgrade check and the bundle summary go on without one, and the subscription
// handlers test hasPin themselves. The version texts and the PIN are fetched before the two
// required numbers are checked.
bool ReadIdentity(const DeviceConfig& config, DeviceIdentity* identity) {
  config.GetOSVersionTexts(&identity->platform, &identity->applications);
  identity->hasPin = config.GetParameter(DeviceConfig::kPIN, &identity->pin);
  return config.GetParameter(DeviceConfig::kHardwareID, &identity->hardwareId) &&
         config.GetParameter(DeviceConfig::kVendorID, &identity->vendorId);
}

// The bundle flags both kinds of bundle share.
bool NeedsEligibility(uint64_t bundleApplications, uint64_t deviceApplications) {
  // Both tests must hold: a bundle with applications 4.7.0 fails the first one whatever the device
  // runs, and one at 5.0.0 or above still has to exceed the device's version after both are
  // truncated.
  return bundleApplications >= ParseVersion("5.0.0") &&
         TruncateVersion(bundleApplications, 1) > TruncateVersion(deviceApplications, 1);
}

}  // namespace

// Makes a new client from the factory for each call and reports the outcome of Initialize through
// `code`. The client is returned even when Initialize fails, because the handlers then ask it for
// the error text; they must check `code` before making a request with it.
std::unique_ptr<RpcWebClient> LoaderRpcServer::OpenWebClient(uint32_t hardwareId, uint32_t pin, uint32_t vendorId,
                                                             int32_t* code) {
  RpcWebClientIdentity identity;
  identity.hardwareId = hardwareId;
  identity.pin = pin;
  identity.languageId = static_cast<uint32_t>(languageId_);
  identity.vendorId = vendorId;
  identity.deviceKey = engine_.GetDeviceKeyText();
  identity.userAgentVersion = engine_.GetInstalledLoaderVersion();
  identity.invoker = engine_.GetInvoker();
  GetWevonServiceURL(&identity.serviceUrl);
  std::unique_ptr<RpcWebClient> client = webClients_();
  *code = client->Initialize(identity);
  return client;
}

// Failures travel in the results and not in the return value, which is true on each path, as it is
// in the other handlers here.
bool LoaderRpcServer::CheckSorvaneUpgrade(const RpcParams&, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::CheckSorvaneUpgrade");
  trace.Entry();
  // 1-2.
  const int read = ReadDeviceConfig();
  if (read != 0) {
    CTRPC::SetLoaderResult(results, read);
    return true;
  }
  DeviceIdentity device;
  if (!ReadIdentity(engine_.GetDeviceConfig(), &device)) {
    CTRPC::SetLoaderResult(results, 3);
    return true;
  }
  // 3-5.
  int32_t code = 0;
  std::unique_ptr<RpcWebClient> client = OpenWebClient(device.hardwareId, device.pin, device.vendorId, &code);
  std::u16string url;
  // Skipped when Initialize failed, so `code` keeps the first failure and one branch below handles
  // both cases.
  if (code == 0) code = client->SorvaneCheck(engine_.GetInstalledLoaderVersion(), &url);
  if (code != 0) {
    LogServiceError(1, code, *client);
    CTRPC::SetLoaderResult(results, MapWevonResult(code, 21, engine_.GetInvoker()));
    // Drops whatever the failed call may have left, so "url" is still set but empty beside the
    // error result.
    url.clear();
  }
  results.SetResultString("url", url.c_str());
  return true;
}

bool LoaderRpcServer::GetSubscriptionInfo(const RpcParams&, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::GetSubscriptionInfo");
  trace.Entry();
  // 1-2.
  const int read = ReadDeviceConfig();
  if (read != 0) {
    CTRPC::SetLoaderResult(results, read);
    return true;
  }
  DeviceIdentity device;
  // The subscription query needs a PIN, unlike the upgrade check. A missing identity or PIN gives
  // 24 here, where SetSubscriptionInfo gives 3.
  if (!ReadIdentity(engine_.GetDeviceConfig(), &device) || !device.hasPin) {
    CTRPC::SetLoaderResult(results, 24);
    return true;
  }
  // 3-5.
  int32_t code = 0;
  std::unique_ptr<RpcWebClient> client = OpenWebClient(device.hardwareId, device.pin, device.vendorId, &code);
  std::u16string answer;
  // This call takes applications before platform, the reverse of NotificationSubscription. Both
  // are plain strings, so the compiler would not notice a swap.
  if (code == 0) code = client->NotificationCheck(ToWireText(device.applications), ToWireText(device.platform), &answer);
  if (code != 0) {
    LogServiceError(1, code, *client);
    CTRPC::SetLoaderResult(results, MapWevonResult(code, 24, engine_.GetInvoker()));
    return true;
  }
  results.SetResultInt("subscribed", IsYes(answer) ? 1 : 0);
  // The check only brings back an answer word, so there is no address to report and the field is
  // sent empty.
  results.SetResultString("email", u"");
  return true;
}

bool LoaderRpcServer::SetSubscriptionInfo(const RpcParams& params, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::SetSubscriptionInfo");
  trace.Entry();
  // 1-2.
  pendingSubscriptionKind_ = 0;
  // Clearing the pending request before anything can fail means that a call which is refused, or
  // which is sent at once, leaves no earlier delayed request behind.
  pendingSubscriptionEmail_.clear();
  const int read = ReadDeviceConfig();
  if (read != 0) {
    CTRPC::SetLoaderResult(results, read);
    return true;
  }
  // 3.
  std::u16string email;
  int32_t subscribed = 0, update = 0, delay = 0;
  // Both parameters are required; a call without either one ends with 3 before the web service is
  // contacted.
  if (!params.GetParamString("email", &email) || !params.GetParamInt("subscribed", &subscribed)) {
    CTRPC::SetLoaderResult(results, 3);
    return true;
  }
  // These two are optional: their return values are ignored and both start at 0, which means no
  // update and no delay.
  params.GetParamInt("update", &update);
  params.GetParamInt("delay", &delay);
  // 4. Sent after the update, announced by the validation.
  if (delay == 1) {
    // An update takes precedence over the subscribed value: update 1 with subscribed 0 gives kind
    // 3, update 0 with subscribed 1 gives kind 1, and both 0 give kind 0. This path returns before
    // the identity is checked or a client is opened.
    pendingSubscriptionKind_ = update != 0 ? 3 : subscribed != 0 ? 1 : 0;
    pendingSubscriptionEmail_ = email;
    return true;
  }
  // 5.
  DeviceIdentity device;
  if (!ReadIdentity(engine_.GetDeviceConfig(), &device) || !device.hasPin) {
    CTRPC::SetLoaderResult(results, 3);
    return true;
  }
  int32_t code = 0;
  std::unique_ptr<RpcWebClient> client = OpenWebClient(device.hardwareId, device.pin, device.vendorId, &code);
  if (code == 0)
    code = client->NotificationSubscription(ToWireText(device.platform), ToWireText(device.applications), email,
                                            update == 1);
  if (code != 0) {
    LogServiceError(1, code, *client);
    CTRPC::SetLoaderResult(results, MapWevonResult(code, 24, engine_.GetInvoker()));
  }
  return true;
}

namespace {

// The bundle list as it is built: the remembered preferred and eligible
// versions and the device's versions the flags compare with.
struct BundleList {
  CTRPC::LoaderRpcBundleSummaryImpl summary;
  uint64_t platform = 0, applications = 0;
  // Set by a service bundle marked preferred or by a remembered local one. Once set,
  // AddLocalBundle no longer marks a newer local bundle as preferred.
  bool hasPreferred = false;
  // Version of the remembered local bundle that needs eligibility. Left empty when there is none,
  // and then the search for an older local bundle is skipped.
  std::string eligible;
};

// A bundle of the local installation, flagged against the device.
void AddLocalBundle(BundleList& list, const BundleInfo& info, bool remember) {
  auto* bundle = new CTRPC::LoaderRpcBundleImpl;
  // The integer tells the origin: 1 for a local bundle, 0 for one from the service.
  bundle->SetFieldInt(0, 1);
  bundle->SetFieldString(0, ToWireText(info.version + ";source:registry").c_str());
  bundle->SetFieldString(3, ToWireText(info.version).c_str());
  bundle->SetFieldString(4, ToWireText(info.platformVersion).c_str());
  bundle->SetFieldString(5, ToWireText(info.applicationsVersion).c_str());
  const std::string shortApplications = ModuleVersion(info.applicationsVersion.c_str()).Format(2, 0);
  // The name and the description are two server texts filled with the same inserts, the shortened
  // applications version and the carrier, and go to string fields 1 and 2.
  for (const auto& [field, id] : {std::pair{1, kLocalBundleName}, std::pair{2, kLocalBundleDescription}}) {
    const std::string text = FormatServerString(id, {platform::MessageInsert::Text(shortApplications.c_str()),
                                                     platform::MessageInsert::Text(info.carrier.c_str())});
    bundle->SetFieldString(field, ToWireText(text).c_str());
  }
  const uint64_t platform = ParseVersion(info.platformVersion.c_str());
  const uint64_t applications = ParseVersion(info.applicationsVersion.c_str());
  // One lower version is enough to count as older: platform 4.9 with applications 6.0 on a device
  // at 5.0 and 5.0 sets flag 2. Flag 0 needs both versions equal. What remains is newer in at
  // least one and older in neither, and becomes preferred only if nothing before it was.
  if (platform < list.platform || applications < list.applications) {
    bundle->SetFieldBool(2, true);
  } else if (platform == list.platform && applications == list.applications) {
    bundle->SetFieldBool(0, true);
  } else if (!list.hasPreferred) {
    bundle->SetFieldBool(1, true);
    if (remember) list.hasPreferred = true;
  }
  // Independent of the chain above, so a bundle can be both preferred and in need of eligibility.
  // Only a remembered bundle leaves its version for the older-bundle search.
  if (NeedsEligibility(applications, list.applications)) {
    bundle->SetFieldBool(3, true);
    if (remember) list.eligible = info.version;
  }
  list.summary.AddBundle(bundle);
}

}  // namespace

bool LoaderRpcServer::GetBundleSummary(const RpcParams&, RpcResults& results) {
  LogFuncEntry trace("LoaderRpcServer::GetBundleSummary");
  trace.Entry();
  // 1-2.
  const int read = ReadDeviceConfig();
  if (read != 0) {
    CTRPC::SetLoaderResult(results, read);
    return true;
  }
  const DeviceConfig& config = engine_.GetDeviceConfig();
  DeviceIdentity device;
  if (!ReadIdentity(config, &device)) {
    CTRPC::SetLoaderResult(results, 3);
    return true;
  }
  BundleList list;
  // Parsed once, since the service's bundles and the local ones are all compared with these two
  // numbers.
  list.platform = ParseVersion(device.platform.c_str());
  list.applications = ParseVersion(device.applications.c_str());
  // 3-4.
  const int invoker = engine_.GetInvoker();
  int32_t code = 0;
  std::unique_ptr<RpcWebClient> client = OpenWebClient(device.hardwareId, device.pin, device.vendorId, &code);
  std::vector<WevonBundleInfo> offered;
  if (code == 0) code = client->BundleVersionQuery(ToWireText(device.platform), ToWireText(device.applications), &offered);
  // Reset on each query, so the flag tells about the latest answer only.
  webServiceRefused_ = false;
  if (code != 0) {
    // These failures are only logged and the list goes on with local bundles: any code when the
    // invoker is not 1, and the four listed codes for invoker 1. For invoker 1, code 1010 also
    // goes on but sets webServiceRefused_, and any other code ends the call with a mapped result.
    if (invoker != 1 || code == 1002 || code == 1003 || code == 1005 || code == 1006) {
      LogServiceError(10, code, *client);
    } else if (code == 1010) {
      webServiceRefused_ = true;
      LogServiceError(10, code, *client);
    } else {
      LogServiceError(1, code, *client);
      CTRPC::SetLoaderResult(results, MapWevonResult(code, 24, invoker));
      return true;
    }
  }
  // 5.
  list.summary.SetFieldInt(0, static_cast<int32_t>(device.hardwareId));
  list.summary.SetFieldInt(1, static_cast<int32_t>(device.vendorId));
  // 6. The service's bundles; a bundle's id is its version.
  const int count = static_cast<int>(offered.size());
  for (int i = 0; i < count; ++i) {
    const WevonBundleInfo& entry = offered[i];
    auto* bundle = new CTRPC::LoaderRpcBundleImpl;
    bundle->SetFieldInt(0, 0);
    bundle->SetFieldString(0, (entry.id + kSourceMarker + u"wevon").c_str());
    bundle->SetFieldString(1, entry.name.c_str());
    bundle->SetFieldString(2, entry.description.c_str());
    bundle->SetFieldString(3, entry.id.c_str());
    bundle->SetFieldString(4, entry.platformVersion.c_str());
    bundle->SetFieldString(5, entry.appsVersion.c_str());
    // Current and preferred are the service's own verdict; the older and eligibility flags below
    // are worked out here against the device's versions.
    bundle->SetFieldBool(0, entry.current);
    bundle->SetFieldBool(1, entry.preferred);
    const uint64_t applications = ParseVersion(ToEngineText(entry.appsVersion).c_str());
    bundle->SetFieldBool(2, ParseVersion(ToEngineText(entry.platformVersion).c_str()) < list.platform ||
                                applications < list.applications);
    bundle->SetFieldBool(3, NeedsEligibility(applications, list.applications));
    list.summary.AddBundle(bundle);
    // Keeps a local bundle added later from being marked preferred as well.
    if (entry.preferred) list.hasPreferred = true;
    LOG_PRINT(kComponent, 20, "Wevon bundle %i of %i: %S %s%s", i + 1, count, entry.id.c_str(),
              entry.current ? "(current)" : "", entry.preferred ? "(preferred)" : "");
  }
  // 7. The local installation's bundle, for a device counted eligible.
  {
    std::unique_ptr<BundleDatabase> local = bundleDatabases_(registryRoot_, languageId_);
    // The services flag is set on a copy, so the engine's own configuration does not change.
    DeviceConfig eligible(config);
    eligible.SetServicesPresent(true);
    local->LoadRegisteredPackages(eligible, invoker);
    BundleInfo info;
    if (local->GetBundleInfo(&info)) AddLocalBundle(list, info, true);
  }
  // 8. An older local bundle that needs no eligibility.
  if (!list.eligible.empty()) {
    std::unique_ptr<BundleDatabase> older = bundleDatabases_(registryRoot_, languageId_);
    // The signature is given before the load. It names no bundle or platform, only the device's
    // applications version with the registry as source; the mode is 3 for a device at 5.0.0 or
    // above and 1 below that.
    older->UpdateLoadSignature(nullptr, nullptr, device.applications.c_str(), kSourceRegistry,
                               list.applications >= ParseVersion("5.0.0") ? 3 : 1, 0);
    // This copy keeps the device's real services state, unlike the one used for the first load.
    DeviceConfig copy(config);
    older->LoadRegisteredPackages(copy, invoker);
    BundleInfo info;
    // Must be strictly lower than the remembered version: if the second load finds the same bundle
    // again, it is not listed twice.
    if (older->GetBundleInfo(&info) && ParseVersion(info.version.c_str()) < ParseVersion(list.eligible.c_str()))
      AddLocalBundle(list, info, false);
  }
  // 9.
  list.summary.WriteResults(results);
  return true;
}

bool LoaderRpcServer::SetPreferredBundle(const RpcParams& params, RpcResults&) {
  LogFuncEntry trace("LoaderRpcServer::SetPreferredBundle");
  trace.Entry();
  // 1-2.
  std::u16string value;
  // Without the parameter nothing is changed and no error is set.
  if (!params.GetParamString("bundle_version", &value)) return true;
  std::u16string bundle = value, word;
  const size_t marker = value.find(kSourceMarker);
  if (marker != std::u16string::npos) {
    bundle = value.substr(0, marker);
    word = value.substr(marker + std::char_traits<char16_t>::length(kSourceMarker));
  }
  // 3. Without a bundle the device's own versions are asked for.
  std::string platform, applications;
  // The configuration is read only when no bundle is named. If that read fails, both texts stay
  // empty and the request is still made.
  if (bundle.empty() && ReadDeviceConfig() == 0)
    engine_.GetDeviceConfig().GetOSVersionTexts(&platform, &applications);
  // 4.
  const int kind = word == u"fileshare"  ? kSourceFileshare
                   : word == u"registry" ? kSourceRegistry
                   : word == u"wevon"    ? kSourceWevon
                                         : kSourceOther;
  // 5. A change is reloaded by the next summary, however many calls
  // follow it.
  const std::string bundleText = ToEngineText(bundle);
  // With no engine database the request is not stored anywhere; it is only logged below.
  if (packagedb::PackageDB* database = EngineDatabase()) {
    if (database->SetRequestedVersions(bundleText.c_str(), platform.c_str(), applications.c_str(), kind, 0, 1))
      reloadNeeded_ = true;
  }
  // 6.
  LOG_PRINT(kComponent, 20, "Bundle: \"%S\", platform: \"%s\", apps: \"%s\", source: \"%S\"", bundle.c_str(),
            platform.c_str(), applications.c_str(), word.c_str());
  return true;
}
