/*
 * Chooses the storage tree that callers read and can merge two trees into one. An installed tree
 * wins; otherwise each request builds a new pair of the machine's devices and the fixture files. A
 * lock guards the installed pointer, while the vendor id is a separate atomic value for the whole
 * process.
 */
#include "platform/storage/StorageTree.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/core/LoaderHome.h"

namespace platform::storage {

namespace {

// A made-up id of the maker; a setting so that fixtures, the simulator and
// a real installation can agree on another.
constexpr uint16_t kDefaultMakerVendorId = 0x1F6E;

std::atomic<uint16_t> g_vendorId{kDefaultMakerVendorId};

std::mutex& TreeLock() {
  static std::mutex lock;
  return lock;
}

// Reach this only while holding TreeLock. The returned pointer shares ownership, so a tree in use
// survives being replaced.
std::shared_ptr<StorageTree>& Installed() {
  static std::shared_ptr<StorageTree> tree;
  return tree;
}

// Both reads must succeed, and on failure the caller's snapshot is left untouched. Keys are taken
// over unchanged, so the two trees must not share any.
class JoinedTree : public StorageTree {
 public:
  JoinedTree(std::shared_ptr<StorageTree> first, std::shared_ptr<StorageTree> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  bool Read(StorageSnapshot* snapshot) override {
    StorageSnapshot a;
    StorageSnapshot b;
    if (!first_->Read(&a) || !second_->Read(&b)) return false;
    *snapshot = std::move(a);
    for (auto& node : b.nodes) snapshot->nodes.push_back(std::move(node));
    for (auto& drive : b.drives) snapshot->drives.push_back(std::move(drive));
    snapshot->volumePathNames = snapshot->volumePathNames && b.volumePathNames;
    return true;
  }

 private:
  std::shared_ptr<StorageTree> first_;
  std::shared_ptr<StorageTree> second_;
};

}  // namespace

std::shared_ptr<StorageTree> CurrentStorageTree() {
  std::lock_guard<std::mutex> hold(TreeLock());
  if (Installed()) return Installed();
  return JoinStorageTrees(MakeUdevStorageTree(), MakeFixtureStorageTree(FixtureFolder()));
}

void SetStorageTree(std::shared_ptr<StorageTree> tree) {
  std::lock_guard<std::mutex> hold(TreeLock());
  Installed() = std::move(tree);
}

std::shared_ptr<StorageTree> JoinStorageTrees(std::shared_ptr<StorageTree> first,
                                              std::shared_ptr<StorageTree> second) {
  return std::make_shared<JoinedTree>(std::move(first), std::move(second));
}

std::filesystem::path FixtureFolder() { return platform::LoaderHome() / "storage"; }

uint16_t MakerUsbVendorId() { return g_vendorId; }
void SetMakerUsbVendorId(uint16_t vendorId) { g_vendorId = vendorId; }

std::string MakerUsbVendorIdText() {
  // Sixteen bits need at most four digits, so the buffer has room to spare; 0x1A becomes "001A".
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(MakerUsbVendorId()));
  return text;
}

}  // namespace platform::storage
