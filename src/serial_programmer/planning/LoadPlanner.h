#pragma once
// Plans a load on the engine's module list: marks device modules for
// removal, adds the host's files (skipping those not newer than the
// device's copy), and places every new module in flash, RAM and the thunk
// space around what stays on the device. When placement fails without a
// hard failure, the resource check tells whether the set would fit.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "serial_programmer/chain/ModuleList.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/images/ImageFile.h"
#include "serial_programmer/planning/FreeList.h"
#include "serial_programmer/planning/InstalledImage.h"
#include "serial_programmer/planning/LoadCheck.h"
#include "serial_programmer/planning/LoadFile.h"
#include "serial_programmer/planning/RamLayout.h"
#include "serial_programmer/registry/NameChains.h"

namespace flintmark {

class ApiRegistry;
class ExportRegistry;
class FlashGeometry;

namespace placement_message {
inline constexpr uint32_t kOsLoadFailed = 0xc0000006;
inline constexpr uint32_t kTablesCorrupt = 0xc0000032;
inline constexpr uint32_t kInsufficientResources = 0xc0000034;
inline constexpr uint32_t kOsMustLoadAlone = 0xc0000035;
inline constexpr uint32_t kOldStyleOs = 0xc0000036;
inline constexpr uint32_t kOsNeedsEmptyDevice = 0xc0000037;
}  // namespace placement_message

// Result codes of placement and the resource check.
enum PlacementResult : int {
  kPlacementGeneral = 1,
  kPlacementResourcesShort = 3,
  kPlacementRamLayoutEmptyDevice = 4,
  kPlacementRamLayoutAlone = 5,
  kPlacementRamLayoutCorrupt = 6,
  kPlacementFragmented = 7,
};

class LoadPlanner {
 public:
  LoadPlanner(ModuleList& list, const FlashGeometry& geometry, ExportRegistry& exports, ApiRegistry& apis);
  ~LoadPlanner();
  LoadPlanner(const LoadPlanner&) = delete;
  LoadPlanner& operator=(const LoadPlanner&) = delete;

  void SetDevice(const DeviceFacts& facts) { facts_ = facts; }
  // The device's RAM size and whether the device told it.
  void SetRamSize(uint64_t bytes, bool answered) {
    ramSize_ = bytes;
    ramAnswered_ = answered;
  }

  enum class Removal { kProceed, kKeepDevice, kFailed };
  Removal MarkForRemoval(const std::string& name, bool replaced, bool compareVersions, uint64_t version, bool isOs,
                         FlintmarkMessage* error);
  void NewGroup() { list_.NewGroup(); }
  // False with the error set; a file that is not newer is skipped (true).
  bool AddFile(const char* path, bool keepRelocations, FlintmarkMessage* error,
               const std::function<void()>& onModule = {});
  bool Changed() const { return changed_; }

  // Sets the application RAM range from the OS on the device and the OS
  // being loaded.
  void SetRamRanges();
  const RamLayout& Ram() const { return ram_; }
  // Main placement; `silent` reports only the errors every mode reports.
  bool Place(bool silent, bool* hard, int* result, FlintmarkMessage* error);
  // After a failed placement without hard failure: result 7 when the set
  // fits and only fragmentation stopped it, else 0xc0000034 (reported in
  // reporting mode) and result 3.
  bool CheckResources(bool report, int* result, FlintmarkMessage* error);

  // Gives every module of a live group its placement (device modules keep
  // theirs) linked to the next module's trailer, and fills the registries
  // anew with what the live modules export and import, each module right
  // after its placement while its data is at hand. False when an image
  // could not be placed; the registries are filled all the same.
  bool PlaceImages();
  // Fills the import address tables of the live modules in list order
  // from the registry; false at the first module with an import no export
  // resolves.
  bool ResolveImports(const ExportRegistry& exports) const;

  // Before a write that leaves the moving to the device: refused unless the
  // device's OS stays, alone in its group and at least 2.0.13.31, and every
  // module that stays is relocatable; then every new module leaves the
  // plan.
  bool PrepareCompaction();

  // What placement gave a module, and the image of a new file.
  const ModulePlacement* PlacementOf(const ModuleNode* node) const;
  // Device modules answer through an image of their own, made on first use.
  ImageFile* ImageOf(const ModuleNode* node) const;
  // The module list as GetLoadSize and CheckLoad start from it.
  std::vector<DeviceModuleView> DeviceViews() const;
  LoadFile* FileOf(const ModuleNode* node) const;
  // The OS image being loaded, if any.
  OsImage* NewOs() const;

 private:
  // What the planner keeps for one node, reached from the node itself.
  struct NodePlan {
    const ModuleNode* node = nullptr;  // null once the node left the list
    std::unique_ptr<LoadFile> file;
    ImageFile* image = nullptr;  // the file's, kept at hand
    std::unique_ptr<InstalledImage> installed;
    ModulePlacement placement;
    bool placed = false;
  };
  NodePlan* PlanOf(const ModuleNode* node) const;
  NodePlan& MakePlan(ModuleNode* node) const;
  ModuleNode* Match(const std::string& name, bool isOs);
  // The list's modules by name, made on first use and kept up as files
  // are added.
  void IndexNames();
  void NoteName(ModuleNode* node, bool first);
  ModuleNode* OsNode() const;  // the first live module with an OS RAM range
  uint32_t TrailerWord(const ModuleNode* node, uint32_t offset) const;
  uint32_t Base(const ModuleNode* node) const;
  int TopDown(uint32_t address) const;

  ModuleList& list_;
  const FlashGeometry& geometry_;
  ExportRegistry& exports_;
  ApiRegistry& apis_;
  DeviceFacts facts_;
  uint64_t ramSize_ = 0;
  bool ramAnswered_ = false;
  RamLayout ram_;
  bool changed_ = false;
  const uint64_t id_;
  mutable std::vector<NodePlan> plans_;
  // PlaceImages' walk, kept for the next one.
  struct Step {
    const ModuleGroup* group;
    size_t index;
    ImageFile* image;
  };
  std::vector<Step> steps_;
  NameChains byName_;
  std::vector<ModuleNode*> chainNodes_;
  bool namesIndexed_ = false;
};

}  // namespace flintmark
