#pragma once
// Descriptor folders, module files and module kinds for the package source
// tests. A module file is a small text file the test kinds read:
//   "cod <name> <version>"                       a Java module
//   "os <name> <version> <hardware id> [<bands>]" an ARM OS module
// Anything else (or no file) gives no module.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_config/LogCapture.h"
#include "packages/database/PackageTestKit.h"
#include "foundation/files/PathHelpers.h"
#include "packages/specs/PackageSpecification.h"

namespace srckit {

using pkgkit::KitModule;

inline std::string Home() { return std::getenv("LOADER_HOME"); }

// A folder below LOADER_HOME, created with its parents.
inline std::string Folder(const std::string& relative) {
  std::string path = Home();
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/')) {
    path += "/" + part;
    mkdir(path.c_str(), 0700);
  }
  return path;
}

inline std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Makes modules from the test module files and records every path asked
// for.
struct FileKinds {
  std::vector<std::string> asked;
  std::vector<std::string> downloads;

  ModuleKinds Make() {
    ModuleKinds kinds;
    kinds.java = [this](const char* path) -> std::shared_ptr<DeviceModule> {
      asked.push_back(path ? path : "");
      return Read(path, "cod");
    };
    kinds.arm = [](const char* path) -> std::shared_ptr<DeviceModule> { return Read(path, "os"); };
    kinds.ghost = [](const char* name, const char* version, int, uint32_t hardwareId,
                     uint32_t size) -> std::shared_ptr<DeviceModule> {
      return std::make_shared<KitModule>(DeviceModule::kGhost, name, version,
                                         std::map<int, int>{{1, static_cast<int>(hardwareId)},
                                                            {3, static_cast<int>(size)}});
    };
    // Modules the web service delivers: where they go and come from.
    kinds.download = [this](const char* localPath, const char* name, const char* version, const char*,
                            const char* location, int size, int, const char*) -> std::shared_ptr<DeviceModule> {
      downloads.push_back(std::string(localPath) + "|" + location);
      auto module = std::make_shared<KitModule>(DeviceModule::kJava, name, version, std::map<int, int>{{3, size}});
      module->SetPath(localPath ? localPath : "");
      return module;
    };
    return kinds;
  }

  static std::shared_ptr<DeviceModule> Read(const char* path, const std::string& wanted) {
    if (!path) return nullptr;
    std::ifstream in(path);
    std::string kind, name, version;
    if (!(in >> kind >> name >> version) || kind != wanted) return nullptr;
    if (kind == "cod") return std::make_shared<KitModule>(DeviceModule::kJava, name.c_str(), version.c_str());
    std::string hardwareId, bands = "0";
    in >> hardwareId >> bands;
    return std::make_shared<KitModule>(
        DeviceModule::kArm, name.c_str(), version.c_str(),
        std::map<int, int>{{1, static_cast<int>(std::stoul(hardwareId, nullptr, 16))},
                           {5, static_cast<int>(std::stoul(bands, nullptr, 16))}},
        true);
  }
};

inline std::string Cod(const std::string& name, const std::string& version = "1.0") {
  return "cod " + name + " " + version + "\n";
}

inline std::string Os(const std::string& name, const std::string& version, const std::string& hardwareId,
                      const std::string& bands = "0") {
  return "os " + name + " " + version + " " + hardwareId + " " + bands + "\n";
}

inline bool Logged(LogCapture& log, int priority, const std::string& text) {
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.priority == priority && line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// The database a source fills, with the test module kinds.
struct DbFixture {
  DbFixture() { db.SetModuleKindsForTesting(kinds.Make()); }

  // Lets the database choose the descriptor at `location` for what it
  // offers, as a load does (the descriptor is filed as a source, the
  // candidates are collected, the filed source goes again so that only the
  // test's own source loads), and checks that it was chosen for each id.
  void Prefer(const std::string& location, std::initializer_list<const char*> ids) {
    PackageSource* filed = db.AddPackageSource(location.c_str(), 0, 0, 0, false, nullptr);
    db.CollectCandidates();
    db.RemoveSource(filed);
    for (const char* id : ids) EXPECT_TRUE(db.IsPreferredSource(id, location.c_str())) << id;
  }
  // Names a location that is no source of the database as the chosen one
  // of each id.
  void ChooseLocation(const std::string& location, std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
      PackageSummary summary;
      summary.id = id;
      db.SetCandidate(PackageCandidate(summary, location));
    }
  }

  std::vector<std::string> ChildIds(packagedb::Package* package = nullptr) {
    if (!package) package = db.GetRoot();
    std::vector<std::string> ids;
    for (int i = 0; i < package->GetChildCount(); ++i) ids.push_back(package->GetChild(i)->GetId());
    return ids;
  }

  // Module names of a package, in order.
  static std::vector<std::string> ModuleNames(packagedb::Package* package) {
    std::vector<std::string> names;
    for (int i = 0; i < package->GetModuleCount(); ++i) {
      names.push_back(package->GetModule(i)->GetModulePtr(0)->GetName());
    }
    return names;
  }

  pkgkit::InCom com;
  FileKinds kinds;
  packagedb::PackageDB db{nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0, nullptr};
};

// A specification that hands out a bundle text.
class BundleSpecification : public PackageSpecification {
 public:
  explicit BundleSpecification(std::string text, std::string directory = "/bundles/one")
      : text_(std::move(text)), directory_(std::move(directory)) {}
  int32_t getFileCount() override { return 0; }
  int32_t getTotalBytes() override { return 0; }
  int32_t getFileList(std::set<std::string>* files) override { return static_cast<int32_t>(files->size()); }
  PackageProvider* getProvider() override { return nullptr; }
  std::string getName() override { return "bundle"; }
  int32_t getType() override { return kSystem; }
  bool readsFromSource() override { return false; }
  bool supportsHardwareId(uint32_t) override { return true; }
  int32_t getHardwareIds(std::vector<uint32_t>*) override { return 0; }
  int32_t getModelNames(std::vector<std::string>*) override { return 0; }
  int32_t getMemorySizes(std::set<uint32_t>*) override { return 0; }
  int32_t getLanguages(std::set<uint32_t>*) override { return 0; }
  bool getSystemVersions(std::string*, std::string*) override { return false; }
  std::string getPackageDBCacheText() override {
    ++reads;
    return text_;
  }
  qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() override { return nullptr; }
  uint64_t getVersion() override { return 0x0004000200000001ull; }
  std::string getDirectory() override { return directory_; }
  int32_t getDescriptorFiles(std::set<std::string>*) override { return 0; }
  uint32_t getFlags() override { return 0; }
  bool getVendorXML(std::string*) override { return false; }
  bool getDeviceXML(std::string*) override { return false; }
  bool filesPresent(bool) override { return true; }
  bool isWebPackage() override { return true; }
  int32_t getSourceKind() override { return 3; }
  int32_t getProviderId() override { return 0; }
  bool getLoadFlag() override { return false; }

  int reads = 0;

 private:
  std::string text_;
  std::string directory_;
};

}  // namespace srckit
