#pragma once
// One module file of a package: the module the package offers (side 0)
// beside the module of the same name the device holds (side 1). From the
// pair it decides what a load does to the device.

#include <memory>

#include "device_config/PackageFile.h"
#include "xml/qorXML.h"

class DeviceModule;

namespace packagedb {

class PackageDB;

class PackageFile : public ::PackageFile {
 public:
  PackageFile(PackageDB* db, std::shared_ptr<DeviceModule> packageModule, std::shared_ptr<DeviceModule> deviceModule);
  // Reads a "module" element; the package module stays empty when the
  // element gives none. Both texts given: download mode. The package id
  // names the package in the line about a refused download path.
  PackageFile(PackageDB* db, qorXML::xmlElement* element, const char* localFolder, const char* downloadBase,
              const char* packageId = nullptr);
  ~PackageFile() override = default;

  void SetSelected(bool selected) override { selection_ = selected ? 1 : 0; }
  bool HasFlag(int n) override;
  const char* GetText(int index) override;
  int GetValue(int n) override;
  void SetValue(int n, int value) override;
  void SetFlag(int n, bool value) override;
  void SetText(int, const qor::QORString&) override {}
  int RefreshState(::PackageDB*) override { return GetLoadAction(); }
  int GetUpdateState(::PackageDB* db, bool force) override;
  int GetDeviceAction(PackageDB* db, bool force);
  void Unmark() override { marked_ = false; }
  bool Mark(::PackageDB*) override {
    marked_ = true;
    return true;
  }

  // Side 0 the package module, side 1 the device module; another side
  // gives an empty hold of the file's own.
  std::shared_ptr<DeviceModule>& GetModule(int side) override;
  DeviceModule* GetModulePtr(int side) const;
  void SetModule(int side, std::shared_ptr<DeviceModule> module);
  void ClearModule(int side);
  // The module the device holds after the load.
  DeviceModule* GetResultingModule(PackageDB* db, bool force);

  void SaveToXML(qorXML::xmlElement* element, bool fileInformation);

 private:
  std::shared_ptr<DeviceModule> packageModule_;
  std::shared_ptr<DeviceModule> deviceModule_;
  std::shared_ptr<DeviceModule> noModule_;
  bool system_ = false;
  bool required_ = false;
  int jvmProvided_ = 0;
  int javaLevel_ = 0;
  int languageCode_ = 0;
};

}  // namespace packagedb
