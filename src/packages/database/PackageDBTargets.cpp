// The target device packages are matched against: from the device's
// configuration and the device description, or from a bundle container in
// package XML.

#include <strings.h>

#include <map>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/TargetDevice.h"
#include "device_config/targeting/XmlText.h"
#include "foundation/system/VersionValues.h"
#include "foundation/text/TextHelpers.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "programmers/modules/DeviceModule.h"
#include "programmers/modules/ModuleVersion.h"

namespace {

// The comparison in getDWAppsVersionFromDeviceConfig uses this text's length, 11, as a literal, so
// the two must change together.
constexpr const char* kAppsPrefix = "net_qor_dw_";

// Expects whole megabytes: 64 becomes "64M".
std::string FlashSizeText(uint32_t megabytes) {
  std::string text;
  FormatText(&text, "%dM", static_cast<int>(megabytes));
  return text;
}

}  // namespace

bool getDWAppsVersionFromDeviceConfig(std::string* version, const DeviceConfig* config) {
  version->clear();
  if (!config) return false;
  std::map<std::string, int> counts;
  int total = 0;
  for (const DeviceConfig::ModulePtr& module : config->GetModules()) {
    if (!module || strncasecmp(module->GetName(), kAppsPrefix, 11) != 0) continue;
    ++counts[module->GetVersion().Format(-1, 0)];
    ++total;
  }
  // Without this return, winner would be the end of an empty map and reading it would be
  // undefined.
  if (total == 0) return false;
  auto winner = counts.begin();
  for (auto entry = counts.begin(); entry != counts.end(); ++entry) {
    // The strict comparison leaves a tie with the entry that comes first in the map. That is text
    // order, not version order, so "10.0" beats "9.0".
    if (entry->second > winner->second) winner = entry;
  }
  LOG_PRINT("getDWAppsVersionFromDeviceConfig", 20, "Autoversion for \"%s*\" modules is %s (%d/%d modules)",
            kAppsPrefix, winner->first.c_str(), winner->second, total);
  *version = winner->first;
  return true;
}

namespace packagedb {

// Builds the target from the container alone, without config_ or the device description. The new
// target is installed as the last step, so a false answer leaves the current one in place.
bool PackageDB::CreatePseudoTargetDevice(qorXML::xmlElement* container) {
  if (!container) return false;
  qorXML::qi_ptr<qorXML::xmlElement> system;
  // The first module with a non-empty hwid attribute is taken as the operating system; later ones
  // are not examined.
  if (qorXML::qi_ptr<qorXML::xmlNodeList> modules = container->getElementsByTagName(qor::QORString(u"module"))) {
    for (int i = 0; i < modules->length(); ++i) {
      qorXML::qi_ptr<qorXML::xmlElement> module(modules->item(i).get());
      if (module && !AttributeText(module.get(), u"hwid").empty()) {
        system = module;
        break;
      }
    }
  }
  std::string name = AttributeText(system.get(), u"name");
  std::string versionText = AttributeText(system.get(), u"version");
  uint32_t hardwareId = ParseNumber(AttributeText(system.get(), u"hwid").c_str());
  uint32_t size = ParseNumber(AttributeText(system.get(), u"size").c_str());
  int32_t jvmLevel = parseVersionAttribute(AttributeText(system.get(), u"JVMLevel").c_str());
  // The size is in bytes here and is divided down to kilobytes for the ghost module, so anything
  // below 1024 would become 0. For 67108864 the ghost gets 65536 and _flashSize becomes "64M".
  if (!system || hardwareId == 0 || size < 1024) {
    LOG_PRINT("PackageDB::CreatePseudoTargetDevice", 1, "Failed to create target device: %s",
              system ? "invalid hardware ID or flashsize" : "missing OS XML node");
    return false;
  }
  ModuleVersion version(versionText.c_str(), -1);
  // The module comes from a factory that may be unset, in which case there is no ghost and the
  // target is not built.
  std::shared_ptr<DeviceModule> ghost =
      kinds_.ghost ? kinds_.ghost(name.c_str(), versionText.c_str(), version.PartCount(), hardwareId, size / 1024)
                   : nullptr;
  if (!ghost) return false;
  auto* file = new PackageFile(this, std::move(ghost), nullptr);
  auto target = std::make_unique<TargetDevice>(file, true);
  if (qorXML::qi_ptr<qorXML::xmlNodeList> oses = container->getElementsByTagName(qor::QORString(u"os"))) {
    qorXML::qi_ptr<qorXML::xmlElement> os(oses->item(0).get());
    qorXML::qi_ptr<qorXML::xmlNamedNodeMap> attributes = os ? os->attributes() : nullptr;
    for (int i = 0; attributes && i < attributes->length(); ++i) {
      qorXML::qi_ptr<qorXML::xmlNode> attribute = attributes->item(i);
      std::string attributeName = NodeName(attribute.get());
      std::string value = NodeText(attribute.get());
      // Attributes of the first os element become definitions under their own names. Those with a
      // leading underscore are held back, so they cannot pose as the underscore definitions set
      // below; _filterInstr alone is used, as the filter instructions.
      if (attributeName.empty() || attributeName[0] != '_') {
        target->Define(attributeName, value);
      } else if (strcasecmp(attributeName.c_str(), "_filterInstr") == 0) {
        target->SetFilterInstructions(value.c_str());
      }
    }
  }
  file->SetValue(5, jvmLevel);
  file->SetFlag(PackageItem::kSystem, true);
  std::string appsVersion = AttributeText(container, u"apps-ver");
  target->Define("_flashSize", FlashSizeText(size / 1048576));
  target->Define("_platformVersion", version.Format(-1, 0));
  // Defined even when the container gives an empty text, whereas PrepareTargetDevice leaves both
  // apps names undefined if it finds no version.
  target->Define("_appsVersion", appsVersion);
  target->Define("_driftwhaleVersion", appsVersion);
  target->Define("_vendorID", AttributeText(container, u"vendorid"));
  SetTargetDevice(target.release());
  return true;
}

// Works only while no target exists, so one set by CreatePseudoTargetDevice is kept. The argument
// serves just as a gate; the ghost module and the description lookup use the hardware id from the
// configuration.
bool PackageDB::PrepareTargetDevice(uint32_t hardwareId) {
  if (target_ || hardwareId == 0 || getDeviceFamilyFromHardwareID(hardwareId) == 1) return false;
  // Reset before the remaining checks, so it stays false even when no target comes out of this
  // call.
  languagesFromPackages_ = false;
  // The description text is parsed on first need and then reused.
  if (!deviceDescription_.IsLoaded() && !deviceDescription_.LoadText(deviceDescriptionText_)) return false;
  LOG_PRINT("PackageDB", 20, "Creating pseudo target device");
  const DeviceConfig::ModulePtr os = config_ ? config_->GetOSModule() : nullptr;
  if (!os) return false;
  uint32_t configHardwareId = 0;
  uint32_t flashSizeKB = 0;
  uint32_t vendorId = 0;
  config_->GetParameter(DeviceConfig::kHardwareID, &configHardwareId);
  config_->GetParameter(DeviceConfig::kFlashSizeKB, &flashSizeKB);
  config_->GetParameter(DeviceConfig::kVendorID, &vendorId);
  const ModuleVersion& osVersion = os->GetVersion();
  std::shared_ptr<DeviceModule> ghost =
      kinds_.ghost ? kinds_.ghost(os->GetName(), osVersion.Text().c_str(), osVersion.SignificantCount(),
                                  configHardwareId, flashSizeKB)
                   : nullptr;
  if (!ghost) return false;
  auto file = std::make_unique<PackageFile>(this, std::move(ghost), nullptr);
  // The file is still held by its unique_ptr here, so an unknown device frees it on return.
  DeviceEntry* entry = deviceDescription_.FindDevice(configHardwareId, flashSizeKB);
  if (!entry) {
    LOG_PRINT("PackageDB", 1, "Device info for hardwareID 0x%x could not be found.", configHardwareId);
    return false;
  }
  // Ownership leaves the unique_ptr with release() on the next line; this plain pointer is what
  // the later steps use to reach the file.
  PackageFile* kept = file.get();
  auto target = std::make_unique<TargetDevice>(file.release(), true);
  entry->ApplyToTarget(target.get());
  kept->SetValue(5, entry->jvmLevel);
  kept->SetFlag(PackageItem::kSystem, true);
  // The configuration reports kilobytes, so 65536 gives "64M".
  target->Define("_flashSize", FlashSizeText(flashSizeKB / 1024));
  target->Define("_platformVersion", osVersion.Format(-1, 0));
  std::string appsVersion;
  // With no matching modules on the device, both apps names remain undefined rather than empty.
  if (getDWAppsVersionFromDeviceConfig(&appsVersion, config_)) {
    target->Define("_appsVersion", appsVersion);
    target->Define("_driftwhaleVersion", appsVersion);
  }
  std::string vendorText;
  FormatText(&vendorText, "%u", vendorId);
  target->Define("_vendorID", vendorText);
  SetTargetDevice(target.release());
  // The file also joins the root package, which CreatePseudoTargetDevice does not do with its own.
  root_->AddModuleFile(kept, true);
  return true;
}

}  // namespace packagedb
