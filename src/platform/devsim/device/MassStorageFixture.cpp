/*
 * Builds a storage snapshot that makes a simulated device look like USB mass storage and writes it
 * to the device's own fixture file. The nodes form chains: one USB node at the top, then for each
 * root an interface below it, a disk below the interface and a volume. The volume is tied to its
 * disk by the shared device number rather than by a parent key. The file is rebuilt whole on each
 * call, so callers pass the full list of roots.
 */
#include "platform/devsim/device/MassStorageFixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/codepage/CodePageCodecs.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/storage/StorageTree.h"

namespace devsim {

namespace {

// Malformed UTF-8 is not reported: the invalid flag is dropped and whatever was decoded is used.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  bool invalid = false;
  platform::codepage::DecodeUtf8(utf8, out, &invalid);
  return out;
}

// Changes ASCII letters only, so the bytes of UTF-8 names pass through untouched.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

}  // namespace

bool WriteMassStorageFixture(const SimulatedDevice& device, const std::vector<std::string>& roots, bool keepUsbNode,
                             const std::vector<std::string>& unmounted) {
  namespace st = platform::storage;
  std::error_code ec;
  const std::filesystem::path folder = st::FixtureFolder();
  const std::filesystem::path file = folder / ("devsim-" + device.Name() + ".nodes");
  // With no roots and keepUsbNode set, the code goes on and writes a file holding just the USB
  // node.
  if (roots.empty() && !keepUsbNode) {
    std::filesystem::remove(file, ec);
    return true;
  }
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  const DeviceIdentity id = device.Identity();
  char vid[8];
  // The USB vendor is the maker's; the identity's vendor id is the
  // carrier's and has nothing to do with it.
  std::snprintf(vid, sizeof vid, "%04X", static_cast<unsigned>(st::MakerUsbVendorId()));
  const std::string base = std::string("USB\\VID_") + vid + "&PID_8007";
  std::string guid = id.guid;
  st::StorageSnapshot snapshot;
  st::StorageNode usb;
  usb.key = "usb";
  usb.instanceId = Wide(base + "\\" + guid);
  usb.hardwareIds = {Wide(base + "&REV_0200"), Wide(base)};
  snapshot.nodes.push_back(usb);
  const std::filesystem::path files = DftpFilesFolder(device.Name());
  for (size_t i = 0; i < roots.size(); ++i) {
    const std::string n = std::to_string(i);
    char mi[32];
    std::snprintf(mi, sizeof mi, "&MI_%02X", static_cast<unsigned>(i & 0xFF));
    st::StorageNode iface;
    iface.key = "mi" + n;
    iface.parent = "usb";
    iface.instanceId = Wide(base + mi + "\\" + guid);
    iface.hardwareIds = {Wide(base + mi)};
    snapshot.nodes.push_back(iface);

    const bool onBoard = Upper(roots[i]) == "STORE";
    const std::string disk = "DISK&VEN_DRIFTWHL&PROD_" + Upper(roots[i]) + "&REV_" + (onBoard ? "1002" : "0002");
    st::StorageNode d;
    d.key = "disk" + n;
    d.parent = iface.key;
    d.instanceId = Wide("USBSTOR\\" + disk + "\\" + guid + "&" + n);
    d.diskInterface = Wide("\\\\?\\USBSTOR#" + disk + "#" + guid + "&" + n + "#disk");
    d.hasNumber = true;
    // The middle part is the low 20 bits of the pin and the low byte is the root's index: pin
    // 0x12345678 and root 1 give 0x44567801. Disks of devices with different low pin bits thus get
    // different numbers.
    d.number = {st::kFileDeviceDisk, 0x40000000u | ((id.pin & 0xFFFFFu) << 8) | static_cast<uint32_t>(i), 0};
    d.media = true;
    snapshot.nodes.push_back(d);

    st::StorageNode v;
    v.key = "volume" + n;
    v.volumeInterface = Wide("\\\\?\\STORAGE#Volume#devsim-" + device.Name() + "-" + n);
    v.hasNumber = true;
    v.number = d.number;
    v.number.partition = 1;
    // The names are compared exactly here, unlike the case-blind test for "STORE" above.
    v.media = std::find(unmounted.begin(), unmounted.end(), roots[i]) == unmounted.end();
    v.volumeName = Wide("\\\\?\\Volume{devsim-" + device.Name() + "-" + n + "}\\");
    v.mountPaths.push_back(Wide((files / roots[i]).string()));
    snapshot.nodes.push_back(v);
  }
  return st::WriteFixtureFile(file, snapshot);
}

}  // namespace devsim
