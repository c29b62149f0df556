// loader-devsim: prepares the simulated devices kept below
// $LOADER_HOME/devices. Exit codes: 0 done, 1 bad command line or name,
// 2 no such device or the files could not be written, 3 the device is held
// by a running process.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/ramloader/DevicePresets.h"
#include "platform/devsim/simulator/SimulatedDevice.h"
#include "platform/devsim/java/JavaVmDevice.h"
#include "platform/devmgr/DeviceManagerInstallation.h"
#include "JavaToolCommands.h"
#include "SerialBootToolCommands.h"

namespace {

constexpr int kOk = 0, kUsage = 1, kFailed = 2, kHeld = 3;

// Written by hand, not derived from the tables: a new command also needs an entry in kCommands in
// main, and a new create option with a value one in kValueOptions.
const char* kUsageText =
    "usage: loader-devsim help | <command> ...\n"
    "  create <name> [--pin N] [--guid {...}] [--mode bootrom|ramloader|os|massstorage|detached]\n"
    "         [--connector usb|serial|bluetooth] [--port N] [--vendor-id N|none] [--hardware-id N]\n"
    "         [--network-type N] [--core-version N] [--modem] [--radio-generation 0|1|2] [--mtu N] [--mru N]\n"
    "         [--password-stdin] [--attempts N] [--old-challenge] [--data]\n"
    "         [--os-version N] [--vm-version N] [--radio-id N] [--waf-mask N] [--java-info-length 16-32]\n"
    "         [--preset nor|nor-2chip|nor-radio|nand|nand-ump [--nand-kind 1|2]]\n"
    "         a preset makes a whole device in bootrom mode: flash, table and bootrom metrics\n"
    "         [--preset serial-boot [--flash-type T] [--boot-version V]]\n"
    "         an older serial device's boot code: information block, allocation table, marker\n"
    "         --data fills the device with databases, agent records and storage files (every\n"
    "         --preset device gets them too)\n"
    "  list\n"
    "  show <name>\n"
    "  reset <name> [--mode M]     mode (os by default), password attempts and faults restored\n"
    "  remove <name>\n"
    "  fault <name> add <channel> <kind> [arguments...] | clear | list\n"
    "  db <name> add <database> [--id N] [--version N] [--flags N] [--read-only] [--tag T=<value>]...\n"
    "  db <name> list | show <database> | import <file> [<database>]\n"
    "  storage <name> [set <key> <value...>]   keys: version, encrypted, rem, prune, usb-hardware,\n"
    "         mount-after, force-usbms, reattach-after, refuse\n"
    "  java-add <name> <file>|--built-in\n"
    "                              stores a .cod, an archive of cods or the built-in modules\n"
    "  serve <name> --serial       serves the Java VM (or a serial-boot device's boot code) on a\n"
    "                              new pseudo-terminal linked as $LOADER_HOME/serial/COM<port>\n"
    "                              until stopped\n"
    "  serial-boot <name> [set <key> <value> | set device-block <48 hex digits>]\n"
    "                              a serial-boot device's settings, table entry, marker and\n"
    "                              module chain; or plants the device block at 0x03B30000\n";

// Callers return this value as the exit code. The whole help text follows the reason, so this
// serves wrong command lines; trouble with files or locks mostly goes through Fail, which prints
// one line.
int Usage(const std::string& why) {
  std::cerr << "loader-devsim: " << why << "\n" << kUsageText;
  return kUsage;
}

// ---- checks of values given on the command line ----------------------------

// A device name, or why it is refused.
bool CheckName(const std::string& name, std::string* error) {
  // Names become folders below the devices directory, so main and Create both ask this before they
  // use a name for anything else.
  if (devsim::IsValidDeviceName(name)) return true;
  *error = "invalid device name \"" + name + "\": up to 64 letters, digits, \"-\" and \"_\", not beginning with \"-\"";
  return false;
}

// A decimal or 0x number within [low, high]; the message gives the range.
bool ParseInRange(const std::string& what, const std::string& text, int64_t low, int64_t high, int64_t* value,
                  std::string* error) {
  // The sign is taken off and the magnitude parsed unsigned, so that the lowest int64_t fits too:
  // its magnitude is 2^63, one more than the largest positive value.
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // strtoull would skip blanks and accept a sign of its own, so the first character has to be a
  // digit. That turns down " 5", "+5" and "--5" as well as empty text.
  bool ok = !digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0]));
  if (ok) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, 0);
    // The whole text must be used up, so "12x" fails at the x, and errno must show no overflow. It
    // was cleared beforehand because strtoull leaves an old value alone on success.
    ok = *end == '\0' && errno == 0 && magnitude <= (negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
    if (ok) {
      // The negation is done in unsigned arithmetic, where it wraps: for "-5", 0 - 5 gives 2^64 -
      // 5, and the cast turns that into -5.
      const int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
      ok = v >= low && v <= high;
      if (ok) *value = v;
    }
  }
  if (!ok) *error = "bad value \"" + text + "\" for " + what + ": allowed " + std::to_string(low) + "-" + std::to_string(high);
  return ok;
}

bool Number(const std::string& what, const std::string& text, int64_t low, int64_t high, uint32_t* value,
            std::string* error) {
  int64_t v = 0;
  // Callers here pass bounds within 0 and 0xFFFFFFFF, so the narrowing that follows loses nothing.
  // On failure *value keeps what it had.
  if (!ParseInRange(what, text, low, high, &v, error)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Every value written into a device file stays on its own line.
bool CheckOneLine(const std::string& what, const std::string& value, std::string* error) {
  if (value.find_first_of("\r\n") == std::string::npos) return true;
  *error = what + " may not hold a line break";
  return false;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hex digits.
bool IsGuidText(const std::string& text) {
  // An underscore stands for one hex digit of either case; the other characters must match
  // exactly. sizeof counts the closing NUL, so the length wanted is 39 - 1 = 38.
  static const char kForm[] = "{________-____-____-____-____________}";
  if (text.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kForm[i] == '_' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != kForm[i]) return false;
  }
  return true;
}

// One line of standard input; on a terminal asked for without echo.
std::string ReadPassword() {
  // Piped input skips the prompt, so a script can feed the password.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << "password: " << std::flush;
  }
  std::string text;
  std::getline(std::cin, text);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  // getline drops only the "\n", so a line with a CRLF ending would keep its "\r" and give a
  // different digest.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Formats 16 bytes as the GUID and makes the PIN from the last four of them, so the two belong
// together. Bytes DE AD BE EF leave 0x0EADBEEF under the mask and give 0x2EADBEEF; the PIN
// therefore lies between 0x20000000 and 0x2FFFFFFF.
std::string RandomGuid(uint32_t* pin) {
  unsigned char b[16] = {};
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::read(fd, b, sizeof b);
    (void)n;
    ::close(fd);
  }
  // These two bytes carry the version and variant marks of a version 4 GUID: 0xAB becomes 0x4B in
  // b[6], and 0x12 becomes 0x92 in b[8]. The remaining bits stay as read.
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
  // A lock that cannot be had raises no error here, so Reset, Remove, FaultCommand and
  // StorageCommand test Held() before they write. The object must be a named local: a temporary
  // would drop the lock at the end of its own statement.
  explicit HeldDevice(const std::string& name) : fd_(devsim::TryLockDevice(name)) {}
  ~HeldDevice() { devsim::UnlockDevice(fd_); }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

int Fail(const std::string& name, const std::string& why, int code = kFailed) {
  std::cerr << "loader-devsim: " << name << ": " << why << "\n";
  return code;
}

// The device's folder exists and is no link.
bool Exists(const std::string& name, std::string* error) { return devsim::IsPlainDeviceFolder(name, error); }

// Gathers the options into id, mode and preset settings and touches no device file until they are
// accepted. Then it makes the folder and adds preset files and data in that order. When a later
// step fails it calls RemoveDeviceFolder, so that no half-made device is left under the name.
int Create(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("create needs a name");
  const std::string& name = args[0];
  std::string error;
  if (!CheckName(name, &error)) return Usage(error);
  devsim::DeviceIdentity id;
  uint32_t randomPin = 0;
  // Random values come first as defaults. --guid and --pin each replace their own, so giving one
  // leaves the other random.
  id.guid = RandomGuid(&randomPin);
  id.pin = randomPin;
  devsim::DeviceMode mode = devsim::DeviceMode::Os;
  bool password = false;
  bool modeGiven = false, hardwareGiven = false;
  std::string presetName;
  devsim::SerialBootSettings serialBoot;
  bool serialBootGiven = false;
  bool radioGiven = false;
  uint32_t nandKind = 1;
  bool withData = false;
  // Options listed here take the next argument as their value; the four plain flags are handled
  // before the lookup. An option handled further down but left out of this list would be reported
  // as unknown.
  static const std::vector<std::string> kValueOptions = {
      "--pin",         "--guid",      "--mode",         "--preset",           "--connector",
      "--port",        "--vendor-id", "--hardware-id",  "--radio-generation", "--nand-kind",
      "--network-type", "--core-version", "--mtu",      "--mru",              "--attempts",
      "--os-version", "--vm-version",   "--radio-id",   "--waf-mask",         "--java-info-length",
      "--flash-type", "--boot-version"};
  constexpr int64_t kU32 = 0xFFFFFFFF;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--modem") {
      id.modem = true;
      continue;
    }
    if (option == "--password-stdin") {
      password = true;
      continue;
    }
    if (option == "--old-challenge") {
      id.extendedChallenge = false;
      continue;
    }
    if (option == "--data") {
      withData = true;
      continue;
    }
    if (std::find(kValueOptions.begin(), kValueOptions.end(), option) == kValueOptions.end())
      return Usage("unknown option " + option);
    if (i + 1 >= args.size()) return Usage("option " + option + " needs a value");
    const std::string& v = args[++i];
    if (!CheckOneLine(option, v, &error)) return Usage(error);
    uint32_t n = 0;
    // There are three outcomes: true means the option was taken, false with an empty error that it
    // is somebody else's, and false with a message that its value is bad. This relies on error
    // being empty at this point, which holds because earlier failures return at once.
    if (devsim_tool::SerialBootCreateOption(option, v, &serialBoot, &error)) {
      serialBootGiven = true;
      continue;
    }
    if (!error.empty()) return Usage(error);
    if (option == "--guid") {
      if (!IsGuidText(v)) return Usage("bad GUID \"" + v + "\": the form is {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in hex digits");
      id.guid = v;
    } else if (option == "--mode") {
      auto m = devsim::ModeFromName(v);
      if (!m) return Usage("bad mode " + v + ": allowed bootrom, ramloader, os, massstorage, detached");
      mode = *m;
      modeGiven = true;
    } else if (option == "--preset") {
      presetName = v;
    } else if (option == "--connector") {
      if (v == "serial") id.connector = 1;
      else if (v == "usb") id.connector = 2;
      else if (v == "bluetooth") id.connector = 3;
      else return Usage("bad connector " + v + ": allowed usb, serial, bluetooth");
    } else if (option == "--vendor-id") {
      if (v == "none") id.vendorId.reset();
      else if (Number(option, v, 0, kU32, &n, &error)) id.vendorId = n;
      else return Usage(error + " or none");
    } else if (option == "--radio-generation" || option == "--nand-kind") {
      // The two options share the upper bound 2 but not the lower one: generation 0 is allowed,
      // NAND kind 0 is not.
      const bool radio = option == "--radio-generation";
      if (!Number(option, v, radio ? 0 : 1, 2, &n, &error)) return Usage(error);
      if (radio) {
        id.radioGeneration = n;
        // Giving a generation implies a modem, so --modem is not needed beside it.
        id.modem = true;
        radioGiven = true;
      } else {
        nandKind = n;
      }
    } else if (option == "--core-version") {
      if (!Number(option, v, 0, 0xFFFF, &n, &error)) return Usage(error);
      id.coreAppVersion = static_cast<uint16_t>(n);
    } else if (option == "--mtu" || option == "--mru") {
      if (!Number(option, v, 1, 0xFFFF, &n, &error)) return Usage(error);
      (option == "--mtu" ? id.mtu : id.mru) = static_cast<uint16_t>(n);
    } else if (option == "--attempts") {
      if (!Number(option, v, 1, kU32, &n, &error)) return Usage(error);
      // Both counts are set, so the device starts with its full number: --attempts 5 means 5 left
      // of 5.
      id.passwordMaximum = id.passwordLeft = n;
    } else {  // --pin, --port, --hardware-id, --network-type and the Java VM's numbers
      if (!Number(option, v, 0, kU32, &n, &error)) return Usage(error);
      bool bad = false;
      if (option == "--pin") {
        id.pin = n;
      } else if (option == "--port") {
        id.port = n;
      } else if (option == "--hardware-id") {
        id.hardwareId = n;
        hardwareGiven = true;
      } else if (option == "--network-type") {
        id.networkType = n;
      } else if (devsim_tool::JavaCreateOption(option, n, &id, &bad)) {
        // n fits 32 bits, but a Java option may allow less. JavaCreateOption still returns true
        // for such a value and reports it through bad.
        if (bad) return Usage("bad value \"" + v + "\" for " + option + ": allowed 16-32");
      }
    }
  }
  if (password) {
    // Read after the option loop, so a wrong option ends the command before a prompt appears,
    // wherever --password-stdin stands.
    std::string text = ReadPassword();
    if (text.empty()) return Usage("the password may not be empty");
    bool ok = devsim::PasswordDigestHex(text, &id.passwordSha1);
    std::fill(text.begin(), text.end(), '\0');
    if (!ok) return Usage("the password must be UTF-8 text that Windows-1252 can hold");
  }
  std::optional<devsim::DevicePreset> preset;
  std::vector<uint8_t> metrics;
  const bool isSerialBoot = presetName == devsim_tool::kSerialBootPreset;
  // These options may stand before --preset on the command line, so the pairing can be judged only
  // once the loop is done.
  if (serialBootGiven && !isSerialBoot) return Usage("--flash-type and --boot-version need --preset serial-boot");
  if (isSerialBoot) {
    id.connector = 1;
    // Identity and boot settings must agree on the hardware id: a given one is copied into
    // serialBoot, otherwise the default of serialBoot goes into id.
    if (hardwareGiven) serialBoot.hardwareId = id.hardwareId;
    else id.hardwareId = serialBoot.hardwareId;
    if (!modeGiven) mode = devsim::DeviceMode::Bootrom;
  } else if (!presetName.empty()) {
    preset = devsim::FindDevicePreset(presetName, static_cast<int>(nandKind));
    if (!preset) {
      std::string known;
      for (const std::string& p : devsim::DevicePresetNames()) known += (known.empty() ? "" : ", ") + p;
      return Usage("unknown preset " + presetName + ": allowed " + known + ", serial-boot");
    }
    // Takes the place of the Os default set at the top, but a --mode on the command line is kept,
    // even when it names Os.
    if (!modeGiven) mode = devsim::DeviceMode::Bootrom;
    if (!hardwareGiven) id.hardwareId = 0x00000505u;
    // A generation given on the command line wins over the preset's.
    if (!radioGiven) devsim::ApplyPresetIdentity(*preset, &id);
    // Built last, since the metrics depend on the hardware id settled just above.
    metrics = devsim::PresetBootromMetrics(*preset, id.hardwareId);
  }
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
  if (isSerialBoot && !devsim_tool::WriteSerialBootPreset(name, serialBoot, &error)) {
    std::cerr << "loader-devsim: " << error << "\n";
    HeldDevice held(name);
    devsim::RemoveDeviceFolder(name);
    return kFailed;
  }
  // A preset device has the data set from its preset steps already.
  if (withData && !preset && !devsim::WriteDeviceDataSet(name, &error)) {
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
    // Tried just to learn whether another process has the device, and given back at the end of
    // each round. Reading goes on either way, so a held device is listed with its pin and mode,
    // plus the mark.
    HeldDevice held(name);
    std::string state = held.Held() ? "" : " (held)";
    if (devsim::ReadDeviceFolder(name, &id, &mode, &error)) {
      char pin[16];
      std::snprintf(pin, sizeof pin, "0x%08X", id.pin);
      std::cout << name << " pin " << pin << " mode " << devsim::ModeName(mode) << state << "\n";
    } else {
      // A damaged device becomes a row of its own and the listing goes on; the exit code stays 0.
      std::cout << name << " damaged: " << error << state << "\n";
    }
  }
  return kOk;
}

int Show(const std::string& name) {
  devsim::DeviceIdentity id;
  devsim::DeviceMode mode;
  std::string error;
  // No lock is taken, so a device in use can be shown too, with the values last saved to its
  // folder.
  if (!Exists(name, &error) || !devsim::ReadDeviceFolder(name, &id, &mode, &error)) return Fail(name, error);
  // Only the fact that a password is set is kept; the digest is cleared before the text is made.
  bool hasPassword = !id.passwordSha1.empty();
  id.passwordSha1.clear();
  std::string text = devsim::FormatIdentity(id);
  // Cuts from the key to the end, so a field that FormatIdentity writes after it is left out as
  // well. Without the key, find gives npos and the whole text stays.
  text = text.substr(0, text.find("password_sha1"));
  std::cout << "name = " << name << "\nmode = " << devsim::ModeName(mode) << "\n" << text
            << "password = " << (hasPassword ? "set" : "none") << "\n";
  for (const devsim::Fault& f : devsim::ReadFaults(name, nullptr)) std::cout << "fault = " << devsim::FormatFault(f) << "\n";
  std::cout << "databases = " << devsim::CountSimDatabases(name) << "\n";
  devsim_tool::ShowJava(name);
  return kOk;
}

// Rewrites the state and faults even of a damaged device; the identity only
// when it can be read.
int Reset(const std::vector<std::string>& args) {
  const std::string& name = args[0];
  devsim::DeviceMode mode = devsim::DeviceMode::Os;
  if (args.size() == 3 && args[1] == "--mode") {
    auto m = devsim::ModeFromName(args[2]);
    if (!m) return Usage("bad mode " + args[2] + ": allowed bootrom, ramloader, os, massstorage, detached");
    mode = *m;
  } else if (args.size() != 1) {
    return Usage("reset takes a name and an optional --mode");
  }
  std::string error;
  if (!Exists(name, &error)) return Fail(name, error);
  HeldDevice held(name);
  if (!held.Held()) return Fail(name, "held by a running process", kHeld);
  devsim::DeviceIdentity id;
  // A failed read leaves its message in error for the report at the end. State and faults are
  // still rewritten, but the exit code is then 2.
  const bool identityRead = devsim::ReadIdentityFile(name, &id, &error);
  if (identityRead) {
    id.passwordLeft = id.passwordMaximum;
    if (!devsim::WriteIdentity(name, id)) return Fail(name, "identity: cannot be written");
  }
  if (!devsim::WriteMode(name, mode)) return Fail(name, "state: cannot be written");
  if (!devsim::WriteFaults(name, {})) return Fail(name, "faults: cannot be written");
  devsim::AppendEvent(name, std::string("reset by loader-devsim to ") + devsim::ModeName(mode));
  if (!identityRead) return Fail(name, error + " (state and faults were reset; remove and create the device to mend it)");
  return kOk;
}

int Remove(const std::string& name) {
  std::string error;
  if (!Exists(name, &error)) return Fail(name, error);
  HeldDevice held(name);
  // The lock stays with held until the removal below is over, so a process that respects it cannot
  // load the folder halfway through.
  if (!held.Held()) return Fail(name, "held by a running process", kHeld);
  return devsim::RemoveDeviceFolder(name) ? kOk : Fail(name, "cannot be removed");
}

// The numbers of the simulator's own kinds are counts, packet numbers,
// milliseconds or an HRESULT; the personalities' kinds may take negatives.
bool CheckFaultArgument(const std::string& kind, const std::string& word, std::string* error) {
  static const std::vector<std::string> kUnsigned = {
      devsim::kFaultDrop,        devsim::kFaultShortFrame,     devsim::kFaultDelay,
      devsim::kFaultRefuse,      devsim::kFaultCloseAfter,     devsim::kFaultStallWrites,
      devsim::kFaultShrinkingQueue, devsim::kFaultCorruptCrc, devsim::kFaultWrongSequence};
  // The kinds listed above start at 0, others at -0x80000000, so the latter can be given as signed
  // or unsigned 32-bit numbers: -1 passes only for them, 0xFFFFFFFF for both groups. The parsed
  // value is dropped; ParseFault gets the text again later.
  const bool onlyUnsigned = std::find(kUnsigned.begin(), kUnsigned.end(), kind) != kUnsigned.end();
  int64_t value = 0;
  return ParseInRange(kind, word, onlyUnsigned ? 0 : -0x80000000ll, 0xFFFFFFFFll, &value, error);
}

// The arguments are name, command, channel, kind and then numbers. Listing needs no lock; add and
// clear check their words first and lock afterwards. To add, the stored faults are read, extended
// by one and written back whole, and the lock must span that, or a fault added by another run in
// between would be lost.
int FaultCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("fault needs a name and add, clear or list");
  const std::string& name = args[0];
  std::string error;
  if (!Exists(name, &error)) return Fail(name, error);
  if (args[1] == "list") {
    if (args.size() != 2) return Usage("fault list takes no more arguments");
    for (const devsim::Fault& f : devsim::ReadFaults(name, nullptr)) std::cout << devsim::FormatFault(f) << "\n";
    return kOk;
  }
  if (args[1] != "clear" && args[1] != "add") return Usage("unknown fault command " + args[1] + ": allowed add, clear, list");
  if (args[1] == "clear" && args.size() != 2) return Usage("fault clear takes no more arguments");
  if (args[1] == "add" && args.size() < 4) return Usage("fault add needs a channel and a kind");
  for (size_t i = 2; i < args.size(); ++i)
    if (!CheckOneLine("a fault argument", args[i], &error)) return Usage(error);
  if (args[1] == "add") {
    const std::vector<std::string>& channels = devsim::KnownChannelNames();
    std::string channel = args[2];
    // A plus sign stands for a blank, so QOR+UPL and a quoted "QOR UPL" both match the known name.
    // The copy is used for this check only; args[2] stays as typed.
    std::replace(channel.begin(), channel.end(), '+', ' ');
    if (channel != "*" && std::find(channels.begin(), channels.end(), channel) == channels.end()) {
      std::string known = "*";
      for (const std::string& c : channels) known += ", \"" + c + "\"";
      return Usage("unknown channel \"" + args[2] + "\": allowed " + known);
    }
    if (!devsim::IsKnownFaultKind(args[3])) return Usage("unknown fault kind " + args[3]);
    for (size_t i = 4; i < args.size(); ++i)
      if (!CheckFaultArgument(args[3], args[i], &error)) return Usage(error);
  }
  HeldDevice held(name);
  if (!held.Held()) return Fail(name, "held by a running process", kHeld);
  if (args[1] == "clear") return devsim::WriteFaults(name, {}) ? kOk : Fail(name, "faults: cannot be written");
  std::string line;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string word = args[i];
    // Blanks separate the words of a fault line, so those inside the channel name become plus
    // signs: "QOR UPL" refuse 5 turns into QOR+UPL refuse 5.
    if (i == 2)
      for (char& c : word)
        if (c == ' ') c = '+';
    line += (i > 2 ? " " : "") + word;
  }
  devsim::Fault fault;
  if (!devsim::ParseFault(line, &fault)) return Usage("bad fault arguments: " + line);
  std::vector<devsim::Fault> faults = devsim::ReadFaults(name, nullptr);
  faults.push_back(fault);
  return devsim::WriteFaults(name, faults) ? kOk : Fail(name, "faults: cannot be written");
}

int StorageCommand(const std::vector<std::string>& args) {
  const std::string& name = args[0];
  std::string error;
  if (!Exists(name, &error)) return std::cerr << "loader-devsim: " << error << "\n", kFailed;
  // Describing the storage needs no lock; only set takes one.
  if (args.size() == 1) return std::cout << devsim::DescribeDftpStorage(name), kOk;
  if (args[1] != "set" || args.size() < 4) return Usage("storage set needs a key and a value");
  std::string value;
  // The words after the key are joined by single blanks, so a value of several words needs no
  // quotes: 5 10 arrives as "5 10".
  for (size_t i = 3; i < args.size(); ++i) value += (i > 3 ? " " : "") + args[i];
  if (!CheckOneLine(args[2], value, &error)) return Usage(error);
  HeldDevice held(name);
  if (!held.Held()) return std::cerr << "loader-devsim: " << name << " is held by a running process\n", kHeld;
  int rc = devsim::SetDftpStorageKey(name, args[2], value);
  // Result 1 counts as a wrong command line and gives exit code 1; results other than 0 and 1
  // become kFailed.
  if (rc == 1) return Usage("unknown storage key or bad value: " + args[2] + " " + value);
  return rc == 0 ? kOk : kFailed;
}

}  // namespace

// Registers fault kinds, preset steps and protocols first, then checks the command and the device
// name, and last hands over to one function whose result is the exit code. The registrations have
// to come first: FaultCommand turns down a kind that IsKnownFaultKind does not know yet, and
// Create may write preset files.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Faults of the device's own protocols may be set too.
  devsim::RegisterRamLoaderFaultKinds();
  devsim::RegisterFaultKind(devsim::kFaultBootromAnswer);
  devsim::RegisterRadioFaultKinds();
  devsim::RegisterRadioPresetStep();
  devsim::RegisterDataSetPresetStep();
  devsim::RegisterDesktopProtocols();
  devsim::RegisterJavaFaultKinds();
  // Whatever it is asked, the tool leaves the device manager installed.
  platform::RegisterDeviceManagerInstallation();
  if (args.empty()) return Usage("no command");
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << kUsageText;
    return kOk;
  }
  static const std::vector<std::string> kCommands = {"list", "create", "show", "reset", "remove", "fault", "db", "storage", "java-add", "serve", "serial-boot"};
  // Unknown commands end here, which lets the chain below treat whatever is left over as "fault".
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
    return Usage("unknown command " + command);
  try {
    if (command == "list") return args.empty() ? List() : Usage("list takes no arguments");
    // Create checks its own name, so it goes ahead of the common check. The commands after that
    // check can rely on args[0] being present and valid.
    if (command == "create") return Create(args);
    if (args.empty()) return Usage(command + " needs a device name");
    std::string error;
    if (!CheckName(args[0], &error)) return Usage(error);
    if (command == "show") return args.size() == 1 ? Show(args[0]) : Usage("show takes one name");
    if (command == "reset") return Reset(args);
    if (command == "remove") return args.size() == 1 ? Remove(args[0]) : Usage("remove takes one name");
    if (command == "db") return devsim::RunDatabaseCommand(args, std::cout, std::cerr);
    if (command == "storage") return StorageCommand(args);
    if (command == "java-add") return devsim_tool::JavaAdd(args);
    if (command == "serve") return devsim_tool::ServeSerial(args);
    if (command == "serial-boot") return devsim_tool::SerialBootCommand(args);
    return FaultCommand(args);
  } catch (const std::exception& e) {
    // An exception from a command ends as one line of text and exit code 2 instead of stopping the
    // process abnormally.
    std::cerr << "loader-devsim: " << e.what() << "\n";
    return kFailed;
  }
}
