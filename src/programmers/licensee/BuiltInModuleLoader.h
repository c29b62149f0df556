#pragma once
// Holds one licensee plug-in library for the package database, which makes
// BuiltInModules from OS image files with it, and keeps count of the OS
// information objects handed out.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "programmers/licensee/LicenseePlugin.h"

class BuiltInModuleLoader {
 public:
  // What the loader and the modules made with it share: a module may
  // outlive its loader, and then gives nothing back to a freed library.
  class Core {
   public:
    LicenseePlugin* Plugin() const { return plugin_.get(); }
    PluginObject GetOSInfo();
    void ReleaseOSInfo(PluginObject info);
    size_t OutstandingCount() const;

   private:
    friend class BuiltInModuleLoader;
    mutable std::mutex lock_;
    std::unique_ptr<LicenseePlugin> plugin_;
    std::set<PluginObject> handedOut_;
  };

  BuiltInModuleLoader();
  virtual ~BuiltInModuleLoader();
  BuiltInModuleLoader(const BuiltInModuleLoader&) = delete;
  BuiltInModuleLoader& operator=(const BuiltInModuleLoader&) = delete;

  // False while OS information objects are out (the old library stays), or
  // when the library cannot be loaded.
  bool Load(const std::string& libraryPath);
  // None without a library.
  PluginObject GetOSInfo() { return core_->GetOSInfo(); }
  // A null or unknown object is ignored.
  void ReleaseOSInfo(PluginObject info) { core_->ReleaseOSInfo(info); }

  const std::shared_ptr<Core>& GetCore() const { return core_; }

 private:
  std::shared_ptr<Core> core_;
};
