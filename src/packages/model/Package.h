#pragma once
// A package of the load tree: texts in several languages, six flags, a few
// numeric values, declared dependencies, module files and child packages.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/Package.h"
#include "foundation/text/QORString.h"
#include "packages/model/PackageFile.h"
#include "xml/qorXML.h"

class DeviceModule;
class PackageSource;
class MorrowkitModuleGroup;

namespace packagedb {

class PackageDB;

struct PackageDependency {
  PackageDependency(const char* id, const char* version)
      : id(id ? id : ""), version(version ? version : "") {}
  std::string id;
  std::string version;
  bool resolved = false;
};

class Package : public ::Package {
 public:
  static constexpr int kTextCount = 5;

  using ModuleMap = std::map<std::string, std::shared_ptr<DeviceModule>>;

  Package(PackageDB* db, PackageSource* source);
  // A package rebuilt from a device module group: its texts, flags,
  // dependencies and, for each module the map holds, a module file with
  // the device's module on both sides. The package shares the group.
  Package(PackageDB* db, const std::shared_ptr<MorrowkitModuleGroup>& group, const ModuleMap& modules);
  ~Package() override;

  void SetSelected(bool selected) override;
  bool HasFlag(int n) override;
  const char* GetText(int index) override;
  int GetValue(int n) override;
  void SetValue(int n, int value) override;
  void SetFlag(int n, bool value) override;
  void SetText(int index, const qor::QORString& text) override;
  // The default-language text `index` (a text index, not kId), for a
  // reader that fills it in place.
  qor::QORString& DefaultText(int index) { return texts_[index][0]; }
  int RefreshState(::PackageDB* db) override;
  int GetUpdateState(::PackageDB* db, bool force) override;
  int GetDeviceAction(PackageDB* db, bool force);
  void Unmark() override;
  bool Mark(::PackageDB* db) override;

  virtual const char* GetTextForLanguage(int index, unsigned langid);
  virtual qor::QORString GetTextStringForLanguage(unsigned index, unsigned langid) const;
  virtual qor::QORString GetTextString(int index);
  virtual void SetTextForLanguage(int index, const qor::QORString& text, unsigned langid);

  int GetModuleCount() override { return static_cast<int>(files_.size()); }
  // An index outside the list gives null.
  PackageFile* GetModule(int i) override {
    return i >= 0 && i < GetModuleCount() ? files_[static_cast<size_t>(i)] : nullptr;
  }
  Package* GetParentPackage() const { return static_cast<Package*>(parent_); }
  int GetChildCount() const { return static_cast<int>(children_.size()); }
  Package* GetChild(int i) const { return children_[static_cast<size_t>(i)]; }
  void AddPackage(Package* child, const char* defaultName);
  bool RemovePackage(Package* child);
  void AddModuleFile(PackageFile* file, bool atFront);
  // Forgets a module file without deleting it; false when it is not listed.
  bool RemoveModuleFile(PackageFile* file);
  void AddDependency(const PackageDependency& dependency) { dependencies_.push_back(dependency); }
  const std::vector<PackageDependency>& GetDependencies() const { return dependencies_; }
  const char* GetParentId() const { return parentId_.empty() ? nullptr : parentId_.c_str(); }
  void SetParentId(const char* id) { parentId_ = id ? id : ""; }
  const std::string& GetId() const { return id_; }
  PackageSource* GetSource() const { return source_; }
  void SetSource(PackageSource* source) { source_ = source; }
  bool IsOnDevice() const;
  bool HasUnresolvedDependency(PackageDB* db) const;
  bool IsMandatory();
  void SortPackages();
  void Clear();

  // Files the descriptor named that gave no module; owned with their
  // package modules.
  void AddMissingFile(PackageFile* file) { missingFiles_.push_back(file); }
  int GetMissingFileCount() const { return static_cast<int>(missingFiles_.size()); }

  // The group record of the package as the device will hold it; null when
  // the record cannot be made. The caller owns it (Destroy).
  MorrowkitModuleGroup* CreateModuleGroup();
  // Expands the macros of every stored text through PackageDB::ExpandText.
  void ResolveTextReferences(PackageDB* db, const char* version);

  MorrowkitModuleGroup* GetSourceGroup() const { return sourceGroup_; }
  const std::shared_ptr<MorrowkitModuleGroup>& GetSharedSourceGroup() const { return sharedSourceGroup_; }
  void SetSourceGroup(MorrowkitModuleGroup* group) { sourceGroup_ = group; }
  MorrowkitModuleGroup* GetMatchedGroup() const { return matchedGroup_; }
  void SetMatchedGroup(MorrowkitModuleGroup* group) { matchedGroup_ = group; }

  void SaveToXML(qorXML::xmlElement* element, bool fileInformation);
  bool LoadFromXML(qorXML::xmlElement* element, const char* localFolder, const char* downloadBase,
                   PackageSource* source);

 private:
  bool AnyFileLoads() const;
  int GreatestValue(int n) const;
  PackageDB* Db() const;

  std::string id_;
  std::string parentId_;
  std::map<unsigned, qor::QORString> texts_[kTextCount];
  bool system_ = false;
  bool required_ = false;
  bool library_ = false;
  bool recommended_ = false;
  bool selfUpgrade_ = false;
  std::vector<PackageFile*> files_;
  std::vector<Package*> children_;
  PackageSource* source_;
  std::vector<PackageDependency> dependencies_;
  unsigned systemLanguage_ = 0;
  int ram1K_ = -1;
  int ram4K_ = -1;
  int minFileSystemSectors_ = -1;
  std::vector<PackageFile*> missingFiles_;
  MorrowkitModuleGroup* sourceGroup_ = nullptr;
  std::shared_ptr<MorrowkitModuleGroup> sharedSourceGroup_;
  MorrowkitModuleGroup* matchedGroup_ = nullptr;
};

// The sort order of packages: true when a sorts before b.
bool ComparePackages(Package* a, Package* b);

// The database behind a view pointer; null for another kind.
PackageDB* AsDatabase(::PackageDB* db);

}  // namespace packagedb
