// Packages entering the index, bundle containers in package XML, and the
// linking of packages under the parents they name.

#include "device_config/targeting/XmlText.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/sources/PackageSource.h"

namespace packagedb {

// Turns package elements into Package objects, puts them in the tree and files them by id, and
// later moves those that name a parent below it. LoadPackageElement hangs each package directly
// under the root, because its parent may not be loaded yet; performDynamicPackageLinking therefore
// belongs after the loading. AddPackage refuses a null package or one without an id; for a
// duplicate id it keeps the first entry and still returns true.
bool PackageDB::AddPackage(Package* package) {
  if (!package) return false;
  const char* id = package->GetText(PackageItem::kId);
  if (!id) return false;
  packages_.emplace(id, package);
  return true;
}

bool PackageDB::LoadPackageElement(qorXML::xmlElement* container, const char* localFolder, const char* downloadBase,
                                   PackageSource* source) {
  if (!container) return false;
  std::vector<qorXML::qi_ptr<qorXML::xmlElement>> children;
  ForEachChildElement(container, u"package", [&](qorXML::xmlElement* child) { children.emplace_back(child); });
  for (const qorXML::qi_ptr<qorXML::xmlElement>& child : children) {
    if (source) {
      std::string id = AttributeText(child.get(), u"id");
      auto candidate = id.empty() ? candidates_.end() : candidates_.find(id);
      if (candidate != candidates_.end()) {
        PackageSource* offering = FindPackageSource(candidate->second.location.c_str());
        // Skips only when the candidate's source is known and is a different one; an element
        // without an id or candidate is still loaded.
        if (offering && offering != source) {
          const char* location = source->GetLocation();
          LOG_PRINT("PackageDB", 20, "Skip loading unfavourable package \"%s\" from \"%s\"", id.c_str(),
                    location ? location : "unknown");
          continue;
        }
      }
    }
    auto* package = new Package(this, source);
    if (package->LoadFromXML(child.get(), localFolder, downloadBase, source)) {
      // The source lists what it built, so that its going away clears
      // the package's pointer back to it.
      if (source) source->AddPackage(package);
      root_->AddPackage(package, nullptr);
      AddPackage(package);
    } else {
      // Not yet in the source's list, the tree or the index, so nothing else here refers to it.
      delete package;
    }
  }
  if (!GetSystemPackage()) return false;
  SelectRecommendedPackages();
  for (const char16_t* name : {u"hwid", u"bundle-ver", u"platform-ver", u"apps-ver"}) {
    if (AttributeText(container, name).empty()) return false;
  }
  if (CreatePseudoTargetDevice(container)) return true;
  DropPackagesAndModules();
  return false;
}

void PackageDB::performDynamicPackageLinking() {
  // Relinking changes the tree but not this map, so the loop stays valid.
  for (const auto& [id, package] : packages_) {
    const char* parentId = package->GetParentId();
    if (!parentId) continue;
    Package* parent = package->GetParentPackage();
    if (parent == root_) {
      Package* named = FindPackage(parentId);
      // A parent inside the package's own subtree would cut both off the
      // tree in a loop.
      bool inOwnSubtree = false;
      // Example: A names B and B names A. A moves under B first; then the walk up from A meets B,
      // so B stays at the root.
      for (Package* up = named; up && !inOwnSubtree; up = up->GetParentPackage()) inOwnSubtree = up == package;
      if (named && !inOwnSubtree) {
        root_->RemovePackage(package);
        named->AddPackage(package, nullptr);
      }
    } else if (parent) {
      LOG_PRINT("PackageDB::performDynamicPackageLinking", 10,
                "Bad alx definition: app \"%s\" is already a child of \"%s\". Ignore re-definition of parent to "
                "\"%s\"",
                id.c_str(), parent->GetText(PackageItem::kId), parentId);
    }
  }
}

}  // namespace packagedb
