/*
 * Supplies modules with chosen answers, factories that note what they were asked to make, and a
 * source whose Load runs a callback set by the test. KitKinds and RecordingSource write each
 * request into vectors, their own or a journal shared between sources, so calls and their order
 * can be checked afterwards. AddPackage and AddFile link a new item to its parent and then
 * register it with the database, so that both views of the tree agree.
 */
#pragma once
// Modules, packages and a recording package source for the package
// database tests.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "packages/model/PackageFile.h"
#include "packages/sources/PackageSource.h"
#include "platform/com/Apartment.h"
#include "programmers/modules/DeviceModule.h"

namespace pkgkit {

using packagedb::Package;
using packagedb::PackageDB;
using packagedb::PackageFile;

// The XML facade works inside COM: a fixture holds this before anything
// that makes documents.
struct InCom {
  // A thread that already entered COM in the same mode gets a success code too, and that entry
  // also needs its own CoUninitialize.
  InCom() : entered(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED))) {}
  ~InCom() {
    // A failed CoInitializeEx, for example on a thread already in the multithreaded mode, must not
    // be balanced, or it would undo somebody else's entry.
    if (entered) win::CoUninitialize();
  }
  bool entered;
};

// A module of any type with a name, a version and attribute values.
class KitModule : public DeviceModule {
 public:
  KitModule(int type, const char* name, const char* version = nullptr, std::map<int, int> attributes = {},
            bool os = false)
      : type_(type), os_(os), attributes_(std::move(attributes)) {
    name_ = name ? name : "";
    // Without a version text version_ keeps its default, which differs from assigning an empty
    // text.
    if (version) version_.Assign(version);
    valid_ = true;
    // Raised here and lowered in the destructor, so a test can compare the count before and after
    // to see whether modules were released.
    ++alive;
  }
  ~KitModule() override { --alive; }
  int GetType() const override { return type_; }
  bool IsOS() const override { return os_; }
  int GetAttribute(int kind) override {
    auto found = attributes_.find(kind);
    // A kind missing from the map answers 0, so a test cannot tell it from an attribute set to 0.
    return found != attributes_.end() ? found->second : 0;
  }
  void SetPath(const std::string& path) { path_ = path; }

  static inline int alive = 0;

 private:
  int type_;
  bool os_;
  std::map<int, int> attributes_;
};

inline std::shared_ptr<KitModule> Module(int type, const char* name, const char* version = nullptr,
                                         std::map<int, int> attributes = {}) {
  return std::make_shared<KitModule>(type, name, version, std::move(attributes));
}

// Kinds that make kit modules: ghosts carry hardware id and size as
// attributes 1 and 3; every file maker records the path it was asked for.
struct KitKinds {
  std::vector<std::string> attempts;
  // "local path|location|digest|hardware id" per download module made.
  std::vector<std::string> downloads;
  ModuleKinds Make() {
    ModuleKinds kinds;
    // The makers capture this, so the KitKinds object must stay in place and outlive the kinds
    // built from it. Each one notes for instance "java:/a/b.cod" and then returns null, as a file
    // that yields no module would.
    auto recorder = [this](const char* kind) {
      return [this, kind](const char* path) -> std::shared_ptr<DeviceModule> {
        attempts.push_back(std::string(kind) + ":" + (path ? path : ""));
        return nullptr;
      };
    };
    kinds.java = recorder("java");
    kinds.intel = recorder("intel");
    kinds.arm = recorder("arm");
    kinds.vandrel = recorder("vandrel");
    kinds.builtIn = recorder("builtin");
    kinds.ghost = [](const char* name, const char* version, int, uint32_t hardwareId,
                     uint32_t size) -> std::shared_ptr<DeviceModule> {
      return std::make_shared<KitModule>(DeviceModule::kGhost, name, version,
                                         std::map<int, int>{{1, static_cast<int>(hardwareId)},
                                                            {3, static_cast<int>(size)}});
    };
    kinds.download = [this](const char* localPath, const char* name, const char* version, const char* digest,
                            const char* location, int size, int,
                            const char* hardwareId) -> std::shared_ptr<DeviceModule> {
      downloads.push_back(std::string(localPath) + "|" + location + "|" + digest + "|" +
                          (hardwareId ? hardwareId : ""));
      // The size argument becomes attribute 3, the same key the ghosts use, while attribute 1
      // stays unset and reads 0; the hardware id is kept in the downloads text alone.
      auto module = std::make_shared<KitModule>(DeviceModule::kJava, name, version, std::map<int, int>{{3, size}});
      module->SetPath(localPath ? localPath : "");
      return module;
    };
    return kinds;
  }
};

inline Package* AddPackage(PackageDB& db, const char* id, Package* parent = nullptr) {
  // The raw pointer is handed to the parent, or to the database root when no parent is given; the
  // caller gets it back for further setup.
  auto* package = new Package(&db, nullptr);
  package->SetText(PackageItem::kId, qor::QORString(id));
  (parent ? parent : db.GetRoot())->AddPackage(package, nullptr);
  db.AddPackage(package);
  return package;
}

inline PackageFile* AddFile(PackageDB& db, Package* package, std::shared_ptr<DeviceModule> packageModule,
                            std::shared_ptr<DeviceModule> deviceModule = nullptr) {
  auto* file = new PackageFile(&db, std::move(packageModule), std::move(deviceModule));
  package->AddModuleFile(file, false);
  db.AddPackageFile(file);
  return file;
}

// A package source that records its Load calls.
class RecordingSource : public PackageSource {
 public:
  explicit RecordingSource(std::string location, std::vector<uint32_t> hardwareIds = {},
                           std::vector<std::string>* journal = nullptr)
      : location_(std::move(location)), journal_(journal) {
    for (uint32_t id : hardwareIds) AddHardwareId(id);
    valid_ = true;
    status_ = kOk;
  }
  int GetKind() const override { return kAlx; }
  int GetPackageSummaries(std::list<PackageSummary>* summaries) override {
    summaries->clear();
    return kOk;
  }
  int Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) override {
    loads.push_back(flags);
    // The journal entry, such as "here:2" for location "here" and flags 2, is written before
    // onLoad runs, so loads started inside the callback are listed after this one.
    if (journal_) journal_->push_back(location_ + ":" + std::to_string(flags));
    // The callback can fill the database or look at the cancel flag; its outcome does not change
    // the 0 returned below.
    if (onLoad) onLoad(db, flags, cancel);
    return 0;
  }
  const char* GetLocation() const override { return location_.c_str(); }

  std::vector<uint32_t> loads;
  std::function<void(PackageDB*, uint32_t, const std::atomic<bool>*)> onLoad;

 private:
  std::string location_;
  std::vector<std::string>* journal_;
};

}  // namespace pkgkit
