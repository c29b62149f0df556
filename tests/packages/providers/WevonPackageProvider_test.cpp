// The web provider against the loopback web service: bundle selection,
// bundle data as specifications, and the failures that drop a bundle.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "packages/database/PackageQuery.h"
#include "packages/providers/PackageManagerFactory.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SearchPath.h"
#include "packages/providers/WevonPackageProvider.h"
#include "packages/support/WevonTestService.h"
#include "platform/com/Apartment.h"

namespace {

// The id doubles as the name, and the apps version is fixed, so bundles differ only in id,
// platform version and preference. The "preferred" attribute is left out unless it is true.
std::string Bundle(const char* id, const char* platform, bool preferred = false) {
  return std::string("<bundle id=\"") + id + "\" platform-ver=\"" + platform + "\" apps-ver=\"5.1\"" +
         (preferred ? " preferred=\"true\"" : "") + "><name>" + id + "</name></bundle>";
}

// Keeps the order given, which is also the order in which the provider asks for the bundle data.
std::string BundleList(const std::vector<std::string>& bundles) {
  std::string text = "<bundleVersionResponse>";
  for (const std::string& bundle : bundles) text += bundle;
  return text + "</bundleVersionResponse>";
}

// The versions here differ on purpose from those in Bundle, so a test can tell which of the two
// replies a value came from. Two language codes are given although only the first is used.
std::string BundleData(const char* id, const char* version = "5.0.0.100") {
  return std::string("<PackageDBCache version=\"1.0\"><packagedb hwid=\"0x0a04001e\" bundleid=\"") + id +
         "\" bundle-ver=\"" + version +
         "\" platform-ver=\"2.7.0\" apps-ver=\"5.0.0\" size=\"0\"><supportedLanguages><langCode>1033</langCode>"
         "<langCode>1036</langCode></supportedLanguages></packagedb></PackageDBCache>";
}

class WevonProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Point();
    service.SetLatestVersion("2.0");
  }

  // The service address is taken at the time of the call, so SetUp has to point the service first.
  std::unique_ptr<WevonPackageProvider> Make() {
    return std::make_unique<WevonPackageProvider>(7, 0x0A04001E, 0x2100ABCD, 1033, 100, 2, service.ServiceUrlW(),
                                                  u"2.7.0", u"5.0.0", u"1.0.0");
  }

  // The scm-ver of every bundle data request, in order.
  std::vector<std::string> Requested() {
    std::vector<std::string> ids;
    for (const std::string& post : service.Posts()) {
      if (RootElementName(post) != "bundleUpgradeRequest") continue;
      // The 9 is the length of scm-ver=" with its opening quote. For scm-ver="b2" the start lies
      // on the b and the next quote ends the value after two characters. The request has to carry
      // the attribute.
      const size_t start = post.find("scm-ver=\"") + 9;
      ids.push_back(post.substr(start, post.find('"', start) - start));
    }
    return ids;
  }

  // The set is ordered by pointer, which changes from run to run, so the names are sorted before
  // they are compared.
  static std::vector<std::string> Names(const std::set<PackageSpecification*>& specifications) {
    std::vector<std::string> names;
    for (PackageSpecification* specification : specifications) names.push_back(specification->getName());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Ties the COM apartment to the fixture. It stands before the service, so the apartment is
  // entered first and left last.
  struct Com {
    Com() { win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED); }
    ~Com() { win::CoUninitialize(); }
  } com;
  WevonTestService service;
};

TEST_F(WevonProviderTest, APreferredBundleStandsAloneOtherwiseEveryBundle) {
  // Replies to one kind of request are handed out in turn. The first belongs to the call with a
  // preferred bundle, the other three to the second call.
  service.Answer("bundleUpgradeRequest", {Reply(200, BundleData("b2")), Reply(200, BundleData("b1")),
                                          Reply(200, BundleData("b2")), Reply(200, BundleData("b3"))});
  service.Answer("bundleVersionRequest",
                 {Reply(200, BundleList({Bundle("b1", "5.0"), Bundle("b2", "5.0", true), Bundle("b3", "5.0")})),
                  Reply(200, BundleList({Bundle("b1", "5.0"), Bundle("b2", "5.0"), Bundle("b3", "5.0")}))});
  auto provider = Make();
  // The set receives plain pointers that the test does not delete, and the provider stays alive
  // for as long as they are used.
  std::set<PackageSpecification*> out;
  ASSERT_TRUE(provider->getSupportedPackages(0, &out, nullptr));
  // Only the preferred bundle's data is requested; b1 and b3 are not fetched and then discarded.
  EXPECT_EQ(Requested(), std::vector<std::string>{"b2"});
  ASSERT_EQ(out.size(), 1u);
  PackageSpecification* web = *out.begin();
  EXPECT_EQ(web->getName(), "b2");
  EXPECT_EQ(web->getType(), PackageSpecification::kSystem);
  EXPECT_EQ(web->getFlags(), 3u);
  EXPECT_EQ(web->getVersion(), 0x000500000000'0064ULL);
  EXPECT_TRUE(web->isWebPackage());
  // Not the same number as the provider's own kind, which is 2. A specification without a provider
  // answers 0 here.
  EXPECT_EQ(web->getSourceKind(), 3);
  EXPECT_EQ(web->getProvider(), provider.get());
  EXPECT_EQ(web->getDirectory(), service.ServiceUrl() + "?bundleid=b2");
  EXPECT_EQ(web->getPackageDBCacheText(), BundleData("b2")) << "the reply as received";
  std::string platform, apps;
  EXPECT_TRUE(web->getSystemVersions(&platform, &apps));
  // These come from the bundle data; the bundle list said 5.0 and 5.1 for the same bundle.
  EXPECT_EQ(platform, "2.7.0");
  EXPECT_EQ(apps, "5.0.0");
  std::set<uint32_t> languages;
  EXPECT_EQ(web->getLanguages(&languages), 1) << "the first langCode";
  EXPECT_EQ(*languages.begin(), 1033u);
  std::set<uint32_t> sizes;
  // The data gives its size as 0, and that still counts as one entry.
  EXPECT_EQ(web->getMemorySizes(&sizes), 1);
  // The hexadecimal "hwid" read as a decimal list gives 0: every device.
  EXPECT_TRUE(web->supportsHardwareId(0x0A04001E));
  EXPECT_TRUE(web->supportsHardwareId(0x12345678));

  // The list is asked for again on each call, so the second queued list applies here. Requested
  // still holds the b2 of the first call, which is why four ids are expected below.
  std::set<PackageSpecification*> again;
  ASSERT_TRUE(provider->getSupportedPackages(0, &again, nullptr));
  EXPECT_EQ(Names(again), (std::vector<std::string>{"b1", "b2", "b3"})) << "none preferred: all three";
  EXPECT_EQ(Requested(), (std::vector<std::string>{"b2", "b1", "b2", "b3"})) << "in reply order";
}

// The version in the query is compared with the platform version of each bundle in the list,
// before any bundle data is requested.
TEST_F(WevonProviderTest, RequestedVersionsCountTheirSignificantParts) {
  service.Answer("bundleVersionRequest",
                 BundleList({Bundle("a", "5.0.0.100"), Bundle("b", "5.1.0.1"), Bundle("c", "4.0"),
                             Bundle("d", "5.0.2.7")}));
  service.Answer("bundleUpgradeRequest", BundleData("x"));
  auto provider = Make();
  PackageQuery query(nullptr, "5.0", nullptr, PackageQuery::kWevon);
  query.setSignificantParts(2);
  std::set<PackageSpecification*> out;
  ASSERT_TRUE(provider->getSupportedPackages(0, &out, &query));
  EXPECT_EQ(Requested(), (std::vector<std::string>{"a", "d"}));

  PackageQuery exact(nullptr, "5.0", nullptr, PackageQuery::kAnySource);
  // Matching no bundle is still a success; it just adds no request.
  ASSERT_TRUE(provider->getSupportedPackages(0, &out, &exact));
  EXPECT_EQ(Requested(), (std::vector<std::string>{"a", "d"})) << "all parts: 5.0 is none of them";

  // Without a version the id alone decides, so b is fetched although its platform version is
  // 5.1.0.1.
  PackageQuery byId("b", nullptr, nullptr, PackageQuery::kAnySource);
  ASSERT_TRUE(provider->getSupportedPackages(0, &out, &byId));
  EXPECT_EQ(Requested().back(), "b");
}

TEST_F(WevonProviderTest, OtherSourceKindsAskNothing) {
  auto provider = Make();
  // Taken after the provider is made, as is the log capture, so that only the queries themselves
  // are measured.
  const size_t before = service.Posts().size();
  LogCapture log;
  for (int kind : {PackageQuery::kFileShare, PackageQuery::kRegistry}) {
    PackageQuery query(nullptr, nullptr, nullptr, kind);
    std::set<PackageSpecification*> out;
    EXPECT_TRUE(provider->getSupportedPackages(0, &out, &query));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(service.Posts().size(), before);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Getting supported packages.",
                                                   "Unmatched system source - no packages.",
                                                   "Getting supported packages.",
                                                   "Unmatched system source - no packages."}));
}

// Five bundles get five replies, paired by the order of asking. Three of them are dropped, each
// with its own log entry, and the call as a whole still succeeds.
TEST_F(WevonProviderTest, UnusableBundleDataDropsThatBundleOnly) {
  service.Answer("bundleVersionRequest",
                 BundleList({Bundle("nodb", "5.0"), Bundle("noid", "5.0"), Bundle("broken", "5.0"),
                             Bundle("refused", "5.0"), Bundle("good", "5.0")}));
  service.Answer("bundleUpgradeRequest",
                 {Reply(200, "<PackageDBCache/>"),
                  Reply(200, "<PackageDBCache><packagedb bundle-ver=\"1.0\" hwid=\"0\"/></PackageDBCache>"),
                  Reply(200, "<PackageDBCache><packagedb"), Reply(200, WevonTestService::ErrorResponse(1005, "no")),
                  Reply(200, BundleData("good"))});
  auto provider = Make();
  LogCapture log;
  std::set<PackageSpecification*> out;
  ASSERT_TRUE(provider->getSupportedPackages(0, &out, nullptr));
  std::vector<std::string> folders;
  for (PackageSpecification* specification : out) folders.push_back(specification->getDirectory());
  std::sort(folders.begin(), folders.end());
  // Bundle data without a bundle id is not dropped: "noid" is kept under the id "unknown".
  EXPECT_EQ(folders, (std::vector<std::string>{service.ServiceUrl() + "?bundleid=good",
                                               service.ServiceUrl() + "?bundleid=unknown"}));
  const std::vector<std::string> texts = log.Texts();
  // Compares whole log entries, so the wording, the error number and the bundle id all have to
  // match.
  auto count = [&](const std::string& text) { return std::count(texts.begin(), texts.end(), text); };
  EXPECT_EQ(count("Could not locate PackageDB element in the XMLDocument"), 1);
  EXPECT_EQ(count("Request for wevon bundle data failed: error 1005, bundleid \"refused\""), 1);
  // A reply that is not XML is refused by the client already.
  EXPECT_EQ(count("Request for wevon bundle data failed: error 1998, bundleid \"broken\""), 1);
}

// Without the list there are no bundles to ask for, so this error reaches the caller as false,
// unlike an error for a single bundle.
TEST_F(WevonProviderTest, AFailedBundleListIsTheOnlyFailure) {
  service.Answer("bundleVersionRequest", WevonTestService::ErrorResponse(1003, "device unknown"));
  auto provider = Make();
  std::set<PackageSpecification*> out;
  EXPECT_FALSE(provider->getSupportedPackages(0, &out, nullptr));
  EXPECT_TRUE(out.empty());
}

// There is no cache to fill or clean, so the caching calls report success without doing work, even
// for a null package, and both locations are empty.
TEST_F(WevonProviderTest, SmallOperationsAndTheVendorList) {
  service.Answer("vendorXmlFetchRequest", "<vendorsrc version=\"2.0\"/>");
  auto provider = Make();
  EXPECT_TRUE(provider->connect());
  EXPECT_EQ(provider->getKind(), 2);
  EXPECT_EQ(provider->getLocation(), "");
  EXPECT_EQ(provider->getCacheLocation(), "");
  EXPECT_TRUE(provider->readsFromSource());
  EXPECT_TRUE(provider->cachePackage(nullptr));
  EXPECT_TRUE(provider->finishCaching(false));
  EXPECT_TRUE(provider->cleanCache());
  EXPECT_EQ(provider->createLicenseeInfoManager(), nullptr);
  std::string text = "kept";
  // Success here does not mean that text was delivered: the caller's string stays as it was.
  EXPECT_TRUE(provider->getSourceDeviceXML(&text));
  EXPECT_EQ(text, "kept");
  // No cache folder: nothing is read relative to the current folder.
  EXPECT_FALSE(provider->getCachedDeviceXML(&text));
  // The vendor list comes from the service's answer and replaces the earlier content of the
  // string.
  EXPECT_TRUE(provider->getCachedVendorXML(&text));
  EXPECT_EQ(text, "<vendorsrc version=\"2.0\"/>");
}

TEST_F(WevonProviderTest, TheWebSearchPathMakesTheSameProvider) {
  // Ids are written in decimal, so 0x0A04001E appears as 168034334. The last argument is not
  // copied as it stands: 7 is written as clientType 2, while the 1 used further down stays 1.
  const std::string text = formatWevonSearchPath(0x0A04001E, 0x2100ABCD, 1033, 100, u"2.7.0", u"5.0.0", 7);
  EXPECT_EQ(text,
            "TYPE:\"WEVON\" HWID:\"168034334\" PIN:\"553692109\" LangID:\"1033\" VendorID:\"100\" "
            "CurPlatformVer:\"2.7.0\" CurAppsVer:\"5.0.0\" clientType:\"2\"");
  std::unique_ptr<PackageProvider> made = createPackageProvider(text.c_str(), "/cache", nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getKind(), PackageProvider::kWeb);
  // The factory derives the id from the whole text, so the same text leads to the same id each
  // time.
  EXPECT_EQ(made->getId(), searchPathId(text));
  // The type is accepted in lower case and without any other key, although the keys themselves are
  // matched with their letter case.
  EXPECT_EQ(createPackageProvider("TYPE:\"wevon\"", "/cache", nullptr)->getKind(), PackageProvider::kWeb);
  // A quote inside a value would end it early when the text is read back, so it is removed: a"b
  // becomes ab. An empty value is still written, as a pair of quotes.
  EXPECT_NE(formatWevonSearchPath(1, 2, 3, 4, u"a\"b", u"", 1).find("CurPlatformVer:\"ab\" CurAppsVer:\"\" "
                                                                     "clientType:\"1\""),
            std::string::npos);
}

}  // namespace
