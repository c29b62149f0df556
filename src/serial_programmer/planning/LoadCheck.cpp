/*
 * Plans a load as a list of nodes, one for each device module and one for each file that is taken,
 * where replacing or removing a module only sets its removed flag. Nodes keep their positions
 * because the name chains refer to them by index. Plan builds the list; the size sums and the
 * import check then work on the nodes not removed, so Plan must succeed first.
 */
#include "serial_programmer/planning/LoadCheck.h"

#include "serial_programmer/planning/VersionRule.h"
#include "serial_programmer/registry/ApiRegistry.h"
#include "serial_programmer/registry/ExportRegistry.h"
#include "serial_programmer/registry/ModuleName.h"

namespace flintmark {

namespace {
constexpr const char* kNewGroup = "NEW GROUP";
}

// An OS is matched by non-zero fixed RAM whatever its name, other modules by name. The pointer is
// good only until the next AddNode, which may reallocate the nodes.
LoadCheck::Node* LoadCheck::Match(const std::string& name, bool isOs) {
  if (isOs) {
    for (Node& n : nodes_)
      if (!n.removed && n.fixedRam != 0) return &n;
    return nullptr;
  }
  const uint32_t found = byName_.Find(name, NameOf(), [&](uint32_t i) { return !nodes_[i].removed; });
  return found == NameChains::kNone ? nullptr : &nodes_[found];
}

void LoadCheck::AddNode(Node node) {
  const auto position = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  // The name is read from the stored node because the parameter has been moved from.
  byName_.Append(position, nodes_.back().name, NameOf());
}

bool LoadCheck::Plan(const std::vector<DeviceModuleView>& deviceModules, bool startEmpty, const LoadListEntry* loadList,
                     const LoadListEntry* removalList) {
  nodes_.clear();
  byName_.Clear();
  message_.Clear();
  if (!startEmpty) {
    nodes_.reserve(deviceModules.size());
    byName_.Reserve(deviceModules.size());
    for (const DeviceModuleView& d : deviceModules)
      AddNode(Node{d.name, d.version, d.deviceBytes, d.thunkBytes, d.fixedRam, d.removed, true, d.image, {}});
  }
  // Removals are marked before the load list is read, so a file with a removed module's name finds
  // no match there and is added without a version comparison.
  for (const LoadListEntry* e = removalList; e && e->name; ++e)
    byName_.ForEach(e->name, NameOf(), [&](uint32_t i) { nodes_[i].removed = true; });
  for (const LoadListEntry* e = loadList; e && e->name; ++e) {
    // Groups do not change what is counted or linked.
    if (SameNameIgnoringCase(e->name, kNewGroup)) continue;
    auto file = std::make_unique<LoadFile>();
    if (!OpenLoadFile(e->name, keepRelocations_, device_, file.get(), &message_)) return false;
    const std::string name = file->Name();
    Node* match = Match(name, file->IsOs());
    // Nodes made from the load list have onDevice false. Two OS files with fixed RAM clash here
    // even under different names.
    if (match && !match->onDevice) {
      // The same module twice in one list.
      message_.Set(planning_message::kSpecifiedTwice);
      message_.AddText(name.c_str());
      return false;
    }
    // If the new file does not win, it is dropped and the matched device module stays in the plan.
    if (match && !NewFileWins(match->version, file->version)) continue;
    if (match) match->removed = true;
    Node n{name, file->version, file->deviceBytes, file->thunkBytes, file->fixedRam, false, false, file->Image(), {}};
    // The LoadFile stays at the same heap address when its owner moves, and the node must own it
    // because the node's image pointer came from it.
    n.file = std::move(file);
    AddNode(std::move(n));
  }
  return true;
}

uint64_t LoadCheck::DeviceBytes() const {
  uint64_t sum = 0;
  for (const Node& n : nodes_)
    if (!n.removed) sum += n.deviceBytes;
  return sum;
}

uint64_t LoadCheck::ThunkBytes() const {
  uint64_t sum = 0;
  for (const Node& n : nodes_)
    if (!n.removed) sum += n.thunkBytes;
  return sum;
}

bool LoadCheck::CheckImports() {
  ExportRegistry exports;
  ApiRegistry apis;
  exports.Reserve(nodes_.size());
  apis.Reserve(nodes_.size());
  // Exports of all nodes go in before any import is resolved, since a module may import from one
  // later in the list.
  for (Node& n : nodes_) {
    if (n.removed || !n.image) continue;
    n.image->AddExports(exports);
    n.image->AddImports(apis);
  }
  if (!apis.ApiCheck()) {
    message_ = std::move(apis.Message());
    return false;
  }
  for (Node& n : nodes_) {
    if (n.removed || !n.image) continue;
    if (!n.image->ResolveImports(exports)) {
      message_.Set(planning_message::kUnresolvedImports);
      message_.AddText(n.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace flintmark
