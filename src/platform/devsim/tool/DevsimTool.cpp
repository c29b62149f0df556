// loader-devsim: prepares the simulated devices kept below
// $LOADER_HOME/devices. Exit codes: 0 done, 1 bad command line or name,
// 2 no such device or the files could not be written, 3 the device is held
// by a running process.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/desktop/DatabaseCommand.h"
#include "platform/devsim/desktop/DatabaseService.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/ramloader/DevicePresets.h"

namespace {

constexpr int kOk = 0, kUsage = 1, kFailed = 2, kHeld = 3;

const char* kUsageText =
    "usage: loader-devsim <command> ...\n"
    "  create <name> [--pin N] [--guid {...}] [--mode bootrom|ramloader|os|massstorage|detached]\n"
    "         [--connector usb|serial|bluetooth] [--port N] [--vendor-id N|none] [--hardware-id N]\n"
    "         [--network-type N] [--core-version N] [--modem] [--radio-generation 0|1|2] [--mtu N] [--mru N]\n"
    "         [--password-stdin] [--attempts N] [--old-challenge]\n"
    "         [--preset nor|nor-2chip|nor-radio|nand|nand-ump [--nand-kind 1|2]]\n"
    "         a preset makes a whole device in bootrom mode: flash, table and bootrom metrics\n"
    "  list\n"
    "  show <name>\n"
    "  reset <name> [--mode M]     mode (os by default), password attempts and faults restored\n"
    "  remove <name>\n"
    "  fault <name> add <channel> <kind> [arguments...] | clear | list\n"
    "  db <name> add <database> [--id N] [--version N] [--flags N] [--read-only] [--tag T=<value>]...\n"
    "  db <name> list | show <database> | import <file> [<database>]\n";

int Usage(const std::string& why) {
  std::cerr << "loader-devsim: " << why << "\n" << kUsageText;
  return kUsage;
}

bool Number(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string RandomGuid(uint32_t* pin) {
  unsigned char b[16] = {};
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, b, sizeof b);
    (void)n;
    ::close(fd);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  *pin = 0x20000000u | ((uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]) & 0x0FFFFFFF);
  return text;
}

// Holds the device's lock for the command's duration.
class HeldDevice {
 public:
  explicit HeldDevice(const std::string& name) : fd_(devsim::TryLockDevice(name)) {}
  ~HeldDevice() { devsim::UnlockDevice(fd_); }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool Exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(devsim::DeviceFolderPath(name), ec);
}

int Create(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("create needs a name");
  const std::string& name = args[0];
  if (!devsim::IsValidDeviceName(name)) return Usage("invalid device name \"" + name + "\"");
  devsim::DeviceIdentity id;
  uint32_t randomPin = 0;
  id.guid = RandomGuid(&randomPin);
  id.pin = randomPin;
  devsim::DeviceMode mode = devsim::DeviceMode::Os;
  bool password = false;
  bool modeGiven = false, hardwareGiven = false;
  std::string presetName;
  bool radioGiven = false;
  uint32_t nandKind = 1;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    uint32_t n = 0;
    if (option == "--modem") {
      id.modem = true;
    } else if (option == "--password-stdin") {
      password = true;
    } else if (option == "--old-challenge") {
      id.extendedChallenge = false;
    } else if (!value(&v)) {
      return Usage("option " + option + " needs a value");
    } else if (option == "--guid") {
      if (v.size() != 38 || v.front() != '{' || v.back() != '}') return Usage("bad GUID " + v);
      id.guid = v;
    } else if (option == "--mode") {
      auto m = devsim::ModeFromName(v);
      if (!m) return Usage("bad mode " + v);
      mode = *m;
      modeGiven = true;
    } else if (option == "--preset") {
      presetName = v;
    } else if (option == "--connector") {
      if (v == "serial") id.connector = 1;
      else if (v == "usb") id.connector = 2;
      else if (v == "bluetooth") id.connector = 3;
      else return Usage("bad connector " + v);
    } else if (option == "--vendor-id") {
      if (v == "none") id.vendorId.reset();
      else if (Number(v, &n)) id.vendorId = n;
      else return Usage("bad vendor id " + v);
    } else if (!Number(v, &n)) {
      return Usage("bad number for " + option + ": " + v);
    } else if (option == "--pin") {
      id.pin = n;
    } else if (option == "--port") {
      id.port = n;
    } else if (option == "--hardware-id") {
      id.hardwareId = n;
      hardwareGiven = true;
    } else if (option == "--radio-generation" && n <= 2) {
      id.radioGeneration = n;
      id.modem = true;
      radioGiven = true;
    } else if (option == "--nand-kind" && (n == 1 || n == 2)) {
      nandKind = n;
    } else if (option == "--network-type") {
      id.networkType = n;
    } else if (option == "--core-version" && n <= 0xFFFF) {
      id.coreAppVersion = static_cast<uint16_t>(n);
    } else if ((option == "--mtu" || option == "--mru") && n > 0 && n <= 0xFFFF) {
      (option == "--mtu" ? id.mtu : id.mru) = static_cast<uint16_t>(n);
    } else if (option == "--attempts" && n > 0) {
      id.passwordMaximum = id.passwordLeft = n;
    } else {
      return Usage("unknown option or value " + option);
    }
  }
  if (password) {
    std::string text;
    std::getline(std::cin, text);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    bool ok = devsim::PasswordDigestHex(text, &id.passwordSha1);
    std::fill(text.begin(), text.end(), '\0');
    if (!ok) return Usage("the password must be UTF-8 text that Windows-1252 can hold");
  }
  std::optional<devsim::DevicePreset> preset;
  std::vector<uint8_t> metrics;
  if (!presetName.empty()) {
    preset = devsim::FindDevicePreset(presetName, static_cast<int>(nandKind));
    if (!preset) return Usage("unknown preset " + presetName);
    if (!modeGiven) mode = devsim::DeviceMode::Bootrom;
    if (!hardwareGiven) id.hardwareId = 0x00000505u;
    // A generation given on the command line wins over the preset's.
    if (!radioGiven) devsim::ApplyPresetIdentity(*preset, &id);
    metrics = devsim::PresetBootromMetrics(*preset, id.hardwareId);
  }
  std::string error;
  if (!devsim::CreateDeviceFolder(name, id, mode, metrics, &error)) {
    std::cerr << "loader-devsim: " << error << "\n";
    return kFailed;
  }
  if (preset && !devsim::WritePresetFiles(name, *preset, &error)) {
    std::cerr << "loader-devsim: " << error << "\n";
    HeldDevice held(name);
    devsim::RemoveDeviceFolder(name);
    return kFailed;
  }
  std::cout << "created " << name << "\n";
  return kOk;
}

int List() {
  for (const std::string& name : devsim::ListDeviceNames()) {
    devsim::DeviceIdentity id;
    devsim::DeviceMode mode;
    std::string error;
    HeldDevice held(name);
    std::string state = held.Held() ? "" : " (held)";
    if (devsim::ReadDeviceFolder(name, &id, &mode, &error)) {
      char pin[16];
      std::snprintf(pin, sizeof pin, "0x%08X", id.pin);
      std::cout << name << " pin " << pin << " mode " << devsim::ModeName(mode) << state << "\n";
    } else {
      std::cout << name << " damaged: " << error << state << "\n";
    }
  }
  return kOk;
}

int Show(const std::string& name) {
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  std::string error;
  if (!Exists(name)) return std::cerr << "loader-devsim: no device " << name << "\n", kFailed;
  if (!devsim::ReadDeviceFolder(name, &id, &mode, &error)) {
    std::cerr << "loader-devsim: " << name << ": " << error << "\n";
    return kFailed;
  }
  bool hasPassword = !id.passwordSha1.empty();
  id.passwordSha1.clear();
  std::string text = devsim::FormatIdentity(id);
  text = text.substr(0, text.find("password_sha1"));
  std::cout << "name = " << name << "\nmode = " << devsim::ModeName(mode) << "\n" << text
            << "password = " << (hasPassword ? "set" : "none") << "\n";
  for (const devsim::Fault& f : devsim::ReadFaults(name, nullptr)) std::cout << "fault = " << devsim::FormatFault(f) << "\n";
  std::cout << "databases = " << devsim::CountSimDatabases(name) << "\n";
  return kOk;
}

int Reset(const std::vector<std::string>& args) {
  const std::string& name = args[0];
  devsim::DeviceMode mode = devsim::DeviceMode::Os;
  if (args.size() == 3 && args[1] == "--mode") {
    auto m = devsim::ModeFromName(args[2]);
    if (!m) return Usage("bad mode " + args[2]);
    mode = *m;
  } else if (args.size() != 1) {
    return Usage("reset takes a name and an optional --mode");
  }
  if (!Exists(name)) return std::cerr << "loader-devsim: no device " << name << "\n", kFailed;
  HeldDevice held(name);
  if (!held.Held()) return std::cerr << "loader-devsim: " << name << " is held by a running process\n", kHeld;
  devsim::DeviceIdentity id;
  devsim::DeviceMode old;
  std::string error;
  if (!devsim::ReadDeviceFolder(name, &id, &old, &error)) return std::cerr << "loader-devsim: " << error << "\n", kFailed;
  id.passwordLeft = id.passwordMaximum;
  if (!devsim::WriteIdentity(name, id) || !devsim::WriteMode(name, mode) || !devsim::WriteFaults(name, {}))
    return kFailed;
  devsim::AppendEvent(name, std::string("reset by loader-devsim to ") + devsim::ModeName(mode));
  return kOk;
}

int Remove(const std::string& name) {
  if (!Exists(name)) return std::cerr << "loader-devsim: no device " << name << "\n", kFailed;
  HeldDevice held(name);
  if (!held.Held()) return std::cerr << "loader-devsim: " << name << " is held by a running process\n", kHeld;
  return devsim::RemoveDeviceFolder(name) ? kOk : kFailed;
}

int FaultCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("fault needs a name and add, clear or list");
  const std::string& name = args[0];
  if (!Exists(name)) return std::cerr << "loader-devsim: no device " << name << "\n", kFailed;
  if (args[1] == "list") {
    for (const devsim::Fault& f : devsim::ReadFaults(name, nullptr)) std::cout << devsim::FormatFault(f) << "\n";
    return kOk;
  }
  HeldDevice held(name);
  if (!held.Held()) return std::cerr << "loader-devsim: " << name << " is held by a running process\n", kHeld;
  if (args[1] == "clear") return devsim::WriteFaults(name, {}) ? kOk : kFailed;
  if (args[1] != "add" || args.size() < 4) return Usage("fault add needs a channel and a kind");
  std::string line;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string word = args[i];
    if (i == 2)
      for (char& c : word)
        if (c == ' ') c = '+';
    line += (i > 2 ? " " : "") + word;
  }
  devsim::Fault fault;
  if (!devsim::ParseFault(line, &fault)) return Usage("unknown fault kind or bad arguments: " + line);
  std::vector<devsim::Fault> faults = devsim::ReadFaults(name, nullptr);
  faults.push_back(fault);
  return devsim::WriteFaults(name, faults) ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Faults of the device's own protocols may be set too.
  devsim::RegisterRamLoaderFaultKinds();
  devsim::RegisterFaultKind(devsim::kFaultBootromAnswer);
  devsim::RegisterRadioFaultKinds();
  devsim::RegisterRadioPresetStep();
  devsim::RegisterDesktopProtocols();
  if (args.empty()) return Usage("no command");
  std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "list") return args.empty() ? List() : Usage("list takes no arguments");
    if (command == "create") return Create(args);
    if (args.empty()) return Usage(command + " needs a device name");
    if (!devsim::IsValidDeviceName(args[0])) return Usage("invalid device name \"" + args[0] + "\"");
    if (command == "show") return args.size() == 1 ? Show(args[0]) : Usage("show takes one name");
    if (command == "reset") return Reset(args);
    if (command == "remove") return args.size() == 1 ? Remove(args[0]) : Usage("remove takes one name");
    if (command == "fault") return FaultCommand(args);
    if (command == "db") return devsim::RunDatabaseCommand(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "loader-devsim: " << e.what() << "\n";
    return kFailed;
  }
  return Usage("unknown command " + command);
}
