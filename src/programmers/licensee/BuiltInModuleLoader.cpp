/*
 * Opens a plug-in library and tracks the OS information objects it gave out, under the core's
 * lock. Hand-out, release, Load and the loader's end work on the same set, which decides whether
 * the library may be swapped and which objects still need giving back.
 */
#include "programmers/licensee/BuiltInModuleLoader.h"

#include "logging/clogger/CLogger.h"
#include "programmers/licensee/BuiltInLoggerImpl.h"

namespace {
constexpr const char* kComponent = "BuiltInModuleLoader";
}

PluginObject BuiltInModuleLoader::Core::GetOSInfo() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!plugin_) return 0;
  PluginObject info = 0;
  // A call that succeeds but yields no object counts as none, so handedOut_ never holds 0.
  if (plugin_->GetOSInfo(&info) != PluginCall::kOk || !info) return 0;
  handedOut_.insert(info);
  return info;
}

void BuiltInModuleLoader::Core::ReleaseOSInfo(PluginObject info) {
  std::lock_guard<std::mutex> hold(lock_);
  // Erasing first makes a second release of the same object do nothing.
  if (!info || handedOut_.erase(info) == 0) return;
  if (plugin_) plugin_->ReleaseOSInfo(info);
}

size_t BuiltInModuleLoader::Core::OutstandingCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handedOut_.size();
}

BuiltInModuleLoader::BuiltInModuleLoader() : core_(std::make_shared<Core>()) {}

BuiltInModuleLoader::~BuiltInModuleLoader() {
  std::lock_guard<std::mutex> hold(core_->lock_);
  if (core_->plugin_) {
    // One guard for the whole run: the first fault ends it.
    for (PluginObject info : core_->handedOut_)
      if (core_->plugin_->ReleaseOSInfo(info) != PluginCall::kOk) break;
  }
  // Modules that outlive the loader share this core; with the set empty, their late release stops
  // before reaching a plug-in.
  core_->handedOut_.clear();
  core_->plugin_.reset();
}

bool BuiltInModuleLoader::Load(const std::string& libraryPath) {
  std::lock_guard<std::mutex> hold(core_->lock_);
  if (!core_->handedOut_.empty()) return false;
  // The old library goes before the new one is opened, so a failed open leaves none.
  core_->plugin_.reset();
  std::string error;
  std::unique_ptr<LicenseePlugin> plugin = OpenLicenseePlugin(libraryPath, &error);
  if (!plugin) {
    LOG_PRINT(kComponent, 1, "Cannot load Built-In licensee DLL %s: %s", libraryPath.c_str(), error.c_str());
    return false;
  }
  plugin->SetLogComponent(kComponent);
  LOG_PRINT(kComponent, 20, "Initialize to use with Built-In licensee DLL %s", libraryPath.c_str());
  // kMissing passes silently: a library need not export a logger setter.
  if (plugin->SetGlobalLogger(&TheBuiltInLogger()) == PluginCall::kFault)
    LOG_PRINT(kComponent, 1, "Failed to set a logger for Built-In licensee DLL %s", libraryPath.c_str());
  core_->plugin_ = std::move(plugin);
  return true;
}
