#pragma once
// What the computer's storage looks like to the USB drive locator, in the
// terms of the setup and storage interfaces the system expects: device
// nodes with Windows-style instance ids, hardware and compatible ids and
// parents (children and siblings follow from them, in node order); disk
// and volume interfaces with their device paths, storage device numbers,
// media, volume names and mount paths; and the logical drives with their
// DOS targets.
//
// Backends: udev (the machine's block devices, walked up to their USB
// interface and device) and fixture files (text, below
// $LOADER_HOME/storage/*.nodes; the device simulator writes one per device
// in mass-storage mode). The default tree joins both.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::storage {

// Device types of a storage device number.
inline constexpr uint32_t kFileDeviceCdRom = 2;
inline constexpr uint32_t kFileDeviceDisk = 7;

// Logical drive types.
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;

struct DeviceNumber {
  uint32_t type = 0;
  uint32_t number = 0;
  uint32_t partition = 0;
};

struct StorageNode {
  std::string key;     // unique within one snapshot
  std::string parent;  // key of the parent node; empty at the top
  std::u16string instanceId;
  std::vector<std::u16string> hardwareIds;
  std::vector<std::u16string> compatibleIds;
  // Interfaces the node offers: their device paths, empty for none.
  std::u16string diskInterface;
  std::u16string volumeInterface;
  bool opens = true;  // the interface's device path can be opened
  bool hasNumber = false;
  DeviceNumber number;
  bool media = false;         // a medium answers the presence check
  std::u16string volumeName;  // "\\?\Volume{...}\"; empty when none is known
  std::vector<std::u16string> mountPaths;
};

struct LogicalDrive {
  std::u16string root;  // such as "E:\"
  uint32_t type = 0;
  std::u16string volumeName;
  std::u16string dosTarget;  // such as "\Device\HarddiskVolume3"
};

struct StorageSnapshot {
  std::vector<StorageNode> nodes;
  std::vector<LogicalDrive> drives;
  // The platform offers the mount paths of a volume name; without it they
  // come from the logical drives.
  bool volumePathNames = true;
};

class StorageTree {
 public:
  virtual ~StorageTree() = default;
  // False when the devices cannot be enumerated.
  virtual bool Read(StorageSnapshot* snapshot) = 0;
};

// The tree the locator reads: the one installed, else udev joined with the
// fixture folder.
std::shared_ptr<StorageTree> CurrentStorageTree();
// Null restores the default.
void SetStorageTree(std::shared_ptr<StorageTree> tree);

std::shared_ptr<StorageTree> MakeUdevStorageTree();
// Reads every "*.nodes" file of the folder, in name order, at each Read.
std::shared_ptr<StorageTree> MakeFixtureStorageTree(std::filesystem::path folder);
// Nodes of both, the first's drives and flag first.
std::shared_ptr<StorageTree> JoinStorageTrees(std::shared_ptr<StorageTree> first,
                                              std::shared_ptr<StorageTree> second);

// $LOADER_HOME/storage.
std::filesystem::path FixtureFolder();

// The fixture text form: blocks "[node KEY]", "[drive ROOT]" and
// "[settings]", each followed by "name = value" lines (UTF-8). Node names:
// parent, id, hardware_id, compatible_id (repeatable), disk, volume,
// opens, number (type number partition), media, volume_name, mount
// (repeatable). Drive names: type, volume_name, dos_target. Settings:
// volume_path_names. False with a reason for a line that does not parse.
bool ParseFixture(const std::string& text, StorageSnapshot* snapshot, std::string* error);
std::string FormatFixture(const StorageSnapshot& snapshot);
// Writes the file owner-only through a temporary file.
bool WriteFixtureFile(const std::filesystem::path& path, const StorageSnapshot& snapshot);

// The maker's USB vendor id, shared by the locator, the fixtures and the
// simulator.
uint16_t MakerUsbVendorId();
void SetMakerUsbVendorId(uint16_t vendorId);
// Four upper-case hexadecimal digits.
std::string MakerUsbVendorIdText();

}  // namespace platform::storage
