#pragma once
// GetLoadSize and CheckLoad: a load planned on a private copy of the
// device's modules (or on nothing), changing nothing. The sizes count the
// modules that would stay or arrive; the import check enters every such
// module into fresh registries, checks the APIs and resolves every import.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flintmark/FlintmarkAbi.h"
#include "serial_programmer/entry/FlintmarkMessage.h"
#include "serial_programmer/planning/LoadFile.h"
#include "serial_programmer/registry/NameChains.h"

namespace flintmark {

class ImageFile;

// A module the device holds, as the check sees it.
struct DeviceModuleView {
  std::string name;
  uint64_t version = 0;
  uint32_t deviceBytes = 0;
  uint32_t thunkBytes = 0;
  uint32_t fixedRam = 0;
  bool removed = false;
  ImageFile* image = nullptr;  // null: it has no exports or imports to offer
};

class LoadCheck {
 public:
  LoadCheck(const DeviceFacts& device, bool keepRelocations) : device_(device), keepRelocations_(keepRelocations) {}

  // False with Message() set when a file cannot be opened or accepted.
  bool Plan(const std::vector<DeviceModuleView>& deviceModules, bool startEmpty, const LoadListEntry* loadList,
            const LoadListEntry* removalList);
  // Sums over the modules not removed (64 bits).
  uint64_t DeviceBytes() const;
  uint64_t ThunkBytes() const;
  // The API check, then every module resolving its imports.
  bool CheckImports();
  FlintmarkMessage& Message() { return message_; }

 private:
  struct Node {
    std::string name;
    uint64_t version = 0;
    uint32_t deviceBytes = 0;
    uint32_t thunkBytes = 0;
    uint32_t fixedRam = 0;
    bool removed = false;
    bool onDevice = false;
    ImageFile* image = nullptr;
    std::unique_ptr<LoadFile> file;
  };
  Node* Match(const std::string& name, bool isOs);
  void AddNode(Node node);
  auto NameOf() const {
    return [this](uint32_t i) -> std::string_view { return nodes_[i].name; };
  }

  DeviceFacts device_;
  bool keepRelocations_;
  std::vector<Node> nodes_;
  NameChains byName_;  // the nodes by name, in list order
  FlintmarkMessage message_;
};

}  // namespace flintmark
