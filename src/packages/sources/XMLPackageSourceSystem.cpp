// Choosing the OS from a "system" element of an ".alx" descriptor and
// loading the packages that go with it.

#include <cstdio>
#include <memory>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DeviceXMLSrc.h"
#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/XmlText.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/DescriptorElements.h"
#include "packages/sources/XMLPackageSource.h"
#include "programmers/modules/DeviceModule.h"

namespace {

constexpr const char* kComponent = "XMLPackageSource";

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && *cancel; }

}  // namespace

// Chooses one operating system first, because the applications and libraries are matched against
// the target device built from it. An "os" qualifies by its module's hardware ID, network
// frequencies and flash size, in that order. A cancelled call returns false, but what it has
// already put into the database stays there.
bool XMLPackageSource::loadSystem(PackageDB* db, qorXML::xmlElement* system, uint32_t ignoreNetworkFrequencies,
                                  bool indexData, const std::atomic<bool>* cancel) {
  qorXML::qi_ptr<qorXML::xmlElement> osFiles = FirstChildElement(system, u"osfiles");
  if (Cancelled(cancel)) {
    LOG_PRINT(kComponent, 20, "Cancelling loadSystem operation");
    return false;
  }
  const DeviceConfig* config = db ? db->GetDeviceConfig() : nullptr;
  uint32_t hardwareId = 0;
  // A null db ends here as well, through the null config, so the code below can use db without
  // testing it.
  if (!config || !config->GetParameter(DeviceConfig::kHardwareID, &hardwareId)) return false;
  uint32_t frequencies = 0;
  uint32_t flashSizeKB = 0;
  uint32_t vendorId = 0;
  config->GetParameter(DeviceConfig::kNetworkFrequencies, &frequencies);
  config->GetParameter(DeviceConfig::kFlashSizeKB, &flashSizeKB);
  config->GetParameter(DeviceConfig::kVendorID, &vendorId);
  char flashSize[16];
  // Whole megabytes, rounded down: 65536 KB gives "64M" and 1536 KB gives "1M". The same text
  // serves the "_flashSize" match and the target's definition.
  std::snprintf(flashSize, sizeof flashSize, "%uM", flashSizeKB / 1024);

  // No "osfiles" is an empty list: nothing can be chosen.
  bool chosen = false;
  // In this callback, returning true passes over the current "os" and goes on to the next;
  // returning false ends the walk.
  ForEachChildElement(osFiles.get(), u"os", [&](qorXML::xmlElement* os) {
    if (Cancelled(cancel)) return false;
    std::string path = NodeText(os);
    resolveDescriptorPath(*this, nullptr, &path, os);
    std::shared_ptr<DeviceModule> module = db->CreateModule(path.c_str(), 0);
    if (!module) return true;
    const uint32_t moduleHardwareId = static_cast<uint32_t>(module->GetAttribute(1));
    if (moduleHardwareId == 0 || moduleHardwareId != hardwareId) return true;
    // Only the low byte of the argument switches the test off: 0x01 does, 0x100 does not.
    if (!(ignoreNetworkFrequencies & 0xFF)) {
      const uint32_t bits = static_cast<uint32_t>(module->GetAttribute(5));
      // One shared bit is enough: 6 and 4 share bit 4 and pass, 6 and 8 share none. A mask of 0 on
      // either side counts as unknown and passes.
      if (bits != 0 && frequencies != 0 && (bits & frequencies) == 0) return true;
    }
    bool fits = true;
    ForEachAttribute(os, [&](const std::string& name, const std::string& value) {
      // Testing fits first keeps a later attribute from overwriting a failed match.
      if (fits && EqualsIgnoringCase(name, "_flashSize")) fits = matchRangeAttribute(name, flashSize, value);
    });
    if (!fits) return true;

    auto* file = new packagedb::PackageFile(db, module, nullptr);
    db->AddPackageFile(file);
    auto target = std::make_unique<TargetDevice>(file, false);
    int jvmLevel = 0;
    ForEachAttribute(os, [&](const std::string& name, const std::string& value) {
      if (EqualsIgnoringCase(name, "JVMLevel")) {
        jvmLevel = parseVersionAttribute(value.c_str());
      } else if (!name.empty() && name[0] == '_') {
        // Names with a leading underscore are not defined on the target; this is the one that has
        // an effect here.
        if (EqualsIgnoringCase(name, "_filterInstr")) target->SetFilterInstructions(value.c_str());
      } else {
        target->Define(name, value);
      }
    });
    // The loop above skips underscore names, so these three values come from the device and the
    // module, not from the descriptor.
    target->Define("_flashSize", flashSize);
    target->Define("_platformVersion", module->GetVersion().Format(-1, 0).c_str());
    // Printed as a signed number, so a vendor ID of 0xFFFFFFFF becomes "-1".
    target->Define("_vendorID", std::to_string(static_cast<int32_t>(vendorId)).c_str());
    file->SetValue(5, jvmLevel);
    file->SetFlag(PackageItem::kSystem, true);
    file->SetFlag(PackageItem::kRequired, true);
    db->SetTargetDevice(target.release());
    chosen = true;
    // The first "os" that fits wins; later ones are not looked at.
    return false;
  });
  if (!chosen || Cancelled(cancel)) return false;

  TargetDevice* target = db->GetTargetDevice();
  auto* osFile = dynamic_cast<packagedb::PackageFile*>(target->GetPackageItem());
  const uint32_t indexFlag = indexData ? PackageDB::recordIndexData : 0;
  ForEachChildElement(system, u"application", [&](qorXML::xmlElement* application) {
    if (Cancelled(cancel)) return false;
    if (!matchElement(target, application, true, true)) return true;
    DirectorySet directories(folder_);
    Package* package = nullptr;
    loadPackage(db, nullptr, application, directories, fromSystem | indexFlag, &package, cancel);
    // Every system application carries the OS first; the file's parent is
    // the last one that received it.
    if (package && osFile && !Cancelled(cancel)) package->AddModuleFile(osFile, true);
    return true;
  });
  // Libraries are loaded after the applications, without the fromSystem flag and without the OS
  // file.
  ForEachChildElement(system, u"library", [&](qorXML::xmlElement* library) {
    if (Cancelled(cancel)) return false;
    if (!matchElement(target, library, true, true)) return true;
    DirectorySet directories(folder_);
    loadPackage(db, nullptr, library, directories, indexFlag, nullptr, cancel);
    return true;
  });
  return !Cancelled(cancel);
}
