/*
 * Turns a vendor.xml text into bundle records per vendor id and tells which hardware ids, versions
 * and applications those bundles fit. Load must succeed before ParseVendors, which has ReadBundle
 * build each bundle and fills the map that GetVendor copies from. A query on a VendorRecord
 * succeeds when a single bundle passes the tests asked. For hardware ids and versions, 0 in a
 * query or an empty list in a bundle means no restriction.
 */
#include "device_config/targeting/VendorXMLSrc.h"

#include <algorithm>

#include "device_config/targeting/XmlText.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/Strtoul32.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"

using qorXML::qi_ptr;
using qorXML::xmlElement;

namespace {

constexpr const char* kComponent = "CVendorXMLSrc";
constexpr const char* kSeparators = ",; ";

// The list of application names of an element; an empty element names
// one empty application.
std::vector<std::string> ApplicationList(xmlElement* element) {
  std::vector<std::string> names;
  if (!element) return names;
  std::string text = NodeText(element);
  // The single empty name keeps an empty element apart from an absent one: the list is not empty,
  // so LetsAppThrough still applies it.
  if (text.empty()) return {std::string()};
  SplitToStringList(kSeparators, text.c_str(), &names);
  return names;
}

template <class T>
bool Holds(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

VendorBundle ReadBundle(xmlElement* element) {
  VendorBundle bundle;
  bundle.name = AttributeText(element, u"id");
  std::vector<std::string> items;
  SplitToStringList(kSeparators, AttributeText(element, u"version").c_str(), &items);
  // An entry that parses to 0 is left out, because 0 stands for any version in a query and could
  // not be matched as a listed one.
  for (const std::string& item : items)
    if (uint64_t version = ParseVersion(item.c_str())) bundle.versions.push_back(version);
  // One walk over the children: every "devicehwid", and the first
  // "includeapps" and "excludeapps".
  qi_ptr<xmlElement> include, exclude;
  for (qi_ptr<qorXML::xmlNode> node = element->firstChild(); node; node = node->nextSibling()) {
    // The conversion gives null for a node that is not an element, such as white space or a
    // comment between the tags.
    qi_ptr<xmlElement> child(node.get());
    if (!child) continue;
    qor::QORString name = child->nodeName();
    if (name.Compare(u"devicehwid") == 0) {
      SplitToStringList(kSeparators, NodeText(child.get()).c_str(), &items);
      // Ids are read as hexadecimal, so "1F" is stored as 31; 0 is dropped for the same reason as
      // a version of 0.
      for (const std::string& item : items)
        if (uint32_t id = Strtoul32(item.c_str(), nullptr, 16)) bundle.hardwareIds.push_back(id);
    } else if (!include && name.Compare(u"includeapps") == 0) {
      include = child;
    } else if (!exclude && name.Compare(u"excludeapps") == 0) {
      exclude = child;
    }
  }
  bundle.includeApps = ApplicationList(include.get());
  bundle.excludeApps = ApplicationList(exclude.get());
  return bundle;
}

}  // namespace

bool VendorBundle::AcceptsHardwareId(uint32_t id) const {
  return hardwareIds.empty() || id == 0 || Holds(hardwareIds, id);
}

bool VendorBundle::AcceptsVersion(uint64_t version) const {
  return versions.empty() || version == 0 || Holds(versions, version);
}

bool VendorBundle::LetsAppThrough(const std::string& application) const {
  // An include list settles the matter by itself, and the exclude list is not looked at. With
  // includeApps holding only "a", the name "b" is refused even if excludeApps does not name it.
  if (!includeApps.empty()) return Holds(includeApps, application);
  if (!excludeApps.empty()) return !Holds(excludeApps, application);
  return true;
}

void VendorRecord::Clear() {
  bundles_.clear();
  vendorId_ = 0;
  loaded_ = false;
}

void VendorRecord::AddBundle(VendorBundle bundle) {
  bundles_.push_back(std::move(bundle));
  loaded_ = true;
}

bool VendorRecord::MatchesHardwareId(uint32_t hardwareId) const {
  return loaded_ && std::any_of(bundles_.begin(), bundles_.end(),
                                [&](const VendorBundle& b) { return b.AcceptsHardwareId(hardwareId); });
}

bool VendorRecord::MatchesBundle(uint32_t hardwareId, uint64_t version) const {
  return loaded_ && std::any_of(bundles_.begin(), bundles_.end(), [&](const VendorBundle& b) {
           return b.AcceptsHardwareId(hardwareId) && b.AcceptsVersion(version);
         });
}

// All three tests must hold for the same bundle: if one accepts the hardware and another the
// application, the answer is still false.
bool VendorRecord::IsAppIncluded(uint32_t hardwareId, const std::string& application, uint64_t version) const {
  return loaded_ && std::any_of(bundles_.begin(), bundles_.end(), [&](const VendorBundle& b) {
           return b.AcceptsHardwareId(hardwareId) && b.AcceptsVersion(version) && b.LetsAppThrough(application);
         });
}

CVendorXMLSrc::CVendorXMLSrc(const std::string& text) { Load(text); }

bool CVendorXMLSrc::Load(const std::string& text) {
  qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) {
    LOG_PRINT(kComponent, 1, "Error creating xml document");
    return false;
  }
  if (document->loadXML(qor::QORString(text.c_str())) != qorXML::xmlSuccess) {
    qi_ptr<qorXML::xmlParseError> error = document->parseError();
    qor::QORString reason = error ? error->reason() : qor::QORString();
    LOG_PRINT(kComponent, 1, "Syntax error in vendorxml line %d, column %d.  Reason: %S", error ? error->line() : 0,
              error ? error->linepos() : 0, WideLogText(reason));
    return false;
  }
  qi_ptr<xmlElement> root = document->documentElement();
  if (!root || NodeName(root.get()) != "vendorsrc") return false;
  // Members change only after the root has been checked, so a failed Load leaves an earlier
  // document in place. The vendor map is untouched either way until ParseVendors runs.
  document_ = document;
  loaded_ = true;
  LOG_PRINT(kComponent, 20, "vendor.xml version: %s", AttributeText(root.get(), u"version").c_str());
  return true;
}

bool CVendorXMLSrc::ParseVendors(uint32_t wanted) {
  if (!loaded_ || !document_) return false;
  vendors_.clear();
  qi_ptr<xmlElement> root = document_->documentElement();
  ForEachChildElement(root.get(), u"vendor", [this, wanted](xmlElement* vendor) {
    std::string name = AttributeText(vendor, u"Name");
    std::string idText = AttributeText(vendor, u"id");
    if (idText.empty()) return;
    uint32_t id = Strtoul32(idText.c_str(), nullptr, 16);
    if (wanted != 0 && id != wanted) return;
    auto known = vendors_.find(id);
    // Keyed by number rather than text, so ids "1F" and "001f" both find the record under 31 and
    // the second adds to it. A vendor without bundles is stored too, with a record that is not
    // loaded.
    VendorRecord record = known != vendors_.end() ? known->second : VendorRecord(name, id);
    ForEachChildElement(vendor, u"bundle", [&record](xmlElement* bundle) { record.AddBundle(ReadBundle(bundle)); });
    vendors_[id] = std::move(record);
  });
  return !vendors_.empty();
}

bool CVendorXMLSrc::GetVendor(uint32_t vendorId, VendorRecord* out) const {
  if (!loaded_) return false;
  auto it = vendors_.find(vendorId);
  if (it == vendors_.end()) return false;
  *out = it->second;
  return true;
}
