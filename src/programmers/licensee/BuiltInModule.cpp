/*
 * Builds an OS module either from a known id and version or by questioning a plug-in about an
 * image file, and serves the results as numbered attributes. The file route borrows an OS
 * information object, points it at the image and reads the fields once the plug-in calls it valid.
 * The destructor hands the object back through the shared core.
 */
#include "programmers/licensee/BuiltInModule.h"

#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"
#include "programmers/licensee/LicenseeOSNames.h"

BuiltInModule::BuiltInModule(uint32_t hardwareId, const ModuleVersion& version) : hardwareId_(hardwareId) {
  valid_ = true;
  version_.Assign(version.Text().c_str(), version.SignificantCount());
}

BuiltInModule::BuiltInModule(BuiltInModuleLoader* moduleLoader, const char* osImagePath) {
  if (!moduleLoader || !osImagePath) return;
  moduleLoader_ = moduleLoader->GetCore();
  osInfo_ = moduleLoader_->GetOSInfo();
  LicenseePlugin* plugin = moduleLoader_->Plugin();
  if (!osInfo_ || !plugin) return;
  bool valid = false;
  // A file the plug-in merely calls invalid is no fault: the module stays invalid and nothing is
  // logged.
  bool faulted = plugin->SetImage(osInfo_, osImagePath) != PluginCall::kOk ||
                 plugin->IsValid(osInfo_, &valid) != PluginCall::kOk;
  if (!faulted && valid) {
    uint64_t version = 0;
    faulted = plugin->GetHardwareId(osInfo_, &hardwareId_) != PluginCall::kOk ||
              plugin->GetImageSize(osInfo_, &size_) != PluginCall::kOk ||
              plugin->GetKind5Value(osInfo_, &kind5Value_) != PluginCall::kOk ||
              plugin->GetVersion(osInfo_, &version) != PluginCall::kOk;
    if (!faulted) {
      // Four 16-bit parts, highest first: 0x0001000200030004 gives high 0x00010002 and low
      // 0x00030004, so version 1, 2, 3, 4.
      const uint32_t high = static_cast<uint32_t>(version >> 32);
      const uint32_t low = static_cast<uint32_t>(version);
      version_.Set(static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high), static_cast<uint16_t>(low >> 16),
                   static_cast<uint16_t>(low), 4);
      path_ = osImagePath;
      SplitPath(osImagePath, nullptr, &name_);
      SetLicenseeOSName(hardwareId_, name_);
      valid_ = true;
    }
  }
  if (faulted) {
    valid_ = false;
    // A later query may fail after earlier ones filled their fields, so these are cleared again.
    hardwareId_ = size_ = kind5Value_ = 0;
    LOG_PRINT("BuiltInModule", 20, "An error occurred when loading Built-In module \"%s\"", osImagePath);
  }
}

BuiltInModule::~BuiltInModule() {
  // The core ignores the object if the loader already released it when it went.
  if (osInfo_ && moduleLoader_) moduleLoader_->ReleaseOSInfo(osInfo_);
}

int BuiltInModule::GetAttribute(int kind) {
  if (!valid_) return 0;
  switch (kind) {
    case 1:
      return static_cast<int>(hardwareId_);
    case 3:
      return static_cast<int>(size_);
    case 5:
      return static_cast<int>(kind5Value_);
    default:
      return 0;
  }
}

void BuiltInModule::UpdateName() { name_ = findLicenseeOSName(hardwareId_); }
