// The machine's block devices through udev: disks and partitions, each disk
// under its USB interface and USB device when it has them. Floppies (major
// 2) are left out.

#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/storage/StorageTree.h"

namespace platform::storage {

namespace {

constexpr unsigned kFloppyMajor = 2;

std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  bool invalid = false;
  platform::codepage::DecodeUtf8(utf8, out, &invalid);
  return out;
}

// A missing device or attribute becomes an empty string, since a std::string must not be built
// from null.
std::string Attr(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
  return v ? v : "";
}

std::string Property(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_property_value(d, name) : nullptr;
  return v ? v : "";
}

// Text without a leading hexadecimal number gives 0.
unsigned Hex(const std::string& text) {
  unsigned v = 0;
  std::sscanf(text.c_str(), "%x", &v);
  return v;
}

// Characters an instance id cannot carry become "_".
std::string IdPart(std::string text) {
  // The replaced characters have a meaning in ids and paths: backslash and '#' separate parts, '&'
  // separates fields. The cast matters where char is signed, as bytes of UTF-8 above 0x7F would be
  // negative there and count as control characters.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '#' || c == '&') c = '_';
  }
  return text;
}

std::string InterfacePath(const std::string& instanceId, const char* kind) {
  std::string path = "\\\\?\\" + instanceId;
  for (size_t i = 4; i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '#';
  return path + "#" + kind;
}

// "major:minor" to the mount points of /proc/self/mountinfo, in file order.
std::map<std::string, std::vector<std::string>> MountPoints() {
  // A list for each device, because one file system can be mounted in several places.
  std::map<std::string, std::vector<std::string>> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    // Octal escapes of blanks and the like.
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      // "/mnt/my\040disk" becomes "/mnt/my disk": octal 040 is 32, a blank. A backslash without
      // three octal digits after it is copied as it is.
      if (point[i] == '\\' && i + 3 < point.size()) {
        const std::string digits = point.substr(i + 1, 3);
        if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
          decoded += static_cast<char>(std::stoi(digits, nullptr, 8));
          // The loop's own step adds the fourth character of the escape.
          i += 3;
          continue;
        }
      }
      decoded += point[i];
    }
    mounts[numbers].push_back(decoded);
  }
  return mounts;
}

bool Opens(const char* devnode) {
  if (!devnode) return false;
  // O_NONBLOCK lets an optical drive open without a medium, so success here says nothing about
  // media.
  const int fd = ::open(devnode, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // A node the user may not read is still there.
  return errno == EACCES || errno == EPERM;
}

// Has no state of its own: each Read scans the block devices afresh and hands them one at a time
// to Add, which appends their nodes. Mounts and the set of known keys live for one Read, so the
// whole snapshot uses a single reading of the mount table.
class UdevTree : public StorageTree {
 public:
  bool Read(StorageSnapshot* snapshot) override {
    *snapshot = StorageSnapshot();
    // Declared before the scan so that it is released after it; both are freed on the early
    // returns too.
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context) return false;
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> scan(udev_enumerate_new(context.get()),
                                                                         udev_enumerate_unref);
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "block") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0)
      return false;
    const auto mounts = MountPoints();
    // Keys of USB nodes already added. A card reader can show several disks behind one interface,
    // and the shared nodes must appear once.
    std::set<std::string> known;
    std::map<std::string, std::string> diskIds;  // disk syspath to its instance id
    udev_list_entry* entry;
    // Disks first, so partitions find their disk.
    for (int pass = 0; pass < 2; ++pass) {
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
        udev_device* dev = udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry));
        // The device may have been unplugged since the scan; the rest is still reported.
        if (!dev) continue;
        const char* type = udev_device_get_devtype(dev);
        const bool disk = type && std::string(type) == "disk";
        const bool partition = type && std::string(type) == "partition";
        if ((pass == 0 && disk) || (pass == 1 && partition)) Add(dev, disk, mounts, snapshot, &known, &diskIds);
        udev_device_unref(dev);
      }
    }
    return true;
  }

 private:
  // Appends the nodes of one block device. A disk gives a disk node, before it any USB device and
  // interface nodes not yet known, and after it a volume if it carries a file system directly. A
  // partition gives one volume node.
  static void Add(udev_device* dev, bool isDisk, const std::map<std::string, std::vector<std::string>>& mounts,
                  StorageSnapshot* snapshot, std::set<std::string>* known, std::map<std::string, std::string>* diskIds) {
    const dev_t number = udev_device_get_devnum(dev);
    if (major(number) == kFloppyMajor) return;
    // libudev ties a parent's lifetime to the child, so neither this one nor the USB parents below
    // may be released here.
    udev_device* whole = isDisk ? dev : udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
    if (!whole) return;
    const dev_t wholeNumber = udev_device_get_devnum(whole);
    DeviceNumber sdn;
    sdn.type = Property(whole, "ID_CDROM") == "1" ? kFileDeviceCdRom : kFileDeviceDisk;
    // A partition takes the number of its disk, which is how a volume is matched to it. Minor
    // numbers fit in 20 bits: disk 8:16 gives 8 * 1048576 + 16 = 8388624, and its partition 8:17
    // gets the same number with partition 1.
    sdn.number = (major(wholeNumber) << 20) | minor(wholeNumber);
    sdn.partition = isDisk ? 0 : static_cast<uint32_t>(std::atoi(Attr(dev, "partition").c_str()));
    const bool opens = Opens(udev_device_get_devnode(dev));
    // The kernel reports size 0 for a drive without a medium, and a missing attribute also reads
    // as 0.
    const bool media = std::atoll(Attr(dev, "size").c_str()) > 0 && opens;

    if (isDisk) {
      udev_device* iface = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface");
      udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
      std::string parentKey;
      std::string serial = IdPart(Property(dev, "ID_SERIAL_SHORT"));
      if (usb && iface) {
        const unsigned vid = Hex(Attr(usb, "idVendor"));
        const unsigned pid = Hex(Attr(usb, "idProduct"));
        const std::string usbSerial = Attr(usb, "serial");
        // The serial of the USB device itself is preferred, so that the device, interface and disk
        // ids end in the same one. The udev property remains for devices that report none.
        if (!usbSerial.empty()) serial = IdPart(usbSerial);
        char base[40];
        // Even with eight digits for each number the text has 29 characters and fits.
        std::snprintf(base, sizeof base, "USB\\VID_%04X&PID_%04X", vid, pid);
        const std::string usbKey = udev_device_get_syspath(usb);
        // False from insert means an earlier disk already added this device.
        if (known->insert(usbKey).second) {
          StorageNode node;
          node.key = usbKey;
          node.instanceId = Wide(std::string(base) + "\\" + serial);
          node.hardwareIds.push_back(Wide(std::string(base) + "&REV_" + IdPart(Attr(usb, "bcdDevice"))));
          node.hardwareIds.push_back(Wide(base));
          node.compatibleIds.push_back(Wide("USB\\Class_" + IdPart(Attr(usb, "bDeviceClass"))));
          snapshot->nodes.push_back(std::move(node));
        }
        const std::string ifaceKey = udev_device_get_syspath(iface);
        if (known->insert(ifaceKey).second) {
          char mi[16];
          std::snprintf(mi, sizeof mi, "&MI_%02X", Hex(Attr(iface, "bInterfaceNumber")));
          StorageNode node;
          node.key = ifaceKey;
          node.parent = usbKey;
          node.instanceId = Wide(std::string(base) + mi + "\\" + serial);
          node.hardwareIds.push_back(Wide(std::string(base) + mi));
          node.compatibleIds.push_back(Wide("USB\\Class_" + IdPart(Attr(iface, "bInterfaceClass"))));
          snapshot->nodes.push_back(std::move(node));
        }
        // The chain upwards is disk, interface, USB device. A disk without both USB parents keeps
        // an empty key and stands at the top.
        parentKey = ifaceKey;
      }
      // Gives, for example, USBSTOR\DISK&VEN_A&PROD_B&REV_1\123&0. Without a serial the kernel's
      // device name takes its place, so the last part is not empty.
      const std::string id = std::string(usb ? "USBSTOR" : "SCSI") + "\\DISK&VEN_" +
                             IdPart(Property(dev, "ID_VENDOR")) + "&PROD_" + IdPart(Property(dev, "ID_MODEL")) +
                             "&REV_" + IdPart(Property(dev, "ID_REVISION")) + "\\" +
                             (serial.empty() ? IdPart(udev_device_get_sysname(dev)) : serial) + "&0";
      StorageNode node;
      node.key = udev_device_get_syspath(dev);
      node.parent = parentKey;
      node.instanceId = Wide(id);
      // The hardware id is the instance id without its last part. IdPart has removed backslashes
      // from the inserted texts, so the last one found is the separator before the serial.
      node.hardwareIds.push_back(Wide(id.substr(0, id.rfind('\\'))));
      node.diskInterface = Wide(InterfacePath(id, "disk"));
      node.opens = opens;
      node.hasNumber = true;
      node.number = sdn;
      node.media = media;
      (*diskIds)[node.key] = id;
      snapshot->nodes.push_back(std::move(node));
      // A disk without partitions that carries a file system is a volume too.
      if (Property(dev, "ID_FS_USAGE") != "filesystem") return;
    }
    StorageNode volume;
    // The suffix keeps the key apart from the disk node, which has the same syspath when a whole
    // disk is the volume. No parent is set; the device number links the volume to its disk.
    volume.key = std::string(udev_device_get_syspath(dev)) + "#volume";
    const std::string kname = IdPart(udev_device_get_sysname(dev));
    volume.instanceId = Wide("STORAGE\\VOLUME\\" + kname);
    volume.volumeInterface = Wide("\\\\?\\STORAGE#Volume#" + kname);
    volume.opens = opens;
    volume.hasNumber = true;
    volume.number = sdn;
    volume.media = media;
    const std::string uuid = IdPart(Property(dev, "ID_FS_UUID"));
    // Without a file system UUID the kernel's device name fills the braces, so the volume name is
    // not left blank.
    volume.volumeName = Wide("\\\\?\\Volume{" + (uuid.empty() ? kname : uuid) + "}\\");
    char numbers[32];
    // Must match the decimal form in mountinfo, and uses the device's own numbers, not those of
    // its disk. A device that is not mounted is not found and keeps an empty list.
    std::snprintf(numbers, sizeof numbers, "%u:%u", major(number), minor(number));
    auto found = mounts.find(numbers);
    if (found != mounts.end())
      for (const std::string& point : found->second) volume.mountPaths.push_back(Wide(point));
    snapshot->nodes.push_back(std::move(volume));
  }
};

}  // namespace

std::shared_ptr<StorageTree> MakeUdevStorageTree() { return std::make_shared<UdevTree>(); }

}  // namespace platform::storage
