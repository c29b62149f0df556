// The web-service handlers with a scripted web client and scripted bundle
// databases, and once with the real client against the loopback service.

#include <cstdlib>

#include "PackageServerFixture.h"
#include "ScriptedWebService.h"
#include "packages/GlobalSettings.h"
#include "packages/support/WevonTestService.h"
#include "platform/http/Internet.h"
#include "platform/registry/Registry.h"

namespace {

// Drives the RPC handlers through Call and checks three outcomes: the fields of the returned
// packet, the state the server keeps, and what the scripted doubles recorded. The tests change the
// shared scripts between calls, so a service code or an answer set on `web` shapes the next
// request of that name. Connect comes first in each fixture test, since the handlers work on the
// connected device. A handler's failure travels as "result:loader_result" inside a call that
// itself still returns 1. The last fixture drops the scripts and follows one request over the
// loopback connection.
TEST(MapWevonResult, ServiceCodesBecomeLoaderResults) {
  // Code 2 gives 22 whatever the fallback, and 1010 gives 25. Code 1997 becomes 23 for invoker 1
  // but stays at the caller's fallback for invokers 0 and 2. Codes 5 and 1002 have no result of
  // their own, so the fallback comes back: 21 and 24.
  const struct {
    int32_t code;
    int fallback, invoker, expected;
  } cases[] = {{1997, 24, 1, 23}, {1997, 24, 0, 24}, {1997, 21, 2, 21}, {2, 21, 0, 22},
               {2, 24, 1, 22},    {1010, 24, 0, 25}, {5, 21, 1, 21},    {1002, 24, 1, 24}};
  for (const auto& c : cases)
    EXPECT_EQ(MapWevonResult(c.code, c.fallback, c.invoker), c.expected) << c.code << " " << c.invoker;
}

class ServerWebServiceTest : public PackageServerTest {
 protected:
  void SetUp() override {
    PackageServerTest::SetUp();
    // Needs the base set-up first, because `server` is dereferenced here. The test keeps its own
    // pointers to both scripts and can go on changing them afterwards.
    UseScriptedWebService(*server, web, bundles);
  }
  // Checks only that the call went through. A handler that fails still passes here, so callers
  // look at "result:loader_result" themselves. The expectation is not fatal, and the packet is
  // returned either way.
  CTRPC::RpcPacket Ask(const char16_t* method, const CTRPC::RpcPacket& params = CTRPC::RpcPacket()) {
    CTRPC::RpcPacket results;
    EXPECT_EQ(Call(method, params, &results), 1) << ScriptedWebClient::Narrow(method);
    return results;
  }
  // A null e-mail or a negative `subscribed` leaves that parameter out of the packet, which is how
  // the cases test a missing parameter as opposed to an empty or zero one.
  static CTRPC::RpcPacket Subscription(const char16_t* email, int subscribed, int update, int delay) {
    CTRPC::RpcPacket params;
    if (email) params.SetParamString("email", email);
    if (subscribed >= 0) params.SetParamInt("subscribed", subscribed);
    params.SetParamInt("update", update);
    params.SetParamInt("delay", delay);
    return params;
  }
  // The device keeps only the parameters given (the configuration was read).
  void DeviceWith(std::initializer_list<std::pair<int, uint32_t>> parameters) {
    DeviceConfig& config = engine->GetDeviceConfigForPackages();
    // Without the reset, the parameters left by the connection would remain and an omitted one
    // would not be missing.
    config.Reset();
    for (const auto& [id, value] : parameters) config.SetParameter(id, value);
  }
  // Builds the flattened path of one bundle's field: index 2 and "name" give
  // "result:bundle:2:name".
  static std::string Bundle(const CTRPC::RpcPacket& results, int index, const char* member) {
    return ScriptedWebClient::Narrow(Text(results, "result:bundle:" + std::to_string(index) + ":" + member));
  }
  static int BundleFlag(const CTRPC::RpcPacket& results, int index, const char* member) {
    return Int(results, "result:bundle:" + std::to_string(index) + ":" + member);
  }

  std::shared_ptr<WebClientScript> web = std::make_shared<WebClientScript>();
  std::shared_ptr<BundleDatabaseScript> bundles = std::make_shared<BundleDatabaseScript>();
};

TEST_F(ServerWebServiceTest, SubscriptionsAreSentAtOnceOrKeptForTheUpdate) {
  ASSERT_EQ(Connect(), 0);
  const struct {
    const char* name;
    CTRPC::RpcPacket params;
    int32_t code;    // of the service
    int32_t result;  // -9999: none written
    // The pending kind after the call: 0 for nothing to send, 1 for a subscription, 3 for an
    // address change.
    int kind;
    std::u16string email;
    std::vector<std::string> requests;
  } cases[] = {
      {"kept, nothing to do", Subscription(u"a@x", 0, 0, 1), 0, -9999, 0, u"a@x", {}},
      {"kept, an address change whatever subscribed says", Subscription(u"b@x", 0, 1, 1), 0, -9999, 3, u"b@x", {}},
      {"kept, a subscription", Subscription(u"c@x", 1, 0, 1), 0, -9999, 1, u"c@x", {}},
      {"without e-mail the pending one goes", Subscription(nullptr, 1, 0, 1), 0, 3, 0, u"", {}},
      {"without subscribed", Subscription(u"d@x", -1, 0, 0), 0, 3, 0, u"", {}},
      {"sent at once",
       Subscription(u"e@x", 1, 1, 0),
       0,
       -9999,
       0,
       u"",
       {"NotificationSubscription platform 4.5.0.100 apps 4.5.0.12 email e@x update"}},
      {"refused by the service",
       Subscription(u"f@x", 1, 0, 0),
       1997,
       24,
       0,
       u"",
       {"NotificationSubscription platform 4.5.0.100 apps 4.5.0.12 email f@x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pending subscription from before is always cleared first.
    Ask(u"set_subscription", Subscription(u"old@x", 1, 0, 1));
    ASSERT_EQ(server->GetPendingSubscriptionKind(), 1);
    // Drops earlier requests, so that the comparison below sees only those of this case.
    web->calls.clear();
    // Set for every case, zero included, so that no case depends on the code scripted for another.
    web->codes["NotificationSubscription"] = {c.code};
    const CTRPC::RpcPacket results = Ask(u"set_subscription", c.params);
    EXPECT_EQ(Int(results, "result:loader_result"), c.result);
    EXPECT_EQ(server->GetPendingSubscriptionKind(), c.kind);
    // The first case is the only one that ends with kind 0 and still keeps its address. In the
    // others, kind 0 goes with an empty address, whether the request was dropped or sent.
    EXPECT_EQ(server->GetPendingSubscriptionEmail(), c.kind != 0 || c.email == u"a@x" ? c.email : u"");
    EXPECT_EQ(web->Requests(), c.requests);
  }
  EXPECT_TRUE(Logged("Wevon error encountered: 1997 - scripted failure", 1));
}

TEST_F(ServerWebServiceTest, SubscriptionStateAndUpgradeAddress) {
  ASSERT_EQ(Connect(), 0);
  // Upper case on purpose: "YES" must count as subscribed, while "nope" further down gives 0.
  web->answer = u"YES";
  CTRPC::RpcPacket results = Ask(u"get_subscription");
  EXPECT_EQ(Int(results, "result:subscribed"), 1);
  EXPECT_EQ(Text(results, "result:email"), u"");
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_EQ(web->Requests(), std::vector<std::string>{"NotificationCheck apps 4.5.0.12 platform 4.5.0.100"});
  ASSERT_EQ(web->identities.size(), 1u);
  const RpcWebClientIdentity& identity = web->identities[0];
  EXPECT_EQ(identity.hardwareId, kArmId);
  EXPECT_EQ(identity.vendorId, 100u);
  EXPECT_EQ(identity.pin, kPin);
  EXPECT_EQ(identity.languageId, 0x409u);
  EXPECT_EQ(identity.serviceUrl, kDefaultWevonServiceURL);
  EXPECT_EQ(identity.userAgentVersion, engine->GetInstalledLoaderVersion());

  web->answer = u"nope";
  EXPECT_EQ(Int(Ask(u"get_subscription"), "result:subscribed"), 0);
  // A failed check writes the loader result and leaves "result:subscribed" out, so a caller cannot
  // take a failure for "not subscribed".
  web->codes["NotificationCheck"] = {2};
  results = Ask(u"get_subscription");
  EXPECT_EQ(Int(results, "result:loader_result"), 22);
  EXPECT_FALSE(Has(results, "result:subscribed"));

  results = Ask(u"check_sorvaneupgrade");
  EXPECT_EQ(Text(results, "result:url"), u"https://example.invalid/Sorvane.exe");
  EXPECT_FALSE(Has(results, "result:loader_result"));
  // The fallback of this handler is 21, where get_subscription uses 24. Code 2 still maps to 22,
  // while 5 and 1997 fall through to 21.
  for (const auto& [code, result] : {std::pair{2, 22}, std::pair{5, 21}, std::pair{1997, 21}}) {
    web->codes["SorvaneCheck"] = {code};
    results = Ask(u"check_sorvaneupgrade");
    EXPECT_EQ(Int(results, "result:loader_result"), result) << code;
    EXPECT_EQ(Text(results, "result:url"), u"") << code;
  }
  // An initialisation that fails is the call's failure.
  web->codes["Initialize"] = {2};
  // SorvaneCheck was last scripted with 1997, which would give 21, so 22 can only come from the
  // failed initialisation.
  EXPECT_EQ(Int(Ask(u"check_sorvaneupgrade"), "result:loader_result"), 22);
}

TEST_F(ServerWebServiceTest, AMissingIdentityNeverReachesTheService) {
  ASSERT_EQ(Connect(), 0);
  // No PIN in this configuration. The two handlers report the gap differently: 24 from
  // get_subscription, 3 from set_subscription.
  DeviceWith({{DeviceConfig::kHardwareID, kArmId}, {DeviceConfig::kVendorID, 100}});
  EXPECT_EQ(Int(Ask(u"get_subscription"), "result:loader_result"), 24);
  EXPECT_EQ(Int(Ask(u"set_subscription", Subscription(u"a@x", 1, 0, 0)), "result:loader_result"), 3);
  // Now the PIN is there and the vendor id is missing.
  DeviceWith({{DeviceConfig::kHardwareID, kArmId}, {DeviceConfig::kPIN, kPin}});
  EXPECT_EQ(Int(Ask(u"check_sorvaneupgrade"), "result:loader_result"), 3);
  EXPECT_EQ(Int(Ask(u"get_bundle_summary"), "result:loader_result"), 3);
  // No client was even created, and the bundle summary stopped before it opened a local database.
  EXPECT_EQ(web->made, 0);
  EXPECT_EQ(bundles->made, 0);
}

TEST_F(ServerWebServiceTest, BundlesOfTheServiceAndOfTheLocalInstallation) {
  ASSERT_EQ(Connect(), 0);
  auto entry = [](const char16_t* id, const char16_t* platform, const char16_t* apps, bool preferred, bool current) {
    WevonBundleInfo info;
    info.id = id;
    info.name = std::u16string(u"Bundle ") + id;
    info.description = u"From the service";
    info.platformVersion = platform;
    info.appsVersion = apps;
    info.preferred = preferred;
    info.current = current;
    return info;
  };
  web->bundles = {entry(u"4.5.1", u"4.5.0.100", u"4.5.0.12", false, true),
                  entry(u"4.4.9", u"4.4.0.1", u"4.5.0.12", false, false),
                  entry(u"5.0.2", u"5.0.0.9", u"5.0.0.3", true, false)};
  // The local installation: a bundle for eligible devices, then an older
  // one for every device.
  bundles->bundles = {BundleInfo{"5.2.0.1", "5.2.0.4", "5.2.0.7", "Carrier A"},
                      BundleInfo{"4.6.0.2", "4.6.0.1", "4.6.0.3", "Carrier A"}};
  engine->GetDeviceConfigForPackages().SetServicesPresent(false);
  const CTRPC::RpcPacket results = Ask(u"get_bundle_summary");
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_EQ(Int(results, "result:bundle_summary:hardware_id"), static_cast<int32_t>(kArmId));
  EXPECT_EQ(Int(results, "result:bundle_summary:bundle_id"), 100);
  // Fatal, because the loop below reads indexes 0 to 4. The three service bundles come first, in
  // the service's order, then the two local ones.
  ASSERT_EQ(Int(results, "result:bundle:count"), 5) << LogText();
  const struct {
    const char* id;
    int source, current, preferred, backlevel, eligibility;
  } expected[] = {
      {"4.5.1;source:wevon", 0, 1, 0, 0, 0},     {"4.4.9;source:wevon", 0, 0, 0, 1, 0},
      {"5.0.2;source:wevon", 0, 0, 1, 0, 1},     {"5.2.0.1;source:registry", 1, 0, 0, 0, 1},
      {"4.6.0.2;source:registry", 1, 0, 0, 0, 0},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].id);
    // The id joins the version and the source word in the form that set_preferred_bundle accepts
    // as "bundle_version".
    EXPECT_EQ(Bundle(results, i, "id"), expected[i].id);
    EXPECT_EQ(BundleFlag(results, i, "source_type"), expected[i].source);
    EXPECT_EQ(BundleFlag(results, i, "current"), expected[i].current);
    EXPECT_EQ(BundleFlag(results, i, "preferred"), expected[i].preferred);
    EXPECT_EQ(BundleFlag(results, i, "backlevel"), expected[i].backlevel);
    EXPECT_EQ(BundleFlag(results, i, "eligibility_required"), expected[i].eligibility);
  }
  EXPECT_EQ(Bundle(results, 2, "name"), "Bundle 5.0.2");
  EXPECT_EQ(Bundle(results, 2, "bundle_ver"), "5.0.2");
  EXPECT_EQ(Bundle(results, 2, "app_ver"), "5.0.0.3");
  EXPECT_EQ(Bundle(results, 3, "name"), "Driftwhale 5.2 for Carrier A");
  EXPECT_EQ(Bundle(results, 4, "descr"), "Local installation of Driftwhale 4.6 for Carrier A.");
  EXPECT_EQ(Bundle(results, 4, "platform_ver"), "4.6.0.1");
  EXPECT_TRUE(Logged("Wevon bundle 1 of 3: 4.5.1 (current)", 20));
  EXPECT_TRUE(Logged("Wevon bundle 3 of 3: 5.0.2 (preferred)", 20));
  EXPECT_EQ(web->Requests(), std::vector<std::string>{"BundleVersionQuery platform 4.5.0.100 apps 4.5.0.12"});
  // The first database is loaded for an eligible device, the second asks
  // for the device's own applications from the registry.
  EXPECT_EQ(bundles->Calls(), (std::vector<std::string>{"#1 load eligible 1 invoker 0",
                                                        "#2 signature null null 4.5.0.12 2 1 0",
                                                        "#2 load eligible 0 invoker 0"}));
}

TEST_F(ServerWebServiceTest, LocalBundlesAreFlaggedAgainstTheDevice) {
  ASSERT_EQ(Connect(), 0);
  const struct {
    BundleInfo bundle;
    int current, preferred, backlevel;
  } cases[] = {
      {{"4.5.1", "4.5.0.100", "4.5.0.12", "C"}, 1, 0, 0},  // the device's own versions
      {{"4.5.2", "4.5.0.99", "4.6", "C"}, 0, 0, 1},        // an older platform
      {{"4.7.0.1", "4.7.0.2", "4.7.0.3", "C"}, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle.version);
    bundles->bundles = {c.bundle};
    const CTRPC::RpcPacket results = Ask(u"get_bundle_summary");
    // The scripted service offers no bundles in this test, so the single entry is the local one.
    ASSERT_EQ(Int(results, "result:bundle:count"), 1);
    EXPECT_EQ(BundleFlag(results, 0, "current"), c.current);
    EXPECT_EQ(BundleFlag(results, 0, "preferred"), c.preferred);
    EXPECT_EQ(BundleFlag(results, 0, "backlevel"), c.backlevel);
  }
  // No second database: no eligible bundle was found.
  EXPECT_EQ(bundles->made, 3);
}

// Runs the same fixture as invoker 1, for which codes of the bundle query have consequences: 1010
// marks the device as refused and 1997 ends the call. With the default invoker 0 the same codes
// are only logged.
class SkyrackWebServiceTest : public ServerWebServiceTest {
 protected:
  void SetUp() override {
    // Set before the base set-up, so that what is built there already sees invoker 1; the client
    // identity checked below carries it.
    arguments.invoker = 1;
    ServerWebServiceTest::SetUp();
  }
};

TEST_F(SkyrackWebServiceTest, ARefusedDeviceStillGetsItsLocalBundles) {
  ASSERT_EQ(Connect(), 0);
  bundles->bundles = {BundleInfo{"4.7.0.1", "4.7.0.2", "4.7.0.3", "C"}};
  web->codes["BundleVersionQuery"] = {1010};
  CTRPC::RpcPacket results = Ask(u"get_bundle_summary");
  // MapWevonResult would turn 1010 into 25, but the summary does not fail with it. The refusal
  // shows in the server's flag and in "unsupported_hwid" of the application summary.
  EXPECT_FALSE(Has(results, "result:loader_result"));
  ASSERT_EQ(Int(results, "result:bundle:count"), 1);
  EXPECT_EQ(Bundle(results, 0, "id"), "4.7.0.1;source:registry");
  EXPECT_TRUE(server->IsWebServiceRefused());
  EXPECT_TRUE(Logged("Wevon error encountered: 1010 - scripted failure", 10));
  EXPECT_EQ(Int(Summary(), "result:app_summary:unsupported_hwid"), 1);
  EXPECT_EQ(web->identities.back().invoker, 1);

  // Codes the invoker lets pass, and one that ends the call.
  web->codes["BundleVersionQuery"] = {1005};
  bundles->bundles = {BundleInfo{"4.7.0.1", "4.7.0.2", "4.7.0.3", "C"}};
  results = Ask(u"get_bundle_summary");
  EXPECT_EQ(Int(results, "result:bundle:count"), 1);
  // The flag follows the latest query: 1010 had set it, and 1005 clears it again.
  EXPECT_FALSE(server->IsWebServiceRefused());
  web->codes["BundleVersionQuery"] = {1997};
  results = Ask(u"get_bundle_summary");
  // The pair of 1997 and invoker 1 gives 23, as in the first mapping case. The answer then holds
  // no partial summary: both the bundle count and the device fields are absent.
  EXPECT_EQ(Int(results, "result:loader_result"), 23);
  EXPECT_FALSE(Has(results, "result:bundle:count"));
  EXPECT_FALSE(Has(results, "result:bundle_summary:hardware_id"));
  // The device goes: so does the flag.
  web->codes["BundleVersionQuery"] = {1010};
  // The query with 1010 is repeated to raise the flag, so that the disconnect has something to
  // clear.
  Ask(u"get_bundle_summary");
  ASSERT_TRUE(server->IsWebServiceRefused());
  Ask(u"disconnect_device");
  EXPECT_FALSE(server->IsWebServiceRefused());
}

TEST_F(ServerWebServiceTest, AnyCodeOnlyLogsForAnotherInvoker) {
  ASSERT_EQ(Connect(), 0);
  // Code 2 is included because it fails the subscription and upgrade checks with 22, whereas the
  // bundle summary goes on to the local bundles.
  for (int32_t code : {1010, 1997, 2}) {
    bundles->bundles = {BundleInfo{"4.7.0.1", "4.7.0.2", "4.7.0.3", "C"}};
    web->codes["BundleVersionQuery"] = {code};
    const CTRPC::RpcPacket results = Ask(u"get_bundle_summary");
    EXPECT_FALSE(Has(results, "result:loader_result")) << code;
    EXPECT_EQ(Int(results, "result:bundle:count"), 1) << code;
    EXPECT_FALSE(server->IsWebServiceRefused()) << code;
    EXPECT_TRUE(Logged("Wevon error encountered: " + std::to_string(code) + " - scripted failure", 10)) << code;
  }
}

TEST_F(ServerWebServiceTest, ThePreferredBundleChangesTheNextLoad) {
  ASSERT_EQ(Connect(), 0);
  // Loads the packages once, so that the database exists and `reloads` has a settled starting
  // value.
  Summary();
  const int reloads = built->reloads;
  packagedb::PackageDB& database = *built->database;
  // A null value sends no "bundle_version" at all. Each use also checks that the handler reports
  // no failure, even for a choice it ignores.
  auto prefer = [&](const char16_t* value) {
    CTRPC::RpcPacket params;
    if (value) params.SetParamString("bundle_version", value);
    const CTRPC::RpcPacket results = Ask(u"set_preferred_bundle", params);
    EXPECT_FALSE(Has(results, "result:loader_result"));
  };
  // No bundle text: the device's own versions, from the registry.
  prefer(u";source:registry");
  EXPECT_TRUE(Logged("Bundle: \"\", platform: \"4.5.0.100\", apps: \"4.5.0.12\", source: \"registry\"", 20));
  EXPECT_TRUE(server->IsReloadNeeded());
  // Serves as a probe: SetRequestedVersions returns false when the versions are already the
  // requested ones, so false shows that the handler passed exactly these values, with kind 2 for
  // "registry".
  EXPECT_FALSE(database.SetRequestedVersions("", "4.5.0.100", "4.5.0.12", 2, 0, 1));
  // The same choice again changes nothing, and the change still counts.
  prefer(u";source:registry");
  EXPECT_TRUE(server->IsReloadNeeded());
  Summary();
  // Two equal choices cost one reload, done by the next summary, which also clears the need for
  // it.
  EXPECT_EQ(built->reloads, reloads + 1);
  EXPECT_FALSE(server->IsReloadNeeded());

  // The source word selects the kind: "wevon" is 3, "fileshare" is 1, and a missing or empty word
  // is 0. The match is case-sensitive, so "Registry" gives 0 where "registry" gave 2, yet the log
  // shows the word as it was sent.
  const struct {
    const char16_t* value;
    const char* bundle;
    int kind;
    const char* word;
  } cases[] = {{u"4.7.0.1", "4.7.0.1", 0, ""},
               {u"4.7.0.1;source:wevon", "4.7.0.1", 3, "wevon"},
               {u"4.7.0.1;source:fileshare", "4.7.0.1", 1, "fileshare"},
               {u"4.7.0.1;source:Registry", "4.7.0.1", 0, "Registry"},
               {u";source:", "", 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle + std::string(" ") + c.word);
    prefer(c.value);
    // A bundle version stands alone, with platform and applications empty. Only an empty bundle
    // text brings in the device's own versions.
    const std::string platform = *c.bundle ? "" : "4.5.0.100", apps = *c.bundle ? "" : "4.5.0.12";
    EXPECT_TRUE(Logged(std::string("Bundle: \"") + c.bundle + "\", platform: \"" + platform + "\", apps: \"" + apps +
                       "\", source: \"" + c.word + "\""));
    EXPECT_FALSE(database.SetRequestedVersions(c.bundle, platform.c_str(), apps.c_str(), c.kind, 0, 1));
  }
  // Without a bundle text nothing happens.
  auto choices = [&] {
    int count = 0;
    for (const LogCapture::Line& line : log.Lines()) count += line.text.rfind("Bundle: ", 0) == 0;
    return count;
  };
  const int before = choices();
  prefer(nullptr);
  EXPECT_EQ(choices(), before);
}

// The real client, pointed at the loopback service through HKLM
// "_WevonURL".
class ServerOnTestServiceTest : public PackageServerTest {
 protected:
  void SetUp() override {
    // These variables could route the client's requests through a proxy instead of straight to the
    // loopback service. They are removed for the whole test process.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    // Comes before the base set-up, so that the service address is in the registry by the time the
    // server is built.
    service.Point();
    PackageServerTest::SetUp();
  }
  void TearDown() override {
    // The fixture goes down before its settings are removed. The registry tree and the CA file
    // outlive a single test, and later tests would inherit them.
    PackageServerTest::TearDown();
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane");
    platform::SetCaFile("");
  }
  WevonTestService service;
};

TEST_F(ServerOnTestServiceTest, RequestsReachTheConfiguredService) {
  service.SetLatestVersion("2.0");
  // The answer is chosen by the name of the request element, and its `url` attribute is what the
  // handler must return as "result:url".
  service.Answer("sorvaneCheckRequest", "<r><sorvane status=\"old\" url=\"https://dl.example/new\"/></r>");
  ASSERT_EQ(Connect(), 0);
  CTRPC::RpcPacket results;
  ASSERT_EQ(Call(u"check_sorvaneupgrade", CTRPC::RpcPacket(), &results), 1);
  EXPECT_EQ(Text(results, "result:url"), u"https://dl.example/new") << LogText();
  const std::vector<std::string> posts = service.Posts();
  // The whole check must cost exactly one post; fatal, because the first one is read next.
  ASSERT_EQ(posts.size(), 1u);
  // Brought to canonical form first, so that the search for two adjacent elements does not depend
  // on how the client laid out its XML. Both ids are sent as lower-case hexadecimal without
  // padding: the hardware id has seven digits, not eight.
  const std::string request = CanonicalXml(posts[0]);
  EXPECT_NE(request.find("<hwid>0x4001503</hwid><pin>0x2a3b4c5d</pin>"), std::string::npos) << request;
}

}  // namespace
