/*
 * Turns the bundles that a web service offers for one device into system package specifications.
 * The constructor stores the device's identity and initialises the client with it; connect repeats
 * that step and reports its result. A package query fetches the bundle list, filters it by the
 * requested versions, narrows it to a preferred bundle if there is one, then fetches the XML of
 * each bundle left and reads the specification's values from it. The reply text also goes along as
 * the specification's cache text. A failed list request fails the query, while a failed single
 * bundle is skipped.
 */
#include "packages/providers/WevonPackageProvider.h"

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "device_config/targeting/XmlText.h"
#include "foundation/encoding/ThreadCodePageText.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageQuery.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "programmers/modules/ModuleVersion.h"
#include "xml/qorXML.h"

namespace {

constexpr const char* kLogFile = "PackageProvider";
constexpr const char* kComponent = "WevonPackageProvider";
constexpr const char* kQueryComponent = "WevonPackageProvider::getSupportedPackages";
// Flags of every web bundle specification.
constexpr uint32_t kWevonBundleFlags = 3;

// A macro rather than a function, so that __LINE__ gives the line of the logging call.
#define WEVON_LOG(component, priority, ...) \
  GlobalLogger().SetLocation(kLogFile, __LINE__).Print(component, priority, __VA_ARGS__)

std::string Narrow(const std::u16string& text) { return WideToThreadCodePage(text.c_str()); }

// Each requested version equals the bundle's matching value.
bool IsEligible(const WevonBundleInfo& bundle, const ModuleVersion& bundleVersion, const ModuleVersion& platform,
                const ModuleVersion& apps, int parts) {
  // A requested version that compares equal to a default-constructed one sets no condition, so its
  // test is skipped.
  const ModuleVersion none;
  struct Test {
    const ModuleVersion& requested;
    const std::u16string& value;
  };
  // The bundle's id serves as its version text here. The table holds references only, which is
  // sound because the parameters outlive it.
  const Test tests[] = {{bundleVersion, bundle.id}, {platform, bundle.platformVersion}, {apps, bundle.appsVersion}};
  for (const Test& test : tests) {
    if (test.requested.Compare(none) == ModuleVersion::kEqual) continue;
    // The bundle's text is parsed with the same number of parts as the requested version, so that
    // both sides are compared at the same precision.
    if (ModuleVersion(Narrow(test.value).c_str(), parts).Compare(test.requested) != ModuleVersion::kEqual) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The client is initialised in the body, after the member list, because initializeClient reads the
// stored identity. The members stay for the provider's lifetime so that connect can repeat the
// call with the same values.
WevonPackageProvider::WevonPackageProvider(int32_t id, uint32_t hardwareId, uint32_t pin, uint32_t languageId,
                                           uint32_t vendorId, int32_t clientKind, std::u16string serviceUrl,
                                           std::u16string platformVersion, std::u16string appsVersion,
                                           std::u16string programVersion)
    : PackageProviderImpl(id, std::string(), std::string(), nullptr, true, nullptr),
      hardwareId_(hardwareId),
      pin_(pin),
      languageId_(languageId),
      vendorId_(vendorId),
      clientKind_(clientKind),
      serviceUrl_(std::move(serviceUrl)),
      platformVersion_(std::move(platformVersion)),
      appsVersion_(std::move(appsVersion)),
      programVersion_(std::move(programVersion)) {
  // A service that cannot be reached now still makes a provider; its
  // connect reports the failure.
  initializeClient();
}

WevonPackageProvider::~WevonPackageProvider() = default;

int32_t WevonPackageProvider::initializeClient() {
  return client_.Initialize(nullptr, hardwareId_, pin_, languageId_, vendorId_, nullptr, programVersion_.c_str(),
                            clientKind_, serviceUrl_.c_str());
}

bool WevonPackageProvider::connect() { return initializeClient() == 0; }

bool WevonPackageProvider::getSourceVendorXML(std::string* text) {
  if (!text) return false;
  return client_.VendorXmlFetch(*text) == 0;
}

bool WevonPackageProvider::getSupportedPackages(uint32_t, std::set<PackageSpecification*>* out,
                                                const PackageQuery* query) {
  WEVON_LOG(kComponent, 20, "Getting supported packages.");
  // A query for another kind of source is a success without packages, not a failure, and it sends
  // no request. No query at all counts as any source.
  if (query && query->getSourceKind() != PackageQuery::kAnySource && query->getSourceKind() != PackageQuery::kWevon) {
    WEVON_LOG(kComponent, 20, "Unmatched system source - no packages.");
    return true;
  }
  std::vector<WevonBundleInfo> bundles;
  if (client_.BundleVersion(platformVersion_.c_str(), appsVersion_.c_str(), bundles) != 0) return false;

  // A missing query and a part count of 0 both become -1. The value is used for the requested
  // versions here and for the bundles' versions in IsEligible.
  const int parts = query && query->getSignificantParts() != 0 ? query->getSignificantParts() : -1;
  const ModuleVersion bundleVersion(query ? query->getBundleVersion() : "", parts);
  const ModuleVersion platform(query ? query->getPlatformVersion() : "", parts);
  const ModuleVersion apps(query ? query->getAppsVersion() : "", parts);

  // The pointers refer into the bundle list, which must therefore stay unchanged until the last
  // loop is done.
  std::vector<const WevonBundleInfo*> selection;
  for (const WevonBundleInfo& bundle : bundles) {
    if (!IsEligible(bundle, bundleVersion, platform, apps, parts)) continue;
    if (bundle.preferred) {
      // The first eligible preferred bundle replaces all that were gathered before it and ends the
      // search. With eligible bundles A, B and C, of which B is preferred, only B is left. A
      // preferred bundle that fails the version test has no such effect.
      selection.assign(1, &bundle);
      break;
    }
    selection.push_back(&bundle);
  }

  const std::string service = Narrow(serviceUrl_);
  for (const WevonBundleInfo* bundle : selection) {
    std::string reply;
    const int32_t result = client_.BundleUpgrade(bundle->id.c_str(), reply);
    if (result != 0) {
      WEVON_LOG(kQueryComponent, 10, "Request for wevon bundle data failed: error %i, bundleid \"%S\"", result,
                reinterpret_cast<const WCHAR*>(bundle->id.c_str()));
      continue;
    }
    WEVON_LOG(kComponent, 20, "Retrieving the bundle XML for %s from wevon that will be loaded onto device",
              Narrow(bundle->id).c_str());
    qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
    if (!document) continue;
    qor::QORString wide;
    // The length is passed as an int, so a reply beyond that range is not converted and the text
    // stays empty. 65001 is the UTF-8 code page.
    if (reply.size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
      wide = qor::QORString(reply.data(), static_cast<int>(reply.size()), 65001);
    }
    // A failed parse is only logged; the check for the packagedb element below decides whether the
    // bundle is skipped.
    if (document->loadXML(wide) != qorXML::xmlSuccess) {
      WEVON_LOG(kQueryComponent, 1, "Failed to load the bundle XML into the XMLDocument");
    }
    qorXML::qi_ptr<qorXML::xmlNodeList> found = document->getElementsByTagName(qor::QORString(u"packagedb"));
    qorXML::qi_ptr<qorXML::xmlElement> packagedb(found ? found->item(0).get() : nullptr);
    if (!packagedb) {
      WEVON_LOG(kQueryComponent, 1, "Could not locate PackageDB element in the XMLDocument");
      continue;
    }
    // Presence is tested apart from the text because an attribute that exists but is empty also
    // reads as empty. Only an absent one puts "unknown" into the folder text.
    const bool hasBundleId = static_cast<bool>(packagedb->getAttributeNode(qor::QORString(u"bundleid")));
    const std::string bundleId = AttributeText(packagedb.get(), u"bundleid");
    const std::string bundleVersionText = AttributeText(packagedb.get(), u"bundle-ver");
    const std::string platformText = AttributeText(packagedb.get(), u"platform-ver");
    const std::string appsText = AttributeText(packagedb.get(), u"apps-ver");
    const std::string hardwareIds = AttributeText(packagedb.get(), u"hwid");
    std::string language;
    qorXML::qi_ptr<qorXML::xmlNodeList> languages = document->getElementsByTagName(qor::QORString(u"langCode"));
    // Only the first language code in the document is used; without one the language text stays
    // empty.
    if (languages && languages->item(0)) language = NodeText(languages->item(0).get());
    // The folder is a service address rather than a path. No model names are passed below, so the
    // maker also looks for them in the part of this text after its last separator.
    const std::string folder = service + "?bundleid=" + (hasBundleId ? bundleId : std::string("unknown"));
    // The bundle's hexadecimal "hwid" is read as the decimal list that the
    // specification takes, as the service's older clients did.
    std::unique_ptr<PackageSpecificationImpl> specification = makePackageSpecification(
        bundleId.c_str(), PackageSpecification::kSystem, bundleVersionText, platformText, appsText, hardwareIds, "",
        "0", language, kWevonBundleFlags, folder, this, reply, false);
    if (!specification) continue;
    // Ownership moves to the provider here. The caller's set receives plain pointers, which it
    // must not delete and which end with the provider.
    PackageSpecification* kept = addCreated(std::move(specification));
    if (out) out->insert(kept);
  }
  return true;
}
