/*
 * Collects the plug-in paths once, at construction, and then lends out one programmer object per
 * call of Next. The object and its library are kept as a pair, and both Next and the destructor
 * begin by releasing it. An object must therefore not be used after the following call of Next.
 */
#include "programmers/licensee/BuiltInDeviceProgrammerLoader.h"

#include "logging/clogger/CLogger.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"
#include "programmers/licensee/BuiltInLoggerImpl.h"

namespace {
constexpr const char* kComponent = "BuiltInDeviceProgrammerLoader";
}

BuiltInDeviceProgrammerLoader::BuiltInDeviceProgrammerLoader() : BuiltInDeviceProgrammerLoader(nullptr) {}

BuiltInDeviceProgrammerLoader::BuiltInDeviceProgrammerLoader(const char* baseFolder) {
  BuiltInLicenseeInfoManager licensees(baseFolder);
  // The paths are copied because the manager ends with this constructor.
  for (int i = 0; i < licensees.GetCount(); ++i) paths_.push_back(licensees.GetAt(i)->programmerPath);
}

BuiltInDeviceProgrammerLoader::~BuiltInDeviceProgrammerLoader() { Release(); }

void BuiltInDeviceProgrammerLoader::Release() {
  if (plugin_ && object_) plugin_->ReleaseDeviceProgrammer(object_);
  object_ = 0;
  plugin_.reset();
}

PluginObject BuiltInDeviceProgrammerLoader::Next() {
  Release();
  if (!HasMore()) return 0;
  // The position moves on before the load, so a library that fails is not tried again. A 0 from
  // Next can thus mean a failure; HasMore tells the end.
  const std::string& path = paths_[position_++];
  std::string error;
  plugin_ = OpenLicenseePlugin(path, &error);
  if (!plugin_) {
    LOG_PRINT(kComponent, 1, "Cannot load Built-In licensee DLL %s: %s", path.c_str(), error.c_str());
    return 0;
  }
  plugin_->SetLogComponent(kComponent);
  if (plugin_->SetGlobalLogger(&TheBuiltInLogger()) == PluginCall::kFault)
    LOG_PRINT("BuiltInModuleLoader", 1, "Failed to set a logger for Built-In licensee DLL %s", path.c_str());
  if (plugin_->GetDeviceProgrammer(&object_) != PluginCall::kOk) object_ = 0;
  return object_;
}
