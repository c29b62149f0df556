#pragma once
// What the device holds (and, during a load, will hold): an ordered list
// of flash groups, each an ordered list of modules. A group is empty when
// created and again when its last live module goes; an empty sector found
// on the device is an empty group that keeps the sector's address.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "serial_programmer/chain/InstalledModule.h"

namespace flintmark {

struct ModuleGroup;

struct ModuleNode {
  std::string name;
  uint32_t versionLow = 0;
  uint32_t versionHigh = 0;
  uint32_t deviceBytes = 0;
  uint32_t thunkBytes = 0;
  uint32_t ramBytes = 0;
  uint32_t fixedRam = 0;  // non-zero only for the OS
  bool onDevice = false;
  bool removed = false;
  bool replaced = false;
  std::unique_ptr<InstalledModule> installed;
  ModuleGroup* group = nullptr;
  // Where the planner that last planned the node keeps its data for it
  // (planners are numbered, so a later one never takes an earlier one's).
  uint64_t planner = 0;
  uint32_t planSlot = 0;
};

struct ModuleGroup {
  bool empty = true;
  uint32_t sectors = 0;             // planned size in 64 KiB sectors
  uint32_t sectorAddress = 0;       // an empty sector found on the device, else 0
  std::vector<std::unique_ptr<ModuleNode>> modules;
};

class ModuleList {
 public:
  void Clear() { groups_.clear(); }
  bool Empty() const;
  // Appends a group; a last group still empty and without a sector
  // address is taken again instead, so a sector between two groups makes
  // exactly one group of its own.
  ModuleGroup& StartGroup();
  // Appends an empty group unconditionally.
  ModuleGroup& NewGroup();
  // Adds the node to the last group (starting one when there is none).
  ModuleNode& Append(std::unique_ptr<ModuleNode> node);

  std::list<ModuleGroup>& Groups() { return groups_; }
  const std::list<ModuleGroup>& Groups() const { return groups_; }
  // Every node in group order.
  std::vector<ModuleNode*> Nodes() const;

 private:
  std::list<ModuleGroup> groups_;
};

}  // namespace flintmark
