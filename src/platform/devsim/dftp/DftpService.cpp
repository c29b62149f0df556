// The DFTP service's configuration and records, its registration, and the
// test hooks that reach the device's open channel.

#include "platform/devsim/dftp/DftpService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/device/MassStorageFixture.h"
#include "platform/devsim/dftp/DftpServiceState.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace devsim {

namespace {

// Spaces, tabs and carriage returns go from both ends, so files with CRLF line endings parse the
// same way. Inner blanks stay: " a b\t" has its first kept character at 1 and its last at 3,
// giving length 3 and "a b". Text of blanks alone gives an empty string.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A count of storage clock steps; a hand-edited file cannot make it negative.
int Steps(const std::string& value) {
  // strtoul wraps "-5" to a huge unsigned value, which the cap turns into 999999; text with no
  // leading digits gives 0. Capping before the cast keeps the result within int.
  return static_cast<int>(std::min<unsigned long>(std::strtoul(value.c_str(), nullptr, 10), 999999));
}

// Guards every entry in States(). It is not recursive, so code holding it must not call another
// function here that locks it.
std::mutex g_lock;
std::map<std::string, DftpTestState>& States() {
  // Allocated once and never freed, so no destructor runs at exit while a device thread might
  // still use the map. Looking up a name with operator[] creates its entry on first use.
  static auto* states = new std::map<std::string, DftpTestState>;
  return *states;
}

}  // namespace

DftpConfig DefaultDftpConfig() {
  DftpConfig config;
  // The ULL suffix makes the products 64-bit; 2048 * 1024 * 1024 is 2147483648, one more than a
  // 32-bit int can hold.
  config.roots.push_back({"store", 512ULL * 1024 * 1024, 0, 0});
  config.roots.push_back({"SDCard", 2048ULL * 1024 * 1024, 0, 1});
  return config;
}

// The default roots apply only when the file cannot be read. A readable file starts from a bare
// DftpConfig, so one without root lines yields no roots. Repeated scalar keys overwrite earlier
// ones, while root and refuse lines accumulate in file order.
DftpConfig ReadDftpConfig(const std::string& deviceName) {
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(deviceName) / "dftp", &text)) return DefaultDftpConfig();
  DftpConfig config;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first '=' lets a value contain more of them. Lines without one, and unknown
    // keys, are ignored.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "version") {
      config.version = value;
    } else if (key == "encrypted") {
      config.encrypted = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "encryptmedia") {
      config.encryptMedia = value;
    } else if (key == "rem") {
      config.rem = value == "yes";
    } else if (key == "prune") {
      config.prune = value == "yes";
    } else if (key == "usb-hardware") {
      config.usbHardware = value == "yes";
    } else if (key == "mount-after") {
      config.mountAfter = value == "never" ? kMountNever : Steps(value);
    } else if (key == "force-usbms") {
      // Any other word leaves the field as it was.
      if (value == "answer" || value == "drop" || value == "refuse") config.forceUsbms = value;
    } else if (key == "reattach-after") {
      config.reattachAfter = value == "never" ? kMountNever : Steps(value);
    } else if (key == "refuse") {
      std::istringstream fields(value);
      DftpRefusal refusal;
      // The first four fields are required, and a line lacking one is dropped. The fifth, a use
      // count, falls back to 1; an explicit 0 means unlimited in TakeDftpRefusal.
      if (fields >> refusal.command >> refusal.path >> refusal.status >> refusal.detail) {
        if (!(fields >> refusal.times)) refusal.times = 1;
        config.refusals.push_back(refusal);
      }
    } else if (key == "root") {
      std::istringstream fields(value);
      DftpRoot root;
      // A root's name becomes a folder name in DftpFilesFolder, so an invalid one is discarded
      // here.
      if ((fields >> root.name >> root.totalSize >> root.maxFileSize >> root.supportms) && IsValidDeviceName(root.name))
        config.roots.push_back(root);
    }
  }
  return config;
}

// Returns false before touching the file if a root or refusal could not be read back as written.
// Optional settings are written only when they differ from the values tested here, and an omitted
// key leaves the field at the struct's default on the next read.
bool WriteDftpConfig(const std::string& deviceName, const DftpConfig& config) {
  std::string text = "version = " + config.version + "\nencrypted = " + std::to_string(config.encrypted) + "\n";
  if (!config.encryptMedia.empty()) text += "encryptmedia = " + config.encryptMedia + "\n";
  for (const DftpRoot& root : config.roots) {
    if (!IsValidDeviceName(root.name)) return false;
    text += "root = " + root.name + " " + std::to_string(root.totalSize) + " " + std::to_string(root.maxFileSize) + " " +
            std::to_string(root.supportms) + "\n";
  }
  if (config.rem) text += "rem = yes\n";
  if (config.prune) text += "prune = yes\n";
  if (config.usbHardware) text += "usb-hardware = yes\n";
  if (config.mountAfter != 0) {
    text += "mount-after = " + (config.mountAfter == kMountNever ? std::string("never") : std::to_string(config.mountAfter)) + "\n";
  }
  if (config.forceUsbms != "answer") text += "force-usbms = " + config.forceUsbms + "\n";
  if (config.reattachAfter != kReattachNone) {
    text += "reattach-after = " +
            (config.reattachAfter == kMountNever ? std::string("never") : std::to_string(config.reattachAfter)) + "\n";
  }
  for (const DftpRefusal& refusal : config.refusals) {
    // The reader splits refusals on whitespace, so a blank inside the command or path would shift
    // the later fields.
    if (refusal.command.find_first_of(" \t\r\n") != std::string::npos || refusal.path.find_first_of(" \t\r\n") != std::string::npos)
      return false;
    text += "refuse = " + refusal.command + " " + refusal.path + " " + std::to_string(refusal.status) + " " +
            std::to_string(refusal.detail) + " " + std::to_string(refusal.times) + "\n";
  }
  return WritePrivateFile(DeviceFolderPath(deviceName) / "dftp", text);
}

// The parent is created before the root folders because mkdir makes one level at a time. Folders
// that already exist are left alone, so repeated calls do no harm.
fs::path DftpFilesFolder(const std::string& deviceName) {
  const fs::path files = DeviceFolderPath(deviceName) / "files";
  ::mkdir(files.c_str(), 0700);
  for (const DftpRoot& root : ReadDftpConfig(deviceName).roots) ::mkdir((files / root.name).c_str(), 0700);
  return files;
}

void RegisterDftpPersonality() { RegisterPersonality(kDftpChannelName, MakeDftpPersonality); }

// ---- test state ----------------------------------------------------------------

DftpTestState TakeDftpTestState(const std::string& deviceName, bool takeReplacement) {
  std::lock_guard<std::mutex> hold(g_lock);
  DftpTestState& state = States()[deviceName];
  // Only the piece size, the personality pointer and at most one replacement are handed out.
  // Replacements leave the queue oldest first, so each is used once; host answers and refusals
  // stay in the shared state.
  DftpTestState copy;
  copy.piece = state.piece;
  copy.personality = state.personality;
  if (takeReplacement && !state.replacements.empty()) {
    copy.replacements.push_back(std::move(state.replacements.front()));
    state.replacements.pop_front();
  }
  return copy;
}

// The pointer is stored without taking ownership. Passing null makes RaiseDftpNotification report
// that no channel is open.
void SetDftpChannelPersonality(const std::string& deviceName, DftpPersonalityHandle* personality) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[deviceName].personality = personality;
}

void RecordDftpHostAnswer(const std::string& deviceName, const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[deviceName].hostAnswers.push_back(line);
}

// True means the notification was queued, not sent: the channel may close before the posted task
// runs, and the task then does nothing.
bool RaiseDftpNotification(SimulatedDevice& device, const std::string& encodedPath, const std::string& version) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!States()[device.Name()].personality) return false;
  }
  // The task captures copies of the strings, so it does not depend on the caller's arguments still
  // existing.
  const std::string name = device.Name();
  device.Thread().Post([name, encodedPath, version] {
    DftpPersonalityHandle* personality = nullptr;
    {
      // The lock covers only the lookup and is released before SendNotification, so that call may
      // use these functions without deadlocking.
      std::lock_guard<std::mutex> hold(g_lock);
      personality = States()[name].personality;
    }
    // Looked up on the device thread, where the channel also closes.
    if (personality) personality->SendNotification(encodedPath, version);
  });
  return true;
}

// Returns a copy, so the caller can inspect it while the device thread keeps recording.
std::vector<std::string> DftpHostAnswers(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  return States()[device.Name()].hostAnswers;
}

void ReplaceNextDftpAnswer(const SimulatedDevice& device, std::string raw) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[device.Name()].replacements.push_back(std::move(raw));
}

void SetDftpAnswerPieces(const SimulatedDevice& device, size_t piece) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[device.Name()].piece = piece;
}

// The personality pointer is kept, since it belongs to the channel and not to a test's settings.
// Clearing the use counts also renews refusals that come from the configuration file.
void ResetDftpTestState(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  DftpTestState& state = States()[device.Name()];
  state.hostAnswers.clear();
  state.replacements.clear();
  state.piece = 0;
  state.refusals.clear();
  state.refusalUses.clear();
}

void AddDftpRefusal(const SimulatedDevice& device, const DftpRefusal& refusal) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[device.Name()].refusals.push_back(refusal);
}

// Finds the first refusal with uses left and spends one. Commands must match exactly, paths
// ignoring case. Refusals added by a test are tried before those from the file.
std::optional<DftpRefusal> TakeDftpRefusal(const std::string& deviceName, const std::vector<DftpRefusal>& fromFile,
                                           const std::string& command, const std::string& path) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::lock_guard<std::mutex> hold(g_lock);
  DftpTestState& state = States()[deviceName];
  auto match = [&](const std::vector<DftpRefusal>& list, const char* origin) -> std::optional<DftpRefusal> {
    for (size_t i = 0; i < list.size(); ++i) {
      const DftpRefusal& r = list[i];
      if (r.command != command || lower(r.path) != lower(path)) continue;
      // Uses are counted by origin and list position, such as "test0" or "file2", so reordering a
      // list moves its counts to other entries.
      uint32_t& used = state.refusalUses[std::string(origin) + std::to_string(i)];
      // With times at 2, the first two matches raise the count to 1 and 2; the third skips this
      // entry and may fall through to a later one. Zero never runs out.
      if (r.times != 0 && used >= r.times) continue;
      ++used;
      return r;
    }
    return std::nullopt;
  };
  if (auto r = match(state.refusals, "test")) return r;
  return match(fromFile, "file");
}

void RefreshDftpDrives(const SimulatedDevice& device) {
  const DftpConfig config = ReadDftpConfig(device.Name());
  std::string text;
  // With no saved state the fixture is left untouched, unless the USB hardware must be shown
  // anyway; parsing then continues on empty text with no drives on.
  if (!ReadWholeFile(DeviceFolderPath(device.Name()) / "dftp-state", &text) && !config.usbHardware) return;
  std::map<std::string, bool> usbms;
  std::map<std::string, bool> forced;
  std::map<std::string, uint64_t> mountDue;
  std::istringstream lines(text);
  std::string kind, key, value;
  while (lines >> kind >> key >> value) {
    if (kind == "usbms") usbms[key] = value == "on";
    if (kind == "forced") forced[key] = value == "yes";
    // The largest value stands for never, as it stays above any clock reading short of itself.
    if (kind == "mountdue") mountDue[key] = value == "never" ? UINT64_MAX : std::strtoull(value.c_str(), nullptr, 10);
  }
  const uint64_t now = StorageClock();
  std::vector<std::string> shown;
  std::vector<std::string> unmounted;
  bool keepUsbNode = config.usbHardware;
  for (const DftpRoot& root : config.roots) {
    if (!usbms[root.name]) continue;
    auto due = mountDue.find(root.name);
    // A due step of 12 is waiting at clock 11 and ready at 12.
    const bool waiting = due != mountDue.end() && due->second > now;
    if (waiting && forced[root.name]) {
      // Switched by force, the device comes back as bare mass-storage
      // hardware until its medium is ready.
      keepUsbNode = true;
      continue;
    }
    // A waiting drive that was not forced goes in both lists: it is shown, but without a mounted
    // medium.
    shown.push_back(root.name);
    if (waiting) unmounted.push_back(root.name);
  }
  WriteMassStorageFixture(device, shown, keepUsbNode, unmounted);
}

void ShowDftpDrivesOnAttach(const SimulatedDevice& device) { RefreshDftpDrives(device); }

// An empty drive list withdraws the drives without changing the saved state, so the next attach
// can rebuild them from it.
void HideDftpDrivesOnDetach(const SimulatedDevice& device) { WriteMassStorageFixture(device, {}); }

}  // namespace devsim
