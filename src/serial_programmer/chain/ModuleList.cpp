/*
 * Builds the ordered groups and ties each appended module to its group; the std::list keeps those
 * group pointers valid while more groups are added.
 */
#include "serial_programmer/chain/ModuleList.h"

namespace flintmark {

bool ModuleList::Empty() const {
  // Groups without modules don't count, so a list of nothing but empty sectors is empty too.
  for (const ModuleGroup& g : groups_)
    if (!g.modules.empty()) return false;
  return true;
}

ModuleGroup& ModuleList::StartGroup() {
  if (!groups_.empty() && groups_.back().empty && groups_.back().modules.empty() &&
      groups_.back().sectorAddress == 0)
    return groups_.back();
  return NewGroup();
}

ModuleGroup& ModuleList::NewGroup() {
  groups_.emplace_back();
  return groups_.back();
}

ModuleNode& ModuleList::Append(std::unique_ptr<ModuleNode> node) {
  ModuleGroup& group = groups_.empty() ? NewGroup() : groups_.back();
  // Set before the move below, which leaves `node` null.
  node->group = &group;
  group.empty = false;
  group.modules.push_back(std::move(node));
  return *group.modules.back();
}

std::vector<ModuleNode*> ModuleList::Nodes() const {
  std::vector<ModuleNode*> nodes;
  for (const ModuleGroup& g : groups_)
    for (const auto& n : g.modules) nodes.push_back(n.get());
  return nodes;
}

}  // namespace flintmark
