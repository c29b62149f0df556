/*
 * Works out the folders of one descriptor level from its own "directory" elements and the set of
 * the enclosing level. Gather filters and collects the elements, then hands them to
 * MergeDirectories, which combines them with the parent's folders and conditions. Sets are
 * therefore filled from the outermost level inward, the parent before the child. A set whose map
 * is empty stands for its own path without conditions.
 */
#include "packages/sources/DirectorySet.h"

#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/MatchSimplification.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/sources/DescriptorElements.h"

namespace {

constexpr const char* kComponent = "XMLPackageSource";

}  // namespace

DirectorySet::DirectorySet(const std::string& folder) { NormalizePathOrUrl(&ownPath_, folder.c_str()); }

DirectorySet DirectorySet::SameFolder(const DirectorySet& level) {
  DirectorySet set;
  set.ownPath_ = level.ownPath_;
  return set;
}

int DirectorySet::GetDirectories(std::set<std::string>* out) const {
  if (directories_.empty()) {
    out->insert(ownPath_);
  } else {
    for (const auto& [folder, attributes] : directories_) out->insert(folder);
  }
  // This counts the whole output set, including folders the caller had in it before the call.
  return static_cast<int>(out->size());
}

int DirectorySet::GetDirectoryAttributes(const std::string& folder, AttributeMap* out) const {
  auto found = directories_.find(folder);
  if (found != directories_.end()) *out = found->second;
  return static_cast<int>(out->size());
}

int DirectorySet::MergeDirectories(const TargetDevice* target, const Items& items, const DirectorySet& parent) {
  if (items.empty()) {
    // A parent without folders visits its own path with no attributes, so that path becomes a
    // listed folder here.
    parent.ForEachDirectory(
        [this](const std::string& folder, const AttributeMap& attributes) { directories_.emplace(folder, attributes); });
    return static_cast<int>(directories_.size());
  }
  for (const auto& item : items) {
    const std::string& text = item.first;
    const AttributeMap& attributes = item.second;
    if (isAbsolutePath(text.c_str())) {
      // An absolute folder stands apart from the parent: it takes over none of its conditions, and
      // its text is stored as written.
      directories_.emplace(text, attributes);
      continue;
    }
    // Each relative item is crossed with the parent's folders: "x" below "C:\a" and "C:\b" gives
    // "C:\a\x" and "C:\b\x".
    parent.ForEachDirectory([&](const std::string& folder, const AttributeMap& inherited) {
      std::string full;
      if (!NormalizePathOrUrl(&full, PathJoin(folder, text).c_str())) full.clear();
      AttributeMap merged;
      std::string error;
      if (!mergeMatchAttribute(target, inherited, attributes, &merged, &error)) {
        LOG_PRINT(kComponent, 1, "Failed to merge directory attributes: %s", error.c_str());
      }
      directories_.emplace(std::move(full), std::move(merged));
    });
  }
  return static_cast<int>(directories_.size());
}

int DirectorySet::Gather(const TargetDevice* target, qorXML::xmlElement* element, const DirectorySet& parent,
                         bool indexData) {
  Items items;
  ForEachChildElement(element, u"directory", [&](qorXML::xmlElement* directory) {
    if (!matchElement(target, directory, false, false)) return;
    std::string path = NodeText(directory);
    // The first applying element with a given text wins. The map then hands the items on in byte
    // order of their texts, not in document order.
    if (path.empty() || items.count(path) != 0) return;
    AttributeMap attributes;
    if (indexData && !getIndexData(target, directory, &attributes)) {
      // Clearing drops any partly filled result, so the folder stays in the set without
      // conditions.
      attributes.clear();
      LOG_PRINT(kComponent, 1, "Failed to obtain index data for element \"%s\"", NodeName(element).c_str());
    }
    items.emplace(std::move(path), std::move(attributes));
  });
  return MergeDirectories(target, items, parent);
}
