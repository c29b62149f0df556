/*
 * Implements the engine's package database interface on a packagedb::PackageDB that the object
 * holds by value. Calls largely forward to it, turning references into pointers and strings into C
 * strings. Tree items leave as Package pointers and come back through Tree, which casts them to
 * the database's own type, so an item may only be passed to the object that handed it out. Package
 * caching is the one path with a callback: InitPackageSources stores the caller's function, and
 * ForwardCacheProgress converts the cache's figures for it. Create is the way in, since the class
 * sits in an unnamed namespace.
 */
#include "loader/engine/LoaderPackageDatabase.h"

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/sources/PackageSource.h"

namespace {

class ProgramPackageDatabase final : public LoaderPackageDatabase {
 public:
  explicit ProgramPackageDatabase(const PackageDatabaseArguments& arguments)
      : database_(arguments.applicationFolder.c_str(), arguments.cacheFolder.c_str(),
                  arguments.registryRoot.c_str(), arguments.languageId, arguments.systemVersion.c_str()) {}

  void Clear() override { database_.Clear(); }
  PackageDB& Programmers() override { return database_; }
  void DescribeDeviceModules(DeviceConfig& config) override { database_.MatchDeviceModules(&config); }
  bool WriteOtaList(const char* path) override { return database_.WriteAlxFile(path); }
  bool HasSystemSoftwarePart() override { return database_.HasSystemPackage(); }
  bool ModulesFromWebService() override { return database_.IsWebBundleLoaded(); }

  bool Reload(DeviceConfig& config, int invoker) override { return database_.Reload(&config, invoker); }
  bool LoadPackageFile(const std::string& path, int* reason) override {
    // The list only lives for this run: it is not registered.
    return database_.LoadPackageFile(path.c_str(), reason, nullptr, false);
  }
  bool SelectPackageSources(DeviceConfig& config, const std::atomic<bool>* cancel) override {
    return database_.SelectPackageSources(&config, false, cancel);
  }
  void SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration> configuration) override {
    // release() ends ownership on this side, so from here on nothing in this class frees the
    // configuration.
    database_.SetDevicePackageConfiguration(configuration.release());
  }
  bool InitPackageSources(DeviceConfig& config, PackageDownloadProgressCallback callback, void* context) override {
    // Both members are set before the call because ForwardCacheProgress reads them while the
    // sources are filled. The cache gets only this object's address as its context, so the object
    // must stay alive and in place until the call returns.
    callback_ = callback;
    context_ = context;
    return database_.InitPackageSources(&config, &ProgramPackageDatabase::ForwardCacheProgress,
                                        reinterpret_cast<uintptr_t>(this));
  }
  // Does the same unregistered load as LoadPackageFile, but also asks for the source so that a
  // failure can be located. The error record is reset on success too, so nothing from an earlier
  // load remains in it.
  bool LoadDescriptorFile(const std::string& path, int* reason, PackageLoadError* error) override {
    PackageSource* source = nullptr;
    const bool loaded = database_.LoadPackageFile(path.c_str(), reason, &source, false);
    if (error) {
      *error = PackageLoadError();
      if (!loaded) {
        // Cuts after the last slash of either kind: "C:\apps\demo.alx" gives "demo.alx", and a
        // path without a slash is taken whole.
        const size_t slash = path.find_last_of("/\\");
        error->fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        // Without a source the line stays 0 and the module name empty; only the file name is
        // reported.
        if (source) {
          error->line = source->GetErrorLine();
          error->moduleName = source->GetErrorText();
        }
      }
    }
    return loaded;
  }

  int GetItemCount(Package* parent) override {
    packagedb::Package* item = Tree(parent);
    return item ? item->GetChildCount() : 0;
  }
  // An index outside 0 to count - 1 gives null, so a caller can walk the children until null.
  Package* GetItem(Package* parent, int index) override {
    packagedb::Package* item = Tree(parent);
    return item && index >= 0 && index < item->GetChildCount() ? item->GetChild(index) : nullptr;
  }
  // Null is answered with 0 before Tree is called, because Tree would turn it into the root.
  int GetDeviceAction(Package* package) override {
    return package ? Tree(package)->GetDeviceAction(&database_, false) : 0;
  }
  // One of three things is enough: the database provides the JVM, the package's value 4 is zero,
  // or its value 5 is nonzero. With value 4 = 1 and value 5 = 0 the answer rests on ProvidesJVM
  // alone.
  bool CanLoadPackage(Package* package) override {
    return package && (database_.ProvidesJVM() || package->GetValue(4) == 0 || package->GetValue(5) != 0);
  }
  bool CatalogueProvidesJava() override { return ProvidesJava(database_.GetRoot()); }
  void RefreshSelection() override { database_.RefreshSelection(); }
  void DeselectAllPackages() override { database_.DeselectPreservedItems(); }
  void ComputeLoadSizes(uint32_t* nativeBytes, uint32_t* javaBytes, bool, bool areaErased) override {
    database_.ComputeLoadSizes(nativeBytes, javaBytes, nullptr, areaErased);
  }
  uint32_t GetRequiredSize() override { return database_.GetHiddenPackagesSize(); }
  Package* FindPackageForModules(DeviceConfig& config) override {
    return database_.FindPackageWithMissingDependencies(&config);
  }
  std::vector<DependencyRecord> GetDependencyRecords(Package* package) override {
    std::vector<DependencyRecord> records;
    if (!package) return records;
    for (const packagedb::PackageDependency& dependency : Tree(package)->GetDependencies())
      records.push_back({dependency.id, dependency.resolved});
    return records;
  }
  bool GetPackageSource(Package* package, std::string* location, bool* canRemove) override {
    PackageSource* source = package ? Tree(package)->GetSource() : nullptr;
    if (!source) return false;
    // A null location becomes an empty string, because a std::string must not be assigned from a
    // null pointer. Neither output is touched when there is no source.
    if (location) *location = source->GetLocation() ? source->GetLocation() : "";
    if (canRemove) *canRemove = source->CanDeletePackages();
    return true;
  }
  // The database's packages carry no query reference of their own.
  bool IsQueryEmpty(Package*) override { return true; }
  bool IsOnDevice(Package* package) override { return package && Tree(package)->IsOnDevice(); }
  bool IsRequired(Package* package) override { return package && Tree(package)->IsMandatory(); }
  bool UnregisterPackage(Package* package) override { return package && database_.RemovePackage(Tree(package)); }

  std::vector<PackageChange> ListPackageChanges(bool wholeAreaErased) override {
    std::vector<PackageChange> changes;
    AddChanges(database_.GetRoot(), wholeAreaErased, changes);
    return changes;
  }
  int GetLanguageId() override { return database_.GetLanguageId(); }
  void MatchPackagesToGroups(DeviceConfig& config) override { database_.MatchPackagesToGroups(&config); }
  void PreserveDeviceModules(DeviceConfig& config) override { database_.PreserveDeviceModules(&config); }
  int SelectAllPackages() override { return database_.SelectPreservedItems(); }
  bool IsDowngradeForced() override { return database_.IsDowngradeForced(); }
  void BuildResultingDeviceConfig(DeviceConfig& config) override { database_.BuildResultingDeviceConfig(&config); }
  bool GetSystemPackageReserve(DeviceConfig* source) override {
    packagedb::Package* system = database_.GetSystemPackage();
    if (!system || !source) return false;
    // The package's values 8 and 9 are its 1K and 4K blocks; negative is
    // none.
    for (int value : {8, 9}) {
      // With value 8 = 16 and value 9 = -1, kMinFileSysSectors becomes 16 and kFileSysSectors is
      // left as it was. The method returns true even when both are negative: the result tells that
      // a system package exists, not that something was set.
      const int blocks = system->GetValue(value);
      if (blocks >= 0) source->SetParameter(value == 8 ? DeviceConfig::kMinFileSysSectors : DeviceConfig::kFileSysSectors,
                                            static_cast<uint32_t>(blocks));
    }
    return true;
  }

  // A package wins over a group of the same name. Only the found item is marked here;
  // RefreshSelection is a separate call, left to the caller.
  bool SelectPackageOrGroup(const std::string& name) override {
    packagedb::Package* item = database_.FindPackage(name.c_str());
    if (!item) item = database_.FindGroup(name.c_str());
    if (!item) return false;
    item->SetSelected(true);
    return true;
  }

 private:
  // Walks the tree recursively. For a root holding A (which contains B) and C, the list is A at
  // depth 0, B at depth 1, C at depth 0. A null root leaves the list empty.
  void AddChanges(packagedb::Package* parent, bool wholeAreaErased, std::vector<PackageChange>& changes,
                  int depth = 0) {
    if (!parent) return;
    for (int i = 0; i < parent->GetChildCount(); ++i) {
      packagedb::Package* package = parent->GetChild(i);
      PackageChange change;
      change.name = package->GetText(PackageItem::kName);
      change.hidden = package->HasFlag(PackageItem::kHidden);
      change.kind = package->GetDeviceAction(&database_, wholeAreaErased);
      change.system = package->HasFlag(PackageItem::kSystem);
      change.depth = depth;
      // Added before the recursion so that a package precedes its contents; the record is moved
      // from and must not be read afterwards.
      changes.push_back(std::move(change));
      AddChanges(package, wholeAreaErased, changes, depth + 1);
    }
  }

  // Every item this database hands out is one of its own packages; null
  // stands for the root.
  packagedb::Package* Tree(Package* item) {
    // The static_cast checks nothing at run time. The result can still be null when the database
    // has no root, which is why GetItemCount and GetItem test it.
    return item ? static_cast<packagedb::Package*>(item) : database_.GetRoot();
  }
  // Searches depth first and stops at the first descendant whose value 5 is nonzero. The starting
  // item itself is not tested, and selection plays no part.
  static bool ProvidesJava(packagedb::Package* item) {
    if (!item) return false;
    for (int i = 0; i < item->GetChildCount(); ++i) {
      packagedb::Package* child = item->GetChild(i);
      if (child->GetValue(5) != 0 || ProvidesJava(child)) return true;
    }
    return false;
  }

  // The cache's progress in the engine's terms: the bytes of all packages,
  // the file being copied, and the files done and in all passed through.
  static bool ForwardCacheProgress(uint64_t filesDone, uint64_t fileCount, uint64_t bytesDone, uint64_t byteCount,
                                   const char* fileName, uint64_t, uint64_t, uintptr_t context) {
    auto* self = reinterpret_cast<ProgramPackageDatabase*>(context);
    // Without a callback the answer is true, so the download goes on unreported.
    if (!self->callback_) return true;
    return self->callback_(bytesDone, byteCount, fileName, ClampToInt32(filesDone), ClampToInt32(fileCount),
                           self->context_);
  }
  // Counts above the largest int32_t are held at it: 3000000000 becomes 2147483647, where a plain
  // cast would give a negative number.
  static int32_t ClampToInt32(uint64_t value) {
    return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value);
  }

  packagedb::PackageDB database_;
  PackageDownloadProgressCallback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace

std::unique_ptr<LoaderPackageDatabase> LoaderPackageDatabase::Create(const PackageDatabaseArguments& arguments) {
  return std::make_unique<ProgramPackageDatabase>(arguments);
}
