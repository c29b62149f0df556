/*
 * Joins the disks and volumes of one storage snapshot to find the drives that a given device
 * offers over USB. A PIN is first turned into a GUID through the USB device manager, and the GUID
 * then picks the disks whose USB ancestor carries it together with the vendor mark. Volumes are
 * collected before the disks are walked, and the two are paired by device type and number. The
 * volume records point into the snapshot, so it must stay alive and unchanged until the pairing is
 * done. When no drive is found, a fresh snapshot is searched for the hardware itself.
 */
#include "device_connection/drives/UsbDriveLocator.h"

#include "device_connection/DeviceManagerAccess.h"
#include "logging/debuglog/DebugLog.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/storage/StorageTree.h"
#include "platform/usbmgr/UsbManagerInterfaces.h"

namespace storage = platform::storage;

namespace {

constexpr size_t kMaxComparedText = 4095;
// A path of n characters is counted as (n + 1) * 2 + 4 bytes, so 509 characters make exactly 1024
// and pass, while 510 are refused.
constexpr size_t kMaxInterfaceDetail = 1024;  // bytes of a disk's interface detail
constexpr size_t kMaxVolumeDetail = 4096;
// Counted in characters, unlike the two byte limits above.
constexpr size_t kMaxChildId = 2056;

// Folds ASCII letters alone: 'a' (97) becomes 'A' (65), while an accented letter stays as it is
// and matches just its own case.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Case-insensitive substring search; a text longer than the platform's
// buffers never matches.
bool Contains(std::u16string_view text, std::u16string_view part) {
  // An empty part passes this test and is found at position 0, even in an empty text, so a key
  // that is meant to select something must not be empty.
  if (text.size() > kMaxComparedText || part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && Upper(text[at + i]) == Upper(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

// With equal lengths Contains has a single position to try, so a hit means that the whole texts
// are equal.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && (a.empty() || Contains(a, b));
}

// The text is cut to the prefix length first, so the length limit of Contains applies to the
// prefix and not to the full text.
bool BeginsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The closing & ends the id, so a longer id that merely starts with the same digits does not
// match.
std::u16string VendorMark() { return Wide(storage::MakerUsbVendorIdText() + "&"); }

struct volume_record {
  std::u16string m_volumeDevicePath;
  std::u16string volumeName;
  storage::DeviceNumber number;
  std::vector<std::u16string> mountPaths;
  // Borrowed from the snapshot's node vector; valid while that vector lives and is not changed.
  const storage::StorageNode* node = nullptr;
};

const storage::StorageNode* FindNode(const storage::StorageSnapshot& s, const std::string& key) {
  if (key.empty()) return nullptr;
  for (const auto& node : s.nodes)
    if (node.key == key) return &node;
  return nullptr;
}

// Accepts a bare drive such as "A:" or "A:\" and looks up the target behind its letter. A longer
// path, such as a folder that serves as a mount point, is never taken for a floppy.
bool IsFloppy(const storage::StorageSnapshot& s, const std::u16string& path) {
  if (path.size() > 3 || path.size() < 2 || path[1] != u':') return false;
  const std::u16string drive = path.substr(0, 2);
  for (const auto& d : s.drives)
    if (BeginsWithNoCase(d.root, drive) && Contains(d.dosTarget, u"\\floppy")) return true;
  return false;
}

struct logical_drive_record {
  std::u16string volumeName;
  std::u16string path;
};

bool enumerateLogicalDrives(const storage::StorageSnapshot& s, std::vector<logical_drive_record>* out) {
  for (const auto& d : s.drives) {
    if (d.type != storage::kDriveFixed && d.type != storage::kDriveRemovable) continue;
    // Volumes are matched to these records by name later, so a drive without a name could not be
    // assigned to one.
    if (d.volumeName.empty()) {
      DebugLog(4, "[%s] GetVolumeNameForVolumeMountPoint failed. Error: %X", "enumerateLogicalDrives", 2);
      continue;
    }
    out->push_back({d.volumeName, d.root});
  }
  return true;
}

bool enumerateVolumeDevices(const storage::StorageSnapshot& s, std::vector<volume_record>* volumes) {
  const char* fn = "enumerateVolumeDevices";
  std::vector<logical_drive_record> logical;
  // Without per-volume path names in the snapshot, the mount paths are rebuilt from the drive list
  // by comparing volume names. That finds drive roots but no folder mount points.
  if (!s.volumePathNames) {
    DebugLog(4, "[%s] m_fGetVolumePathNamesForVolumeName == NULL. Enumerating Logical Drives", fn);
    enumerateLogicalDrives(s, &logical);
  }
  int index = 0;
  for (const auto& node : s.nodes) {
    if (node.volumeInterface.empty()) continue;
    const int i = index++;
    if ((node.volumeInterface.size() + 1) * 2 + 4 > kMaxVolumeDetail) {
      DebugLog(4, "[%s] SetupDiGetDeviceInterfaceDetail failed. Index: %d, Error: %X ", fn, i, 122);
      continue;
    }
    if (!node.opens) {
      DebugLog(4, "[%s] CreateFile pDevDetail->DevicePath failed. Index: %d, Error: %X ", fn, i, 5);
      continue;
    }
    if (!node.hasNumber) {
      DebugLog(4, "[%s] DeviceIoControl IOCTL_STORAGE_GET_DEVICE_NUMBER failed. Index: %d, Error: %X ", fn, i, 1);
      continue;
    }
    // This value marks a missing number. If it were let through, a disk with the same value would
    // be paired with this volume.
    if (node.number.number == 0xFFFFFFFFu) {
      DebugLog(4, "[%s] sdn.DeviceNumber == -1. Index: %d ", fn, i);
      continue;
    }
    volume_record record;
    record.m_volumeDevicePath = node.volumeInterface;
    record.number = node.number;
    record.node = &node;
    // A volume without a name is kept, just without mount paths; it can still become a drive with
    // an empty path list.
    if (node.volumeName.empty()) {
      DebugLog(4, "[%s] GetVolumeNameForVolumeMountPoint failed. Index: %d, Error: %X ", fn, i, 2);
    } else {
      record.volumeName = node.volumeName;
      if (s.volumePathNames) {
        DebugLog(4, "[%s] Using GetVolumePathNamesForVolumeName", fn);
        for (const auto& path : node.mountPaths) {
          DebugLog(4, "[%s] GetVolumePathNamesForVolumeName Volume: %S Adding Path: %S. ", fn,
                   record.volumeName.c_str(), path.c_str());
          record.mountPaths.push_back(path);
        }
      } else {
        DebugLog(4, "[%s] Using enumerated logical drive data.", fn);
        for (const auto& drive : logical) {
          if (!EqualsNoCase(drive.volumeName, record.volumeName)) continue;
          DebugLog(4, "[%s] GetVolumePathNamesForVolumeName Adding Path: %S. ", fn, drive.path.c_str());
          record.mountPaths.push_back(drive.path);
        }
      }
    }
    // One floppy path is enough to drop the whole volume; a volume without paths is kept.
    bool floppy = false;
    for (const auto& path : record.mountPaths) floppy = floppy || IsFloppy(s, path);
    if (!floppy) volumes->push_back(std::move(record));
  }
  // Logged at the end of each full pass, so this message is the normal finish and not a failure.
  DebugLog(4, "[%s] SetupDiEnumDeviceInterfaces failed. Index: %d Error: %X ", fn, index, 259);
  return true;
}

// The hexadecimal number after "REV_"; 0 without digits.
uint32_t RevisionAfter(std::u16string_view id) {
  // The first "REV_" decides, even when no digit follows it. "REV_1002&X" gives 0x1002, because
  // the & ends the number.
  for (size_t at = 0; at + 4 <= id.size(); ++at) {
    if (!EqualsNoCase(id.substr(at, 4), u"REV_")) continue;
    uint32_t value = 0;
    // At most eight digits are read, which is what 32 bits can hold without overflow.
    for (size_t i = at + 4; i < id.size() && i < at + 12; ++i) {
      const char16_t c = Upper(id[i]);
      if (c >= u'0' && c <= u'9') value = value * 16 + (c - u'0');
      else if (c >= u'A' && c <= u'F') value = value * 16 + (c - u'A' + 10);
      else break;
    }
    return value;
  }
  return 0;
}

// The tests run from the most to the least specific, and the first that applies decides. The
// result is 1 or 2; 2 is also the answer when nothing matches.
uint32_t getVolumeType(const storage::StorageSnapshot& s, const std::u16string& diskId,
                       const std::u16string& massStoreId, const std::string& usbNode) {
  DebugLog(4, "[%s] Diskid: %S MassStoreId: %S", "getVolumeType", diskId.c_str(), massStoreId.c_str());
  if (Contains(diskId, u"REV_")) {
    const uint32_t revision = RevisionAfter(diskId);
    // 0x1002 has bit 0x1000 set and gives 1, while 0x0200 gives 2. A revision of 0 or 1 says
    // nothing about the kind and falls through to the next tests.
    if (revision >= 2) return (revision & 0x1000) ? 1 : 2;
  }
  if (Contains(diskId, u"PROD_DRIFTWHALE_MMC")) return 1;
  // The disk's own interface is tested before its siblings: a disk on MI_02 is 2, but a disk
  // beside an MI_02 interface is 1 in the loop below.
  if (Contains(massStoreId, u"MI_02")) return 2;
  DebugLog(4, "[%s] Using old method", "getVolumeType");
  for (const auto& child : s.nodes) {
    if (child.parent != usbNode) continue;
    // An overlong id ends the search instead of being skipped, so later children are not looked at
    // and the result is 2.
    if (child.instanceId.size() >= kMaxChildId) break;
    if (Contains(child.instanceId, u"MI_02")) return 1;
  }
  return 2;
}

// One node has to meet all three conditions: a hardware or compatible id that begins with the
// vendor and product prefix, and an instance id that holds both the GUID and the vendor mark.
bool HardwarePresent(const storage::StorageSnapshot& s, const std::u16string& guid) {
  const std::u16string mark = VendorMark();
  for (const char* pid : {"&PID_0007", "&PID_8007"}) {
    const std::u16string prefix = u"USB\\VID_" + Wide(storage::MakerUsbVendorIdText()) + Wide(pid);
    for (const auto& node : s.nodes) {
      bool matches = false;
      for (const auto& id : node.hardwareIds) matches = matches || BeginsWithNoCase(id, prefix);
      for (const auto& id : node.compatibleIds) matches = matches || BeginsWithNoCase(id, prefix);
      if (matches && Contains(node.instanceId, guid) && Contains(node.instanceId, mark)) return true;
    }
  }
  return false;
}

}  // namespace

bool locate_driftwhale_usb_drives(const std::u16string& guid, usb_drive_list* drives) {
  const char* fn = "locate_driftwhale_usb_drives";
  DebugLog(4, "[%s] GUID: %S", fn, guid.c_str());
  // Declared before the volumes because their records point into its nodes.
  storage::StorageSnapshot s;
  std::vector<volume_record> volumes;
  if (!storage::CurrentStorageTree()->Read(&s) || !enumerateVolumeDevices(s, &volumes)) {
    DebugLog(4, "[%s] enumerateVolumeDevices failed.", fn);
    return false;
  }
  const std::u16string mark = VendorMark();
  int index = 0;
  for (const auto& disk : s.nodes) {
    if (disk.diskInterface.empty()) continue;
    DebugLog(4, "[%s] SetupDiEnumDeviceInterfaces. Index: %d.", fn, index++);
    if ((disk.diskInterface.size() + 1) * 2 + 4 > kMaxInterfaceDetail) {
      DebugLog(4, "[%s] SetupDiGetDeviceInterfaceDetail failed. Error: %X", fn, 122);
      continue;
    }
    // Two steps up the tree: the disk's parent is the mass-storage node, and that node's parent is
    // the USB device whose instance id is checked below.
    const storage::StorageNode* massStorage = FindNode(s, disk.parent);
    const storage::StorageNode* usb = massStorage ? FindNode(s, massStorage->parent) : nullptr;
    // The logged result tells the two filters apart: "false" means no USB ancestor, "true" means
    // an ancestor that belongs to something else.
    if (!usb) {
      DebugLog(4, "[%s] Device filtered . Result: %s DeviceID: %S", fn, "false",
               massStorage ? massStorage->instanceId.c_str() : disk.instanceId.c_str());
      continue;
    }
    if (!Contains(usb->instanceId, guid) || !Contains(usb->instanceId, mark)) {
      DebugLog(4, "[%s] Device filtered . Result: %s DeviceID: %S", fn, "true", usb->instanceId.c_str());
      continue;
    }
    if (!disk.opens) {
      DebugLog(4, "[%s] CreateFile pspdidd->DevicePath failed. Error: %X", fn, 5);
      continue;
    }
    if (!disk.hasNumber) {
      DebugLog(4, "[%s] DeviceIoControl IOCTL_STORAGE_GET_DEVICE_NUMBER failed. Error: %X", fn, 1);
      continue;
    }
    // A number is unique only within its device type, so both are compared. A disk with two
    // matching volumes adds two drives, and one without a match adds none.
    for (const volume_record& volume : volumes) {
      if (volume.number.type != disk.number.type || volume.number.number != disk.number.number) continue;
      usb_drive drive;
      drive.paths = volume.mountPaths;
      // A volume without a medium is still reported, with its paths and mounted left false.
      if (!volume.node->opens) {
        DebugLog(4, "[%s] CreateFile it->m_volumeDevicePath (FILE_READ_ATTRIBUTES) failed. Error: %X", fn, 5);
      } else if (!volume.node->media) {
        DebugLog(4, "[%s] IOCTL_STORAGE_CHECK_VERIFY2 returns %d. GetLastError: %X", fn, 0, 21);
      } else {
        drive.mounted = true;
      }
      drive.kind = getVolumeType(s, disk.diskInterface, massStorage->instanceId, usb->key);
      DebugLog(4, "[%s] Adding driftwhale drive. DrivePath[0]:%S Mounted: %s Type: %X", fn,
               drive.paths.empty() ? u"NONE" : drive.paths[0].c_str(), drive.mounted ? "true" : "false", drive.kind);
      drives->push_back(std::move(drive));
    }
  }
  DebugLog(4, "[%s] SetupDiEnumDeviceInterfaces complete. Index: %d.", fn, index);
  return true;
}

bool lookup_device_guid(uint32_t pin, std::u16string* guid) {
  win::ComPtr<IUsbDeviceManager> manager;
  if (win::FAILED(CreateUsbDeviceManager(manager.Receive())) || !manager) return false;
  win::ComPtr<IUsbDevices> devices;
  LONG count = 0;
  if (win::FAILED(manager->get_Devices(devices.Receive())) || !devices || win::FAILED(devices->get_Count(&count)))
    return false;
  // After true the caller owns the value and must clear it. After false it may not even be
  // initialised, so it must be neither read nor cleared.
  auto property = [](IUsbProperties* bag, const WCHAR* name, VARIANT* value) {
    VARIANT key;
    win::VariantInit(&key);
    key.vt = win::VT_BSTR;
    key.bstrVal = win::SysAllocString(name);
    win::ComPtr<IUsbProperty> item;
    HRESULT hr = bag->get_Item(key, item.Receive());
    // Frees the key's string before the early return below, so both outcomes release it.
    win::VariantClear(&key);
    if (win::FAILED(hr) || !item) return false;
    win::VariantInit(value);
    return win::SUCCEEDED(item->get_Value(value));
  };
  for (LONG i = 0; i < count; ++i) {
    win::ComPtr<IUsbDevice> device;
    win::ComPtr<IUsbProperties> bag;
    // A device that cannot be read is passed over, so it does not hide the ones after it.
    if (win::FAILED(devices->get_Item(i, device.Receive())) || !device ||
        win::FAILED(device->get_Properties(bag.Receive())) || !bag)
      continue;
    VARIANT value;
    if (!property(bag.get(), u"DWPIN", &value)) continue;
    // The PIN may be stored signed or unsigned. Comparing as unsigned makes a stored -1 equal to
    // 0xFFFFFFFF.
    const bool same = (value.vt == win::VT_I4 || value.vt == win::VT_UI4) && static_cast<uint32_t>(value.lVal) == pin;
    win::VariantClear(&value);
    if (!same) continue;
    // The first device with the PIN settles the answer; if its GUID cannot be read, no other
    // device is tried.
    if (!property(bag.get(), u"GUID", &value)) return false;
    // An empty GUID counts as none, because Contains would find it in the instance id of any USB
    // device.
    const bool ok = value.vt == win::VT_BSTR && value.bstrVal && value.bstrVal[0];
    if (ok) *guid = value.bstrVal;
    win::VariantClear(&value);
    return ok;
  }
  return false;
}

bool get_driftwhale_drives(uint32_t pin, usb_drive_list* drives) {
  std::u16string guid;
  if (!lookup_device_guid(pin, &guid)) return false;
  return locate_driftwhale_usb_drives(guid, drives);
}

uint32_t query_usb_mass_storage_drives(uint32_t pin, usb_drive_list* drives) {
  std::u16string guid;
  if (!lookup_device_guid(pin, &guid)) return 1;
  // The search only appends, so the list has to be empty on entry for this test to speak about
  // this device.
  if (locate_driftwhale_usb_drives(guid, drives) && !drives->empty()) return 0;
  // Reached both when the search failed and when it found nothing. The tree is read again, so the
  // answer reflects its present state.
  storage::StorageSnapshot s;
  if (storage::CurrentStorageTree()->Read(&s) && HardwarePresent(s, guid)) return 2;
  return 0;
}

uint32_t get_usb_mass_storage_state(uint32_t pin, uint32_t* state) {
  usb_drive_list drives;
  // A result of 0 covers both some drives and none, so the list itself has to tell state 1 from
  // state 0.
  const uint32_t rc = query_usb_mass_storage_drives(pin, &drives);
  if (rc == 1) return 1;
  *state = !drives.empty() ? 1 : rc == 2 ? 2 : 0;
  return 0;
}
