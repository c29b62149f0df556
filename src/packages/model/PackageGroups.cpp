// Packages and the device's Java module groups, in both directions, and
// the macro expansion of a package's texts.

#include <string_view>
#include <utility>

#include "device_config/java/ModuleGroupType.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "packages/text/PackageText.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace packagedb {

namespace {

// Group flag bits.
constexpr uint32_t kGroupRequired = 0x1;
constexpr uint32_t kGroupHidden = 0x2;
// With this bit set, entry 0 of the group's dependencies is the parent package: CreateModuleGroup
// adds it first, and the constructor below starts reading at entry 1.
constexpr uint32_t kGroupHasParent = 0x4;
constexpr uint32_t kGroupLibrary = 0x8;

// The group's text of a package text index for a language; null or empty
// when absent.
const char* GroupText(const MorrowkitModuleGroup& group, int index, uint32_t language) {
  switch (index) {
    case PackageItem::kName: return group.GetNameIn(language);
    case PackageItem::kDescription: return group.GetDescription(language);
    case PackageItem::kVersion: return group.GetVersion(language);
    case PackageItem::kVendor: return group.GetVendor(language);
    case PackageItem::kCopyright: return group.GetCopyright(language);
    default: return nullptr;
  }
}

bool AddGroupText(MorrowkitModuleGroup* group, int index, uint32_t language, const char* text) {
  switch (index) {
    case PackageItem::kName: return group->AddNameIn(language, text);
    case PackageItem::kDescription: return group->AddDescription(language, text);
    case PackageItem::kVersion: return group->AddVersion(language, text);
    case PackageItem::kVendor: return group->AddVendor(language, text);
    case PackageItem::kCopyright: return group->AddCopyright(language, text);
    default: return false;
  }
}

// The order in which group texts are taken over.
constexpr int kGroupTextOrder[] = {PackageItem::kName, PackageItem::kVersion, PackageItem::kDescription,
                                   PackageItem::kVendor, PackageItem::kCopyright};

bool HasText(const char* text) { return text && *text; }

}  // namespace

Package::Package(PackageDB* db, const std::shared_ptr<MorrowkitModuleGroup>& group, const ModuleMap& modules)
    : Package(db, nullptr) {
  // The raw pointer stays usable because sharedSourceGroup_ holds the same group. With a null
  // group both are empty, and the package is left without id, texts or files.
  sourceGroup_ = group.get();
  sharedSourceGroup_ = group;
  if (!group) return;
  const char* name = group->GetName();
  SetText(kId, qor::QORString(name ? name : ""));
  for (int index : kGroupTextOrder) {
    // Language 0 is stored even when the group has no text for it, as an empty string. The other
    // languages below are stored just where there is text.
    const char* text = GroupText(*group, index, 0);
    SetText(index, qor::QORString(text ? text : ""));
  }
  if (db) {
    for (uint32_t language : db->GetLanguages()) {
      if (language == 0) continue;
      for (int index : kGroupTextOrder) {
        const char* text = GroupText(*group, index, language);
        if (HasText(text)) SetTextForLanguage(index, qor::QORString(text), language);
      }
    }
  }
  const uint32_t flags = group->GetFlags();
  SetFlag(kLibrary, (flags & kGroupLibrary) != 0);
  SetFlag(kHidden, (flags & kGroupHidden) != 0);
  SetFlag(kRequired, (flags & kGroupRequired) != 0);
  // The group gives no count, so the first null or empty entry ends the list. With flags 0x5
  // (required, has parent) reading starts at 1, which keeps the parent out of the package's own
  // dependencies.
  for (uint32_t i = (flags & kGroupHasParent) ? 1 : 0;; ++i) {
    const char* dependency = group->GetDependency(i);
    if (!HasText(dependency)) break;
    AddDependency(PackageDependency(dependency, nullptr));
  }
  for (uint32_t i = 0;; ++i) {
    const char* moduleName = group->GetModule(i);
    if (!HasText(moduleName)) break;
    auto found = modules.find(moduleName);
    // A name the map doesn't know, or knows with an empty pointer, is passed over and the loop
    // goes on; an empty name is what ends it.
    if (found == modules.end() || !found->second) continue;
    // Both sides get the same module, so the file begins with nothing to choose between package
    // and device. The group's required and hidden bits are then copied to each file.
    auto* file = new PackageFile(db, found->second, found->second);
    file->SetFlag(kRequired, (flags & kGroupRequired) != 0);
    file->SetFlag(kHidden, (flags & kGroupHidden) != 0);
    AddModuleFile(file, false);
    if (db) db->AddPackageFile(file);
  }
}

// Builds the group in the order flags, type, dependencies, texts, modules. The result is a raw
// pointer that this method does not release, and null means the group could not be made.
MorrowkitModuleGroup* Package::CreateModuleGroup() {
  PackageDB* db = Db();
  Package* parent = GetParentPackage();
  // A parent that is the database root doesn't count as a parent, so a package directly below it
  // gets neither the parent bit nor a parent dependency.
  const bool underPackage = parent && (!db || parent != db->GetRoot());
  uint32_t flags = 0;
  // A required library below another package, for example, gets 0x1 | 0x8 | 0x4 = 0xD.
  if (required_) flags |= kGroupRequired;
  if (hidden_) flags |= kGroupHidden;
  if (library_) flags |= kGroupLibrary;
  if (underPackage) flags |= kGroupHasParent;
  MorrowkitModuleGroup* group = nullptr;
  if (loaderNewModuleGroup(id_.c_str(), flags, &group) != 0 || !group) return nullptr;

  // 0 means no type was found, and then the group's type is not set. A package without a source
  // that was built from a device group gets 3, the same as specification type 0.
  int type = 0;
  if (source_) {
    switch (source_->GetSpecificationType()) {
      case 0: type = 3; break;
      case 1: type = 1; break;
      case 2: type = 2; break;
      default: break;
    }
  } else if (sourceGroup_) {
    type = 3;
  }
  if (type != 0) setModuleGroupType(group, type);

  const std::string parentId = underPackage ? parent->GetId() : std::string();
  if (!parentId.empty()) group->AddDependency(parentId.c_str());
  for (const PackageDependency& dependency : dependencies_) {
    // The parent was added above, so its id is skipped here and doesn't appear twice.
    if (!dependency.id.empty() && dependency.id != parentId) group->AddDependency(dependency.id.c_str());
  }

  for (int index = 0; index < kTextCount; ++index) {
    for (auto& [language, text] : texts_[index]) {
      // Language 0 is written in any case, another language when the database lists it. Without a
      // database just language 0 remains.
      if (language != 0 && !(db && db->HasLanguage(language))) continue;
      qor::QORString copy(text);
      const char* utf8 = copy.Utf8Text();
      // A text index the group has no place for falls to the default case of AddGroupText and adds
      // nothing.
      AddGroupText(group, index, language, utf8 ? utf8 : "");
    }
  }

  for (PackageFile* file : files_) {
    const int code = file->GetValue(kValueLanguageCode);
    if (code != 0 && !(db && db->HasLanguage(static_cast<uint32_t>(code)))) continue;
    // Files that won't be loaded stay out of the group: those neither active nor, if not hidden,
    // selected.
    if (file->GetLoadAction() == 0 && !file->IsActive()) continue;
    DeviceModule* module = file->GetModulePtr(0);
    if (!module || module->GetType() != DeviceModule::kJava) continue;
    std::string name = module->GetName();
    // Trimming comes before the test, so a name made of blanks is left out as well.
    TrimChars(&name, " \f\n\r\t\v");
    if (!name.empty()) group->AddModule(name.c_str());
  }
  return group;
}

// Replaces macros in place, in the stored texts. Without a database nothing changes.
void Package::ResolveTextReferences(PackageDB* db, const char* version) {
  if (!db) return;
  auto expand = [db, version](qor::QORString& text) {
    // Only a text with a macro can change.
    const WCHAR* wide = text.WideText();
    // HasText is tested before the view is built, so an empty text is never searched.
    if (!text.HasText() || std::u16string_view(wide).find(u'%') == std::u16string_view::npos) return;
    qor::QORString expanded;
    if (db->ExpandText(&expanded, text, version)) text = expanded;
  };
  // The language 0 texts go first, in this fixed order. The loop after it meets them again, but
  // returns early where no '%' is left.
  for (int index : {kName, kVersion, kDescription, kVendor, kCopyright}) {
    auto found = texts_[index].find(0);
    if (found != texts_[index].end()) expand(found->second);
  }
  for (auto& texts : texts_) {
    for (auto& [language, text] : texts) expand(text);
  }
}

}  // namespace packagedb
