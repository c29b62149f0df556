#pragma once
// Packages of the scripted package database: items of the device
// configuration's package view whose texts, flags, values, device action,
// dependency records, source and module files a test sets, and whose
// selections land in a shared journal ("Select <name> 1").

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/Package.h"
#include "device_config/PackageFile.h"
#include "programmers/modules/DeviceModule.h"

// A module of a package's module file: a name and a version.
class ScriptedModule : public DeviceModule {
 public:
  ScriptedModule(const std::string& name, const ModuleVersion& version) {
    name_ = name;
    version_ = version;
    valid_ = true;
  }
  int GetType() const override { return kJava; }
  bool IsOS() const override { return false; }
};

class ScriptedPackageFile : public PackageFile {
 public:
  int GetUpdateState(PackageDB*, bool) override { return 0; }
  int GetValue(int) override { return 0; }
  std::shared_ptr<DeviceModule>& GetModule(int side) override { return side == 0 ? package : side == 1 ? device : none; }
  std::shared_ptr<DeviceModule> package, device, none;
};

class ScriptedPackage : public Package {
 public:
  ScriptedPackage(std::string name, std::vector<std::string>* journal) : journal_(journal) { texts[kName] = name; }

  // What the test sets.
  std::string texts[6];
  std::map<int, bool> flags;
  std::map<int, int> values;  // 3 size, 4 Java level needed, 5 provided
  int action = 0;             // the device action
  std::vector<ScriptedPackage*> children;
  struct Dependency {
    std::string id;
    bool found = false;
  };
  std::vector<Dependency> dependencies;
  bool hasSource = false, canRemove = true;
  std::string location;
  bool queryEmpty = true, onDevice = false, required = false;
  std::vector<std::unique_ptr<ScriptedPackageFile>> files;

  ScriptedPackageFile& AddFile(std::shared_ptr<DeviceModule> package, std::shared_ptr<DeviceModule> device) {
    files.push_back(std::make_unique<ScriptedPackageFile>());
    files.back()->package = std::move(package);
    files.back()->device = std::move(device);
    return *files.back();
  }
  // Mandatory (IsActive): required and needing no Java environment.
  void MakeMandatory() { flags[kRequired] = true; }

  // The view's operations.
  int GetUpdateState(PackageDB*, bool) override { return action; }
  int GetValue(int kind) override {
    auto found = values.find(kind);
    return found == values.end() ? 0 : found->second;
  }
  void SetSelected(bool selected) override {
    selection_ = selected ? 1 : 0;
    if (journal_) journal_->push_back("Select " + texts[kName] + (selected ? " 1" : " 0"));
  }
  bool HasFlag(int flag) override {
    auto found = flags.find(flag);
    return found != flags.end() && found->second;
  }
  const char* GetText(int kind) override { return kind >= 0 && kind < 6 ? texts[kind].c_str() : ""; }
  int GetModuleCount() override { return static_cast<int>(files.size()); }
  PackageFile* GetModule(int index) override {
    return index >= 0 && index < GetModuleCount() ? files[static_cast<size_t>(index)].get() : nullptr;
  }
  // The selection as a test presets it, without a journal line.
  void Preselect(bool selected) { selection_ = selected ? 1 : 0; }

 private:
  std::vector<std::string>* journal_;
};
