/*
 * Turns the engine's module list into a load plan. AddFile opens a file, marks the copy it
 * replaces and adds a new node; SetRamRanges then derives the RAM range that Place and
 * CheckResources work in. PlaceImages hands the placements to the images and refills the
 * registries, so it belongs after Place and before ResolveImports. Nodes marked removed stay in
 * the list, so each walk has to test the flag. What the planner knows about a node lies in plans_,
 * found through the planner id and slot stamped on the node.
 */
#include "serial_programmer/planning/LoadPlanner.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "serial_programmer/flash/FlashGeometry.h"
#include "serial_programmer/planning/VersionRule.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {

constexpr uint64_t kSector = 0x10000;
// Thunk range used when the geometry has no thunk blocks. Its length, 0x3FFA000 - 0x3FF6004 =
// 16380 bytes, is the same total CheckResources starts from, so the two must change together.
constexpr uint32_t kJumpSectorsThunkStart = 0x3FF6004;
constexpr uint32_t kJumpSectorsEnd = 0x3FFA000;
// In ramBytes and fixedRam this is a marker and not a size, so Place tests for it before reserving
// or allocating.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Walks over every node ask for the one some places ahead, as each node
// lies apart: for both lines its fields may take.
constexpr size_t kNodesAhead = 16;
void PrefetchNode(const ModuleNode* node) {
  __builtin_prefetch(&node->deviceBytes);
  __builtin_prefetch(&node->planSlot);
}
void PrefetchNodeAhead(const std::vector<ModuleNode*>& nodes, size_t i) {
  if (i + kNodesAhead < nodes.size()) PrefetchNode(nodes[i + kNodesAhead]);
}

uint64_t NodeVersion(const ModuleNode* n) { return uint64_t{n->versionHigh} << 32 | n->versionLow; }

// Saturates where a plain cast would wrap: a shortfall of 3000000000 bytes becomes 2147483647, not
// a negative number.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

namespace {
// Ids start at 1 and differ between planners even across threads, so a slot stamped on a node by
// another planner is not taken for one of this planner's.
std::atomic<uint64_t> plannersMade{0};
}  // namespace

// Keeps references only: the list, geometry and registries must outlive the planner.
LoadPlanner::LoadPlanner(ModuleList& list, const FlashGeometry& geometry, ExportRegistry& exports, ApiRegistry& apis)
    : list_(list), geometry_(geometry), exports_(exports), apis_(apis), id_(++plannersMade) {}

LoadPlanner::~LoadPlanner() = default;

// The result points into plans_, so it must not be kept across a MakePlan that adds an entry.
LoadPlanner::NodePlan* LoadPlanner::PlanOf(const ModuleNode* node) const {
  if (node->planner != id_ || node->planSlot >= plans_.size()) return nullptr;
  return &plans_[node->planSlot];
}

// Const because ImageOf makes plans on demand from const methods. Slots are indexes, so they stay
// right when plans_ grows, while references returned earlier do not.
LoadPlanner::NodePlan& LoadPlanner::MakePlan(ModuleNode* node) const {
  if (NodePlan* plan = PlanOf(node)) return *plan;
  node->planner = id_;
  node->planSlot = static_cast<uint32_t>(plans_.size());
  plans_.emplace_back();
  plans_.back().node = node;
  return plans_.back();
}

// Removed nodes are indexed too; Match filters them at lookup. The index holds raw node pointers
// and must be dropped before nodes are erased.
void LoadPlanner::IndexNames() {
  if (namesIndexed_) return;
  byName_.Clear();
  chainNodes_.clear();
  for (ModuleNode* n : list_.Nodes()) NoteName(n, false);
  namesIndexed_ = true;
}

// The node is pushed first because nameOf looks names up by entry number. `first` puts the entry
// ahead of its namesakes, matching a node placed at the front of the list.
void LoadPlanner::NoteName(ModuleNode* node, bool first) {
  const auto entry = static_cast<uint32_t>(chainNodes_.size());
  chainNodes_.push_back(node);
  auto nameOf = [this](uint32_t e) -> std::string_view { return chainNodes_[e]->name; };
  if (first)
    byName_.Prepend(entry, node->name, nameOf);
  else
    byName_.Append(entry, node->name, nameOf);
}

// An OS is matched by having a fixed RAM range, whatever its name, so a new OS replaces one that
// is called differently.
ModuleNode* LoadPlanner::Match(const std::string& name, bool isOs) {
  if (isOs) {
    for (ModuleGroup& g : list_.Groups())
      for (const auto& n : g.modules)
        if (!n->removed && n->fixedRam != 0) return n.get();
    return nullptr;
  }
  // The first live module of the name in list order.
  IndexNames();
  // The removed flag is read at lookup time, so marking a node needs no index update: the search
  // goes on to the next live namesake, such as the file that replaced it.
  const uint32_t found = byName_.Find(
      name, [this](uint32_t e) -> std::string_view { return chainNodes_[e]->name; },
      [this](uint32_t e) { return !chainNodes_[e]->removed; });
  return found == NameChains::kNone ? nullptr : chainNodes_[found];
}

// A live match that is not on the device came from an earlier file of this load, hence the error.
// No match at all also yields kProceed.
LoadPlanner::Removal LoadPlanner::MarkForRemoval(const std::string& name, bool replaced, bool compareVersions,
                                                 uint64_t version, bool isOs, FlintmarkMessage* error) {
  ModuleNode* match = Match(name, isOs);
  if (!match) return Removal::kProceed;
  if (!match->onDevice) {
    error->Set(planning_message::kSpecifiedTwice);
    error->AddText(name.c_str());
    return Removal::kFailed;
  }
  // Asked before anything is touched, so keeping the device's copy leaves the list, the registries
  // and changed_ as they were.
  if (compareVersions && !NewFileWins(NodeVersion(match), version)) return Removal::kKeepDevice;
  changed_ = true;
  match->removed = true;
  match->replaced = replaced;
  // The cast holds because only AddFile sets a plan's image; for a node with installed data
  // ImageOf returns the InstalledImage.
  if (match->installed) static_cast<InstalledImage*>(ImageOf(match))->MarkRemoved();
  exports_.RemoveModule(match->name);
  apis_.RemoveModule(match->name);
  ModuleGroup* group = match->group;
  // The group is flagged, not erased. Place then reserves no sectors for it, which frees its flash
  // for new groups; one live module is enough to keep them all.
  if (group && std::all_of(group->modules.begin(), group->modules.end(), [](const auto& n) { return n->removed; }))
    group->empty = true;
  return Removal::kProceed;
}

// Returns true both when the file joins the plan and when the device's copy wins and the file is
// dropped.
bool LoadPlanner::AddFile(const char* path, bool keepRelocations, FlintmarkMessage* error,
                          const std::function<void()>& onModule) {
  auto file = std::make_unique<LoadFile>();
  if (!OpenLoadFile(path, keepRelocations, facts_, file.get(), error, onModule)) return false;
  const std::string name = file->Name();
  switch (MarkForRemoval(name, true, true, file->version, file->IsOs(), error)) {
    case Removal::kFailed: return false;
    case Removal::kKeepDevice: return true;  // the file is dropped
    case Removal::kProceed: break;
  }
  changed_ = true;
  auto node = std::make_unique<ModuleNode>();
  node->name = name;
  node->versionLow = static_cast<uint32_t>(file->version);
  node->versionHigh = static_cast<uint32_t>(file->version >> 32);
  node->deviceBytes = file->deviceBytes;
  node->thunkBytes = file->thunkBytes;
  node->ramBytes = file->ramBytes;
  node->fixedRam = file->fixedRam;
  ModuleNode* added = nullptr;
  if (file->IsOs()) {
    // An OS takes a group of its own at the front.
    list_.Groups().emplace_front();
    ModuleGroup& group = list_.Groups().front();
    node->group = &group;
    group.empty = false;
    group.modules.push_back(std::move(node));
    added = group.modules.back().get();
    // An OS is matched without the name index, so the index may not exist yet; in that case
    // IndexNames picks the node up later.
    if (namesIndexed_) NoteName(added, true);
  } else {
    added = &list_.Append(std::move(node));
    if (namesIndexed_) NoteName(added, false);
  }
  NodePlan& plan = MakePlan(added);
  // The image belongs to the LoadFile, which lives on the heap, so this pointer stays good when
  // the file moves into the plan and when plans_ grows.
  plan.image = file->Image();
  plan.file = std::move(file);
  return true;
}

LoadFile* LoadPlanner::FileOf(const ModuleNode* node) const {
  NodePlan* plan = PlanOf(node);
  return plan ? plan->file.get() : nullptr;
}

// Null when the node has neither a file nor installed data. Device images are held by unique_ptr,
// so pointers handed out survive growth of plans_.
ImageFile* LoadPlanner::ImageOf(const ModuleNode* node) const {
  NodePlan* plan = PlanOf(node);
  if (plan && plan->image) return plan->image;
  if (!node->installed) return nullptr;
  // The node is the list's; the planner only notes where its data is.
  NodePlan& made = plan ? *plan : MakePlan(const_cast<ModuleNode*>(node));
  if (!made.installed) made.installed = std::make_unique<InstalledImage>(*node->installed);
  return made.installed.get();
}

// Removed modules are listed as well, with their flag set.
std::vector<DeviceModuleView> LoadPlanner::DeviceViews() const {
  std::vector<DeviceModuleView> views;
  for (ModuleNode* n : list_.Nodes())
    views.push_back(DeviceModuleView{n->name, NodeVersion(n), n->deviceBytes, n->thunkBytes, n->fixedRam, n->removed,
                                     ImageOf(n)});
  return views;
}

// Searches plans_ instead of the list; plans reset by PrepareCompaction have a null node and are
// passed over.
OsImage* LoadPlanner::NewOs() const {
  for (const NodePlan& plan : plans_)
    if (plan.node && plan.file && plan.file->IsOs() && !plan.node->removed) return plan.file->os.get();
  return nullptr;
}

// Null until Place has reached the node, and again once a new Place run starts.
const ModulePlacement* LoadPlanner::PlacementOf(const ModuleNode* node) const {
  NodePlan* plan = PlanOf(node);
  return plan && plan->placed ? &plan->placement : nullptr;
}

// Gives 0 for a new application module, so OsNode and SetRamRanges can't take one for an OS.
uint32_t LoadPlanner::TrailerWord(const ModuleNode* node, uint32_t offset) const {
  if (node->installed) return node->installed->Trailer().Word(offset);
  if (LoadFile* file = FileOf(node); file && file->os) return file->os->TrailerWord(offset);
  return 0;
}

// A new OS answers with the base in its file, even before Place; other new modules give 0 until
// they are placed.
uint32_t LoadPlanner::Base(const ModuleNode* node) const {
  if (node->installed) return node->installed->Base();
  if (LoadFile* file = FileOf(node); file && file->os) return file->os->Base();
  const ModulePlacement* placement = PlacementOf(node);
  return placement ? placement->base : 0;
}

ModuleNode* LoadPlanner::OsNode() const {
  for (ModuleNode* n : list_.Nodes())
    if (!n->removed && TrailerWord(n, trailer_offsets::kOsRamStart) != 0) return n;
  return nullptr;
}

// Numbers sectors from the top of flash: with 512 sectors, index 500 becomes 512 - 1 - 500 = 11.
// The sector free list in Place uses these numbers.
int LoadPlanner::TopDown(uint32_t address) const {
  return geometry_.SectorCount() - 1 - geometry_.SectorIndexOf(address - geometry_.Base());
}

// Must run before Place and CheckResources, which otherwise see the default range.
void LoadPlanner::SetRamRanges() {
  OsRamWords installed, incoming;
  const OsRamWords* s = nullptr;
  const OsRamWords* n = nullptr;
  const std::vector<ModuleNode*> nodes = list_.Nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    PrefetchNodeAhead(nodes, i);
    ModuleNode* node = nodes[i];
    if (node->fixedRam == 0) continue;
    OsRamWords w{TrailerWord(node, trailer_offsets::kDataAddress), TrailerWord(node, trailer_offsets::kOsRamStart),
                 TrailerWord(node, trailer_offsets::kOsRamSize)};
    // A device OS counts even when marked for removal, because its old layout is what the incoming
    // one is compared with.
    if (node->onDevice && !s) {
      installed = w;
      s = &installed;
    } else if (!node->onDevice && !node->removed && !n) {
      incoming = w;
      n = &incoming;
    }
  }
  ram_ = ComputeRamLayout(s, n, ramSize_, ramAnswered_);
}

// Works around what stays: device modules are reserved in all three spaces first, then new modules
// are allocated from the gaps. A false result with *hard unset means CheckResources should decide
// the cause.
bool LoadPlanner::Place(bool silent, bool* hard, int* result, FlintmarkMessage* error) {
  *hard = false;
  *result = kPlacementGeneral;
  for (NodePlan& plan : plans_) plan.placed = false;
  // Clears a placement only on its first use in this run, so the last pass adds table and data
  // addresses without losing the base set earlier.
  auto place = [this](ModuleNode* node) -> ModulePlacement& {
    NodePlan& plan = MakePlan(node);
    if (!plan.placed) plan.placement = ModulePlacement{};
    plan.placed = true;
    return plan.placement;
  };
  const int count = geometry_.SectorCount();
  // The first 8 top-down sectors are left out, as are the unused and file sectors at the other
  // end. With 512 sectors, 2 unused and 10 for files, 8 to 499 are free. The max gives an empty
  // list, not a reversed one, on small flash.
  FreeList sectors(8, static_cast<uint64_t>(std::max(8, count - geometry_.UnusedSectors() - geometry_.FileSectors())));
  FreeList ram(ram_.start, ram_.end);
  FreeList thunks;
  // Thunk blocks start at the base of the live OS, 64 KB each; without such an OS there is nowhere
  // to put them and the failure is hard.
  if (geometry_.ThunkBlocks() != 0) {
    ModuleNode* os = OsNode();
    if (!os) {
      *hard = true;
      return false;
    }
    const uint64_t base = Base(os);
    thunks.Reset(base, base + uint64_t{geometry_.ThunkBlocks()} * kSector);
  } else {
    thunks.Reset(kJumpSectorsThunkStart, kJumpSectorsEnd);
  }
  // With `report` false the error stays untouched and only the code and the hard flag are set.
  auto fail = [&](uint32_t id, int code, bool report) {
    if (report) error->Set(id);
    *result = code;
    *hard = true;
    return false;
  };

  // Rounds each group up to whole sectors, so 65537 bytes take 2. Removed modules count too, as a
  // live group keeps its whole extent, and so do new modules added to a device group.
  for (ModuleGroup& g : list_.Groups()) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < g.modules.size(); ++i) {
      if (i + kNodesAhead < g.modules.size()) PrefetchNode(g.modules[i + kNodesAhead].get());
      bytes += g.modules[i]->deviceBytes;
    }
    g.sectors = static_cast<uint32_t>((bytes + kSector - 1) / kSector);
  }
  for (ModuleGroup& g : list_.Groups()) {
    if (g.empty || g.modules.empty() || !g.modules.front()->onDevice) continue;
    const ModuleNode* first = g.modules.front().get();
    // A group runs down from its first module's trailer: a trailer in top-down sector 11 and a
    // size of 3 sectors reserve 11 to 13.
    if (!sectors.Reserve(static_cast<uint64_t>(TopDown(first->installed->TrailerAddress())), g.sectors)) {
      if (silent && ram_.layoutChanges) fail(0, kPlacementRamLayoutAlone, false);
      return false;
    }
  }
  const std::vector<ModuleNode*> nodes = list_.Nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    PrefetchNodeAhead(nodes, i);
    ModuleNode* n = nodes[i];
    if (!n->onDevice || n->removed) continue;
    const InstalledModule& m = *n->installed;
    if (n->thunkBytes != 0 && !thunks.Reserve(m.ImportTableAddress(), n->thunkBytes))
      return fail(placement_message::kTablesCorrupt, kPlacementGeneral, !silent);
    const uint32_t data = m.Trailer().Word(trailer_offsets::kDataAddress);
    // If data that stays on the device no longer fits, a changed RAM layout is blamed first; only
    // with an unchanged layout are the device's tables called corrupt.
    if (n->ramBytes != 0 && n->ramBytes != kAllOnes && !ram.Reserve(data, n->ramBytes)) {
      if (ram_.layoutChanges && ramAnswered_)
        return fail(placement_message::kOsNeedsEmptyDevice, kPlacementRamLayoutCorrupt, !silent);
      if (ram_.layoutChanges) return fail(placement_message::kOsMustLoadAlone, kPlacementRamLayoutAlone, !silent);
      return fail(placement_message::kTablesCorrupt, kPlacementRamLayoutEmptyDevice, !silent);
    }
    // Keeps new modules' data out of the range the OS uses itself. A clash is reported even in
    // silent mode.
    const uint32_t fixedStart = m.Trailer().Word(trailer_offsets::kOsRamStart);
    if (n->fixedRam != 0 && n->fixedRam != kAllOnes && !ram.Reserve(fixedStart, n->fixedRam))
      return fail(placement_message::kOsLoadFailed, kPlacementGeneral, true);
  }
  for (ModuleGroup& g : list_.Groups()) {
    if (g.empty || g.modules.empty()) continue;
    uint64_t top = 0;
    if (!g.modules.front()->onDevice) {
      uint64_t start = 0;
      if (!sectors.Allocate(g.sectors, &start) || start == 0) return false;
      // Converts back to the address where the group ends: with 512 sectors and start 11 the
      // argument is 501, and modules fill downwards from there into sector 500.
      top = geometry_.SectorAddress(count - static_cast<int>(start));
    }
    for (const auto& n : g.modules) {
      // Following each device module's base puts an added module directly below the last one:
      // under base 0x3F00000, 0x2000 bytes go to 0x3EFE000.
      if (n->onDevice) {
        top = Base(n.get());
        continue;
      }
      LoadFile* file = FileOf(n.get());
      // An OS is not moved: it takes the base its file names, and anything after it in the group
      // goes below that.
      if (file && file->os) {
        place(n.get()).base = file->os->Base();
        top = file->os->Base();
        continue;
      }
      top -= n->deviceBytes;
      place(n.get()).base = static_cast<uint32_t>(top);
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    PrefetchNodeAhead(nodes, i);
    ModuleNode* n = nodes[i];
    if (n->onDevice || n->removed) continue;
    ModulePlacement& p = place(n);
    uint64_t at = 0;
    if (n->thunkBytes != 0) {
      if (!thunks.Allocate(n->thunkBytes, &at)) return false;
      p.importTableAddress = static_cast<uint32_t>(at);
    } else {
      p.importTableAddress = kAllOnes;
    }
    // A module with the marker takes nothing from the RAM list. If the device told its RAM size,
    // the address is the start of the range and the node's size becomes 0.
    if (n->ramBytes == kAllOnes) {
      if (ramAnswered_) {
        n->ramBytes = 0;
        p.dataAddress = static_cast<uint32_t>(ram_.start);
      } else {
        p.dataAddress = kAllOnes;
      }
    } else if (!ram.Allocate(n->ramBytes, &at)) {
      *hard = true;
      // Without a layout change no message is set and *result keeps the general code from the
      // start.
      if (ram_.layoutChanges) {
        if (!silent) error->Set(ramAnswered_ ? placement_message::kOsNeedsEmptyDevice : placement_message::kOsMustLoadAlone);
        *result = ramAnswered_ ? kPlacementRamLayoutEmptyDevice : kPlacementRamLayoutAlone;
      }
      return false;
    } else {
      p.dataAddress = static_cast<uint32_t>(at);
    }
    // A new OS sits at the front of the list, so its range is taken before the modules behind it
    // are given data addresses.
    if (n->fixedRam != 0 && n->fixedRam != kAllOnes &&
        !ram.Reserve(TrailerWord(n, trailer_offsets::kOsRamStart), n->fixedRam))
      return fail(placement_message::kOldStyleOs, kPlacementRamLayoutEmptyDevice, true);
  }
  return true;
}

bool LoadPlanner::PlaceImages() {
  // A new node without a placement reads as 0, which would give a wrong link, so Place has to
  // succeed first.
  auto baseOf = [this](const ModuleNode* node) -> uint32_t {
    if (node->installed) return node->installed->Base();
    const ModulePlacement* placement = PlacementOf(node);
    return placement ? placement->base : 0;
  };
  exports_.Clear();
  apis_.Clear();
  size_t count = 0;
  for (const ModuleGroup& group : list_.Groups()) count += group.modules.size();
  exports_.Reserve(count);
  apis_.Reserve(count);
  bool placed = true;
  // A module's placement and registry entries touch only its own image,
  // so one pass in list order leaves what a pass for each would, and
  // reads each image's scattered data once. The images are found first,
  // so the pass can ask for the next ones' data while it works on one.
  steps_.clear();
  for (const ModuleGroup& group : list_.Groups())
    for (size_t i = 0; i < group.modules.size(); ++i) {
      if (i + kNodesAhead < group.modules.size()) PrefetchNode(group.modules[i + kNodesAhead].get());
      const ModuleNode* node = group.modules[i].get();
      // Removed modules of a live group stay in the walk, since the chain of links still runs
      // through them.
      if (group.empty && node->removed) continue;
      steps_.push_back(Step{&group, i, ImageOf(node)});
    }
  constexpr size_t kFieldsAhead = 6, kDataAhead = 3, kNamesAhead = 2;
  for (size_t k = 0; k < steps_.size(); ++k) {
    // Each stage prepares the next: the image object is fetched 8 steps ahead, its fields 6, its
    // data 3 and its registry entries 2. Reordering the distances would make a stage wait for
    // memory.
    if (k + kFieldsAhead + 2 < steps_.size() && steps_[k + kFieldsAhead + 2].image)
      __builtin_prefetch(steps_[k + kFieldsAhead + 2].image);
    if (k + kFieldsAhead < steps_.size() && steps_[k + kFieldsAhead].image)
      steps_[k + kFieldsAhead].image->PrefetchFields(ImageFile::Walk::kPlacement);
    if (k + kDataAhead < steps_.size() && steps_[k + kDataAhead].image)
      steps_[k + kDataAhead].image->PrefetchData(ImageFile::Walk::kPlacement);
    if (k + kNamesAhead < steps_.size() && steps_[k + kNamesAhead].image)
      steps_[k + kNamesAhead].image->PrefetchEntries(exports_, apis_);
    const ModuleGroup& group = *steps_[k].group;
    const size_t i = steps_[k].index;
    ImageFile* image = steps_[k].image;
    const ModuleNode* node = group.modules[i].get();
    if (!group.empty) {
      ModulePlacement placement;
      if (const ModulePlacement* planned = PlacementOf(node)) placement = *planned;
      // Device modules have no planned placement; their addresses come from the device, and only
      // the link is worked out anew.
      if (node->installed) {
        placement.base = node->installed->Base();
        placement.dataAddress = node->installed->Trailer().Word(trailer_offsets::kDataAddress);
        placement.importTableAddress = node->installed->ImportTableAddress();
      }
      if (i + 1 < group.modules.size()) {
        const ModuleNode* next = group.modules[i + 1].get();
        // A trailer fills the last kTrailerSize bytes of a module, so base 0x3EFE000 and size
        // 0x2000 give 0x3F00000 - kTrailerSize.
        placement.nextLink = baseOf(next) + next->deviceBytes - kTrailerSize;
      } else {
        placement.nextLink = kNoAddress;
      }
      if (!image || !image->Place(placement)) placed = false;
    }
    // Removed modules get a link but no registry entries, so no import can resolve to them.
    if (node->removed || !image) continue;
    image->AddExports(exports_);
    image->AddImports(apis_);
  }
  return placed;
}

// Images handled before a failure keep their filled tables. Live nodes without an image are
// skipped.
bool LoadPlanner::ResolveImports(const ExportRegistry& exports) const {
  std::vector<ImageFile*> images;
  const std::vector<ModuleNode*> nodes = list_.Nodes();
  images.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    PrefetchNodeAhead(nodes, i);
    if (!nodes[i]->removed) images.push_back(ImageOf(nodes[i]));
  }
  constexpr size_t kFieldsAhead = 6, kDataAhead = 3, kLookupsAhead = 1;
  auto ahead = [&](size_t k, size_t distance) { return k + distance < images.size() ? images[k + distance] : nullptr; };
  for (size_t k = 0; k < images.size(); ++k) {
    if (const ImageFile* image = ahead(k, kFieldsAhead + 2)) __builtin_prefetch(image);
    if (const ImageFile* image = ahead(k, kFieldsAhead)) image->PrefetchFields(ImageFile::Walk::kResolution);
    if (const ImageFile* image = ahead(k, kDataAhead)) image->PrefetchData(ImageFile::Walk::kResolution);
    if (const ImageFile* image = ahead(k, kLookupsAhead)) image->PrefetchLookups(exports);
    if (images[k] && !images[k]->ResolveImports(exports)) return false;
  }
  return true;
}

// Compares totals only and ignores where the gaps lie, so success after a failed Place points to
// fragmentation. Signed 64-bit sums let a shortage show as a negative rest.
bool LoadPlanner::CheckResources(bool report, int* result, FlintmarkMessage* error) {
  int64_t flash = int64_t{geometry_.SectorCount() - geometry_.FileSectors() - geometry_.UnusedSectors() - 8} * 65536;
  int64_t ram = static_cast<int64_t>(ram_.end) - static_cast<int64_t>(ram_.start);
  int64_t thunk = 16380;
  if (geometry_.ThunkBlocks() != 0) thunk = int64_t{geometry_.ThunkBlocks()} * 65536;
  for (ModuleNode* n : list_.Nodes()) {
    if (n->removed) continue;
    if (n->fixedRam != 0) {
      flash -= n->deviceBytes;
      // All ones is no size, and subtracting it would cost almost 4 GB, so the change comes from
      // the trailer's OS RAM start and ramBytes.
      if (n->fixedRam == kAllOnes)
        ram += int64_t{TrailerWord(n, trailer_offsets::kOsRamStart)} - n->ramBytes + 1;
      else
        ram -= n->fixedRam;
    } else {
      flash -= n->deviceBytes;
      thunk -= n->thunkBytes;
      if (n->ramBytes != kAllOnes) ram -= n->ramBytes;
    }
  }
  if (flash >= 0 && ram >= 0 && thunk >= 0) {
    *result = kPlacementFragmented;
    return true;
  }
  *result = kPlacementResourcesShort;
  if (report) {
    error->Set(placement_message::kInsufficientResources);
    // Always three numbers in the order flash, RAM, thunk, with 0 for a space that suffices: 70000
    // bytes short in flash alone gives 70000, 0, 0.
    for (int64_t v : {flash, ram, thunk}) error->AddNumber(static_cast<uint32_t>(ClampToInt32(v < 0 ? -v : 0)));
  }
  return false;
}

bool LoadPlanner::PrepareCompaction() {
  namesIndexed_ = false;  // modules may leave the list
  constexpr uint64_t kCompactingOs = uint64_t{0x20000} << 32 | 851999;  // 2.0.13.31
  const ModuleNode* os = nullptr;
  for (ModuleNode* n : list_.Nodes())
    if (n->onDevice && n->fixedRam != 0) {
      os = n;
      break;
    }
  if (!os || os->removed || os->group->modules.size() != 1) return false;
  const uint64_t version = NodeVersion(os);
  const int32_t high = static_cast<int32_t>(version >> 32);
  if (high < static_cast<int32_t>(kCompactingOs >> 32) ||
      (high == static_cast<int32_t>(kCompactingOs >> 32) && static_cast<uint32_t>(version) < 851999))
    return false;
  // The last test before nodes are erased; a refusal up to here leaves the list and the registries
  // unchanged.
  for (ModuleNode* n : list_.Nodes())
    if (n->onDevice && !n->removed && !(n->installed && n->installed->Relocatable())) return false;
  for (auto g = list_.Groups().begin(); g != list_.Groups().end();) {
    auto& modules = g->modules;
    const size_t before = modules.size();
    for (auto it = modules.begin(); it != modules.end();) {
      if ((*it)->onDevice) {
        ++it;
        continue;
      }
      exports_.RemoveModule((*it)->name);
      apis_.RemoveModule((*it)->name);
      // The slot is emptied, not erased, because other nodes hold indexes into plans_. This has to
      // precede the erase, which frees the node that PlanOf reads.
      if (NodePlan* plan = PlanOf(it->get())) *plan = NodePlan{};
      it = modules.erase(it);
    }
    // Drops only groups that this pass emptied; a group that had no modules before stays in the
    // list.
    if (before != 0 && modules.empty()) {
      g = list_.Groups().erase(g);
      continue;
    }
    // all_of is true for an empty group, so the `before` test keeps such a group from being
    // flagged.
    if (std::all_of(modules.begin(), modules.end(), [](const auto& n) { return n->removed; }) && before != 0)
      g->empty = true;
    ++g;
  }
  return true;
}

}  // namespace flintmark
