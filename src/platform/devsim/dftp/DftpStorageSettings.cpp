// What "loader-devsim storage" shows of a device's storage and the keys it
// sets in the device's "dftp" file.

#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"

namespace fs = std::filesystem;

namespace devsim {

namespace {

// Adds up the regular files at any depth below the folder, leaving symbolic links out. A folder
// that cannot be opened gives 0, since the loop then ends before its first step.
uint64_t UsedBytes(const fs::path& folder) {
  uint64_t used = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) used += it->file_size(ec);
  }
  return used;
}

// Takes exactly "yes" or "no". Other text returns false and leaves *out alone, so a rejected value
// never reaches the config field behind it.
bool YesNo(const std::string& value, bool* out) {
  if (value != "yes" && value != "no") return false;
  *out = value == "yes";
  return true;
}

// Takes decimal digits only, without sign or spaces. The limit of 19 digits keeps std::stoull from
// throwing: 9999999999999999999 still fits 64 bits, a number of 20 digits may not.
bool Count(const std::string& value, uint64_t* out) {
  if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(value);
  return true;
}

}  // namespace

std::string DescribeDftpStorage(const std::string& deviceName) {
  DftpConfig config = ReadDftpConfig(deviceName);
  const fs::path files = DftpFilesFolder(deviceName);
  std::string state;
  ReadWholeFile(DeviceFolderPath(deviceName) / "dftp-state", &state);
  std::ostringstream out;
  for (const DftpRoot& root : config.roots) {
    // For a root named "store" the state text has to contain "usbms store on"; without it, as with
    // an empty state, the root shows as off.
    bool usb = state.find("usbms " + root.name + " on") != std::string::npos;
    out << "root /" << root.name << ": total " << root.totalSize << ", used " << UsedBytes(files / root.name)
        << ", largest file " << root.maxFileSize << ", supportms " << root.supportms << ", USB "
        << (usb ? "mass storage" : "off") << "\n";
  }
  out << "version " << config.version << "\n";
  out << "encrypted " << config.encrypted << "\n";
  out << "rem " << (config.rem ? "yes" : "no") << "\n";
  out << "prune " << (config.prune ? "yes" : "no") << "\n";
  out << "usb-hardware " << (config.usbHardware ? "yes" : "no") << "\n";
  out << "mount-after "
      << (config.mountAfter == kMountNever ? std::string("never") : std::to_string(config.mountAfter)) << "\n";
  out << "force-usbms " << config.forceUsbms << "\n";
  out << "reattach-after "
      << (config.reattachAfter == kReattachNone ? std::string("none")
          : config.reattachAfter == kMountNever ? std::string("never")
                                                : std::to_string(config.reattachAfter))
      << "\n";
  // The fields come in the order in which the "refuse" key takes them, so a printed refusal can be
  // entered again.
  for (const DftpRefusal& r : config.refusals) {
    out << "refuse " << r.command << " " << r.path << " " << r.status << " " << r.detail << " " << r.times << "\n";
  }
  return out.str();
}

// Reads the whole config, changes one field and writes it all back. A bad value returns before the
// write and leaves the file as it was. The keys "root" and "encryptmedia" cannot be set here and
// count as unknown.
int SetDftpStorageKey(const std::string& deviceName, const std::string& key, const std::string& value) {
  DftpConfig config = ReadDftpConfig(deviceName);
  uint64_t number = 0;
  if (key == "version") {
    if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos) return 1;
    config.version = value;
  } else if (key == "encrypted") {
    if (value != "0" && value != "1") return 1;
    config.encrypted = value == "1" ? 1 : 0;
  } else if (key == "rem") {
    if (!YesNo(value, &config.rem)) return 1;
  } else if (key == "prune") {
    if (!YesNo(value, &config.prune)) return 1;
  } else if (key == "usb-hardware") {
    if (!YesNo(value, &config.usbHardware)) return 1;
  } else if (key == "mount-after") {
    // The bound of 1000000 keeps the cast within int, and as counts are never negative they cannot
    // be mistaken for kMountNever, which is -1.
    if (value == "never") {
      config.mountAfter = kMountNever;
    } else if (Count(value, &number) && number < 1000000) {
      config.mountAfter = static_cast<int>(number);
    } else {
      return 1;
    }
  } else if (key == "reattach-after") {
    // The two words differ: "never" lets the device detach for good after a forced switch, "none"
    // leaves it attached.
    if (value == "never" || value == "none") {
      config.reattachAfter = value == "never" ? kMountNever : kReattachNone;
    } else if (Count(value, &number) && number < 1000000) {
      config.reattachAfter = static_cast<int>(number);
    } else {
      return 1;
    }
  } else if (key == "force-usbms") {
    if (value != "answer" && value != "drop" && value != "refuse") return 1;
    config.forceUsbms = value;
  } else if (key == "refuse") {
    std::istringstream fields(value);
    DftpRefusal refusal;
    std::string rest;
    if (!(fields >> refusal.command >> refusal.path >> refusal.status >> refusal.detail)) return 1;
    // The count may be left out: "GET /store/b 403 3" refuses once, while an explicit 0 refuses
    // always.
    if (!(fields >> refusal.times)) refusal.times = 1;
    if (fields >> rest || refusal.path.empty() || refusal.path[0] != '/') return 1;
    // Refusals add up; this key has no way to replace or remove an earlier one.
    config.refusals.push_back(refusal);
  } else {
    return 1;
  }
  return WriteDftpConfig(deviceName, config) ? 0 : 2;
}

}  // namespace devsim
