#pragma once
// Module kinds for the package source fuzz targets that read no file: a
// descriptor may name any path (a device, a pipe), so a module is made
// from the name alone. Names holding "os" are OS images of the device's
// hardware id, other names ending in ".cod" Java modules.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "packages/database/ModuleKinds.h"
#include "programmers/modules/DeviceModule.h"

namespace fuzzkit {

inline constexpr uint32_t kHardwareId = 0x0A04001E;

class NamedModule : public DeviceModule {
 public:
  NamedModule(int type, const std::string& name, uint32_t bands) : type_(type), bands_(bands) {
    name_ = name;
    version_.Assign(type == kArm ? "4.2.0.1" : "1.0.0.3");
    valid_ = true;
  }
  int GetType() const override { return type_; }
  bool IsOS() const override { return type_ == kArm; }
  int GetAttribute(int kind) override {
    if (type_ != kArm) return 0;
    if (kind == 1) return static_cast<int>(kHardwareId);
    if (kind == 5) return static_cast<int>(bands_);
    return 0;
  }

 private:
  int type_;
  uint32_t bands_;
};

inline ModuleKinds NameKinds() {
  ModuleKinds kinds;
  kinds.java = [](const char* path) -> std::shared_ptr<DeviceModule> {
    if (!path) return nullptr;
    const std::string text = path;
    const std::string name = text.substr(text.find_last_of("\\/") + 1);
    if (name.find("os") != std::string::npos) {
      return std::make_shared<NamedModule>(DeviceModule::kArm, name, static_cast<uint32_t>(name.size()) & 0xFF);
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cod") == 0) {
      return std::make_shared<NamedModule>(DeviceModule::kJava, name, 0);
    }
    return nullptr;
  };
  return kinds;
}

// A private folder for the descriptor files of one run, removed at exit.
inline const std::string& RunFolder() {
  static std::string made;
  static const std::string folder = [] {
    char pattern[] = "/tmp/package-source-fuzz-XXXXXX";
    const char* created = mkdtemp(pattern);
    made = created ? created : "";
    std::atexit([] {
      std::error_code ignored;
      if (!made.empty()) std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  return folder;
}

}  // namespace fuzzkit
