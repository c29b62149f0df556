/*
 * Answers the PackageDB, Package and PackageFile interfaces from plain public fields, so a test
 * sets up a situation by assigning them. The database owns its packages and a package owns its
 * files; the Add methods return raw pointers for further setup, which stay valid when more are
 * added. The module lookups go from the packages to their files and look at the package-side
 * module only. Afterwards forcedAsked and spaceQuestions tell what the code under test asked for.
 */
#pragma once
// A package database for tests: packages, module files and answers are set
// up by hand; the size calls are recorded and answered from the script.

#include <strings.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_config/Package.h"
#include "device_config/PackageDB.h"
#include "device_config/PackageFile.h"
#include "programmers/modules/DeviceModule.h"

namespace pkgtest {

class ScriptedPackageFile : public PackageFile {
 public:
  ScriptedPackageFile(std::shared_ptr<DeviceModule> packageModule, std::shared_ptr<DeviceModule> deviceModule,
                      int updateState, int languageCode)
      : updateState(updateState), languageCode(languageCode) {
    sides_[0] = std::move(packageModule);
    sides_[1] = std::move(deviceModule);
  }

  // The answer does not depend on `force`. One forced call sets the flag for good, and later
  // unforced calls do not clear it.
  int GetUpdateState(PackageDB*, bool force) override {
    forcedAsked = forcedAsked || force;
    return updateState;
  }
  int GetValue(int kind) override { return kind == kValueLanguageCode ? languageCode : 0; }
  // The reference lets a caller replace the module in place. A side other than 0 or 1 gets a spare
  // empty pointer, cleared on each call so that nothing stored there by one caller reaches the
  // next.
  std::shared_ptr<DeviceModule>& GetModule(int side) override {
    none_.reset();
    return side == 0 || side == 1 ? sides_[side] : none_;
  }

  int updateState;
  int languageCode;
  bool forcedAsked = false;  // some caller asked with force set

 private:
  // Index 0 is the package side and 1 the device side; either may be null.
  std::shared_ptr<DeviceModule> sides_[2];
  std::shared_ptr<DeviceModule> none_;
};

class ScriptedPackage : public Package {
 public:
  ScriptedPackage(std::string name, int updateState) : name(std::move(name)), updateState(updateState) {}

  int GetUpdateState(PackageDB*, bool force) override {
    forcedAsked = forcedAsked || force;
    return updateState;
  }
  int GetValue(int) override { return 0; }
  int GetModuleCount() override { return static_cast<int>(files.size()); }
  // An index below 0 or at the count or beyond gives null.
  PackageFile* GetModule(int index) override {
    return index >= 0 && index < GetModuleCount() ? files[index].get() : nullptr;
  }

  // A module file whose package-side module is `packageModule`.
  ScriptedPackageFile* AddFile(std::shared_ptr<DeviceModule> packageModule,
                               std::shared_ptr<DeviceModule> deviceModule = nullptr, int updateState = 0,
                               int languageCode = 0) {
    // The vector holds pointers, so its growth moves those and not the files, and the address
    // returned stays good.
    files.push_back(std::make_unique<ScriptedPackageFile>(std::move(packageModule), std::move(deviceModule),
                                                          updateState, languageCode));
    return files.back().get();
  }

  std::string name;
  int updateState;
  bool forcedAsked = false;
  std::vector<std::unique_ptr<ScriptedPackageFile>> files;
};

class ScriptedPackageDB : public PackageDB {
 public:
  struct SpaceQuestion {
    uint32_t usable;
    uint32_t add;
    uint32_t remove;
    bool nand;
  };

  // Packages keep the order they were added in for the module lookups;
  // the name lookup walks them in name order.
  ScriptedPackage* AddPackage(const std::string& name, int updateState = 0) {
    packages_.push_back(std::make_unique<ScriptedPackage>(name, updateState));
    return packages_.back().get();
  }
  // Groups have a list of their own: FindGroup sees them, while FindPackage and the module lookups
  // do not.
  ScriptedPackage* AddGroupPackage(const std::string& name) {
    groups_.push_back(std::make_unique<ScriptedPackage>(name, 0));
    return groups_.back().get();
  }

  Package* FindPackage(const char* name) override { return Find(packages_, name); }
  Package* FindGroup(const char* name) override { return Find(groups_, name); }

  // Of several packages holding the module, the first by name wins: with "b" added before "a" the
  // answer is "a". Of two packages with the same name only the first added is looked at, because
  // emplace does not replace an entry. When nothing is found `name` is left empty.
  bool FindPackageNameOfModule(const char* moduleName, std::string* name) override {
    name->clear();
    std::map<std::string, ScriptedPackage*> byName;
    for (auto& p : packages_) byName.emplace(p->name, p.get());
    for (auto& [packageName, package] : byName)
      if (Holds(*package, moduleName)) {
        *name = packageName;
        return true;
      }
    return false;
  }

  // Adds a package once for each matching file, so one with two files of that name is listed and
  // counted twice.
  int FindPackagesOfModule(const char* moduleName, std::vector<Package*>* packages) override {
    packages->clear();
    for (auto& p : packages_)
      for (auto& f : p->files)
        if (FileNamed(*f, moduleName)) packages->push_back(p.get());
    return static_cast<int>(packages->size());
  }

  bool inPackageNameSet(const char* name) override { return name && groupPackageNames.count(name) > 0; }

  // True means the name is unknown, and a null name counts as unknown. The comparison is exact,
  // unlike in the other module lookups: for a file named "App", FindPackagesOfModule finds "app"
  // but this still returns true.
  bool notInModuleNameSet(const char* moduleName) override {
    if (!moduleName) return true;
    if (registeredModuleNames.count(moduleName)) return false;
    for (auto& p : packages_)
      for (auto& f : p->files) {
        DeviceModule* m = f->GetModule(0).get();
        if (m && std::string(m->GetName()) == moduleName) return false;
      }
    return true;
  }

  void ComputeLoadSizes(uint32_t* addBytes, uint32_t* removeBytes, int, int) override {
    *addBytes = bytesToAdd;
    *removeBytes = bytesToRemove;
  }

  // Nothing is calculated from the arguments. They are only recorded, and the test sets the result
  // through bytesLeft.
  int32_t ComputeAvailableSpace(uint32_t usableBytes, uint32_t addBytes, uint32_t removeBytes, bool nand) override {
    spaceQuestions.push_back({usableBytes, addBytes, removeBytes, nand});
    return bytesLeft;
  }

  bool HasSystemPackage() override { return systemPackage; }
  const CDeviceXMLSrc* GetDeviceList() override { return deviceList; }

  // The script.
  std::set<std::string> groupPackageNames;      // inPackageNameSet
  std::set<std::string> registeredModuleNames;  // module files without a package
  bool systemPackage = false;
  uint32_t bytesToAdd = 0;
  uint32_t bytesToRemove = 0;
  // 16 MiB, or 16777216 bytes, unless a test sets another value.
  int32_t bytesLeft = 16 << 20;
  const CDeviceXMLSrc* deviceList = nullptr;
  // What was asked.
  std::vector<SpaceQuestion> spaceQuestions;

 private:
  // Names match exactly, case included, and the first one added wins. A null or unknown name gives
  // null.
  static Package* Find(const std::vector<std::unique_ptr<ScriptedPackage>>& list, const char* name) {
    if (!name) return nullptr;
    for (auto& p : list)
      if (p->name == name) return p.get();
    return nullptr;
  }
  // Ignores case. A file without a package-side module matches nothing, and neither does a null
  // name.
  static bool FileNamed(ScriptedPackageFile& file, const char* moduleName) {
    DeviceModule* m = file.GetModule(0).get();
    return moduleName && m && strcasecmp(m->GetName(), moduleName) == 0;
  }
  static bool Holds(ScriptedPackage& package, const char* moduleName) {
    for (auto& f : package.files)
      if (FileNamed(*f, moduleName)) return true;
    return false;
  }

  std::vector<std::unique_ptr<ScriptedPackage>> packages_;
  std::vector<std::unique_ptr<ScriptedPackage>> groups_;
};

}  // namespace pkgtest
