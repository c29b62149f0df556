// The DFTP service's configuration and records, its registration, and the
// test hooks that reach the device's open channel.

#include "platform/devsim/dftp/DftpService.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <sstream>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpServiceState.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace devsim {

namespace {

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::mutex g_lock;
std::map<std::string, DftpTestState>& States() {
  static auto* states = new std::map<std::string, DftpTestState>;
  return *states;
}

}  // namespace

DftpConfig DefaultDftpConfig() {
  DftpConfig config;
  config.roots.push_back({"store", 512ULL * 1024 * 1024, 0, 0});
  config.roots.push_back({"SDCard", 2048ULL * 1024 * 1024, 0, 1});
  return config;
}

DftpConfig ReadDftpConfig(const std::string& deviceName) {
  std::string text;
  if (!ReadWholeFile(DeviceFolderPath(deviceName) / "dftp", &text)) return DefaultDftpConfig();
  DftpConfig config;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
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
    } else if (key == "root") {
      std::istringstream fields(value);
      DftpRoot root;
      if ((fields >> root.name >> root.totalSize >> root.maxFileSize >> root.supportms) && IsValidDeviceName(root.name))
        config.roots.push_back(root);
    }
  }
  return config;
}

bool WriteDftpConfig(const std::string& deviceName, const DftpConfig& config) {
  std::string text = "version = " + config.version + "\nencrypted = " + std::to_string(config.encrypted) + "\n";
  if (!config.encryptMedia.empty()) text += "encryptmedia = " + config.encryptMedia + "\n";
  for (const DftpRoot& root : config.roots) {
    if (!IsValidDeviceName(root.name)) return false;
    text += "root = " + root.name + " " + std::to_string(root.totalSize) + " " + std::to_string(root.maxFileSize) + " " +
            std::to_string(root.supportms) + "\n";
  }
  return WritePrivateFile(DeviceFolderPath(deviceName) / "dftp", text);
}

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
  DftpTestState copy;
  copy.piece = state.piece;
  copy.personality = state.personality;
  if (takeReplacement && !state.replacements.empty()) {
    copy.replacements.push_back(std::move(state.replacements.front()));
    state.replacements.pop_front();
  }
  return copy;
}

void SetDftpChannelPersonality(const std::string& deviceName, DftpPersonalityHandle* personality) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[deviceName].personality = personality;
}

void RecordDftpHostAnswer(const std::string& deviceName, const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  States()[deviceName].hostAnswers.push_back(line);
}

bool RaiseDftpNotification(SimulatedDevice& device, const std::string& encodedPath, const std::string& version) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!States()[device.Name()].personality) return false;
  }
  const std::string name = device.Name();
  device.Thread().Post([name, encodedPath, version] {
    DftpPersonalityHandle* personality = nullptr;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      personality = States()[name].personality;
    }
    // Looked up on the device thread, where the channel also closes.
    if (personality) personality->SendNotification(encodedPath, version);
  });
  return true;
}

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

void ResetDftpTestState(const SimulatedDevice& device) {
  std::lock_guard<std::mutex> hold(g_lock);
  DftpTestState& state = States()[device.Name()];
  state.hostAnswers.clear();
  state.replacements.clear();
  state.piece = 0;
}

}  // namespace devsim
