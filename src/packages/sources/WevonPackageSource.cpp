/*
 * Supplies packages from the cached XML text that a package specification holds. Load and
 * GetPackageSummaries both parse that text anew through LoadBundleText; Load hands the "packagedb"
 * element to the database, while the other lists the packages below "PackageDBCache". Both report
 * through the shared status_, which they do not reset, so an error from one call is still there in
 * the next. CacheFolderForBundle derives the folder of a bundle's files from its id.
 */
#include "packages/sources/WevonPackageSource.h"

#include <cstdlib>
#include <limits>

#include "device_config/targeting/XmlText.h"
#include "foundation/digest/Sha1Digest.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/text/HexText.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/specs/PackageSpecification.h"

namespace {

constexpr const char* kComponent = "WevonPackageSource";

// The first element of that name in document order.
qorXML::qi_ptr<qorXML::xmlElement> FirstElement(qorXML::xmlDocument* document, const char16_t* name) {
  qorXML::qi_ptr<qorXML::xmlNodeList> list = document->getElementsByTagName(qor::QORString(name));
  if (!list) return {};
  return qorXML::qi_ptr<qorXML::xmlElement>(list->item(0).get());
}

// An absent or empty "langid", or one whose leading digits read 0, marks
// the default texts.
bool IsDefaultLanguage(const std::string& langid) {
  // Reading stops at the first character that is not a decimal digit, so "0x409" and "abc" give 0
  // and count as default, while "1033" does not.
  return langid.empty() || std::strtoul(langid.c_str(), nullptr, 10) == 0;
}

std::string ChildText(qorXML::xmlElement* element, const char16_t* name) {
  qorXML::qi_ptr<qorXML::xmlElement> child = FirstChildElement(element, name);
  return child ? NodeText(child.get()) : std::string();
}

}  // namespace

WevonPackageSource::WevonPackageSource(PackageSpecification* specification) : specification_(specification) {
  valid_ = true;
  status_ = kOk;
  specificationType_ = PackageSpecification::kSystem;
  // Without a specification the source is still valid with status kOk; its location stays empty,
  // and the missing text shows up when a document is loaded.
  if (specification_) {
    systemVersion_ = specification_->getVersion();
    location_ = specification_->getDirectory();
  }
}

// Hashing the id gives a folder name of fixed length that is valid in a path whatever characters
// the id holds. The 20 digest bytes become 40 hex digits below "Loader Cache".
std::string WevonPackageSource::CacheFolderForBundle(const std::string& bundleId) {
  std::string userData;
  GetUserDataFolder(&userData);
  std::string folder;
  GetShortPath(userData.c_str(), &folder);
  uint8_t digest[kSha1DigestSize];
  Sha1WithPrefix(bundleId.data(), bundleId.size(), digest, sizeof digest);
  std::string hex;
  BytesToHex(&hex, digest, sizeof digest);
  return PathJoin(PathJoin(folder, std::string("Loader Cache")), hex);
}

qorXML::qi_ptr<qorXML::xmlDocument> WevonPackageSource::LoadBundleText(const char* component) {
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) {
    status_ = kNoDocument;
    return document;
  }
  const std::string text = specification_ ? specification_->getPackageDBCacheText() : std::string();
  qor::QORString wide;
  // The string takes its length as an int. A longer text is not cut short but leaves the string
  // empty.
  if (text.size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
    wide = qor::QORString(text.data(), static_cast<int>(text.size()), 65001);
  }
  // A parse failure is only logged, and the document is still returned. Callers notice it when the
  // element they look for is absent, and then set kNoDocument.
  if (document->loadXML(wide) != qorXML::xmlSuccess) {
    LOG_PRINT(component, 1, "Failed to load the PackageDBCacheXML into the XMLDocument");
  }
  return document;
}

int WevonPackageSource::Load(PackageDB* db, uint32_t, const std::atomic<bool>*) {
  // The pass flags are not looked at; a database that already has packages makes further calls do
  // nothing.
  if (!db || db->HasPackages()) return status_;
  // Set before the checks below, so the mark stays even when loading fails.
  db->SetWebBundleLoaded(true);
  if (status_ != kOk) return status_;
  if (!valid_) return kBundleNotLoaded;
  qorXML::qi_ptr<qorXML::xmlDocument> document = LoadBundleText("WevonPackageSource::Load");
  if (!document) return status_;
  qorXML::qi_ptr<qorXML::xmlElement> bundle = FirstElement(document.get(), u"packagedb");
  if (!bundle) {
    status_ = kNoDocument;
    return status_;
  }
  const std::string bundleId = AttributeText(bundle.get(), u"bundleid");
  const std::string folder = CacheFolderForBundle(bundleId);
  // The folder ends in the hex digest, so its last 40 characters are the part worth logging. This
  // relies on CacheFolderForBundle adding nothing after the digest.
  const std::string digits = folder.substr(folder.size() - 2 * kSha1DigestSize);
  LOG_PRINT(kComponent, 20, "Using cache dir \"%s\" for bundle id \"%s\"", digits.c_str(), bundleId.c_str());
  const std::string url = AttributeText(bundle.get(), u"url");
  // The source passes itself along with the element, the cache folder and the bundle's address.
  if (!db->LoadPackageElement(bundle.get(), folder.c_str(), url.c_str(), this)) {
    status_ = kBundleNotLoaded;
    LOG_PRINT("WevonPackageSource::Load", 1, "Failed to load bundle contents from XML data.");
  }
  return status_;
}

int WevonPackageSource::GetPackageSummaries(std::list<PackageSummary>* summaries) {
  summaries->clear();
  qorXML::qi_ptr<qorXML::xmlDocument> document = LoadBundleText("WevonPackageSource::GetPackageSummaries");
  if (!document) return status_;
  qorXML::qi_ptr<qorXML::xmlElement> cache = FirstElement(document.get(), u"PackageDBCache");
  if (!cache) {
    status_ = kNoDocument;
    return status_;
  }
  qorXML::qi_ptr<qorXML::xmlNodeList> packages = cache->getElementsByTagName(qor::QORString(u"package"));
  const int count = packages ? packages->length() : 0;
  for (int i = 0; i < count; ++i) {
    qorXML::qi_ptr<qorXML::xmlElement> package(packages->item(i).get());
    if (!package) continue;
    PackageSummary summary;
    summary.id = AttributeText(package.get(), u"id");
    // Anything but exactly "0" counts as true, an empty text included; the same goes for
    // "self-upgrade" below.
    summary.system = AttributeText(package.get(), u"system") != "0";
    summary.systemIndependent = AttributeText(package.get(), u"self-upgrade") != "0";
    qorXML::qi_ptr<qorXML::xmlNodeList> verbiages = package->getElementsByTagName(qor::QORString(u"verbiage"));
    const int texts = verbiages ? verbiages->length() : 0;
    for (int j = 0; j < texts; ++j) {
      qorXML::qi_ptr<qorXML::xmlElement> verbiage(verbiages->item(j).get());
      // The first default-language entry supplies both name and version, and the search ends
      // there. If there is none, both stay empty and the summary is still listed.
      if (!verbiage || !IsDefaultLanguage(AttributeText(verbiage.get(), u"langid"))) continue;
      summary.name = ChildText(verbiage.get(), u"name");
      summary.version = ChildText(verbiage.get(), u"version");
      break;
    }
    if (summary.id.empty()) {
      // A package without an id is left out, but the walk goes on, so the list can hold usable
      // entries although the status is not kOk. The status stays, and a later Load stops at its
      // status check.
      status_ = kSummaryWithoutId;
    } else {
      summaries->push_back(std::move(summary));
    }
  }
  return status_;
}
