/*
 * Fills one options record from three sources and keeps two process-wide values beside it. The
 * constructor runs ParseCommandLine, which first lets DetectNetworkInstall look at the program
 * path, then ReadIniFile read the ini file, and then walks the arguments against a table of
 * options. Each table entry says how many following arguments it takes and holds a closure that
 * writes straight into the record. Arguments that match no entry are collected as text and make
 * the parse answer false, but parsing goes on. The published record pointer and the device timeout
 * live outside the record in atomics.
 */
#include "loader/settings/LoaderSettings.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/text/NarrowToWide.h"
#include "foundation/text/Strtoul32.h"
#include "platform/filesystem/FileApi.h"
#include "platform/profile/Profile.h"

namespace {

// Holds a plain pointer and owns nothing, so the published record must outlive its readers. Only
// the pointer is atomic; the record's fields have no protection of their own.
std::atomic<LoaderSettings*> g_settings{nullptr};
// Kept apart from the record: "/timeout_device" stores here while the arguments are still being
// parsed, before the record can be published.
std::atomic<int32_t> g_deviceTimeout{-1};

// Ignores case, so "/usb" matches the table's "/USB". Neither text may be null.
bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

int32_t Decimal(const char* text) { return Strtol32(text, nullptr, 10); }

// Hexadecimal after "0x", decimal otherwise.
uint32_t HexOrDecimal(const char* text) {
  // The prefix is skipped here and the base given explicitly: "0x10" gives 16, "10" gives 10.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return Strtoul32(text + 2, nullptr, 16);
  return Strtoul32(text, nullptr, 10);
}

// The cast matters because isdigit is undefined for negative char values. An empty text and a
// minus sign both answer false.
bool StartsWithDigit(const char* text) { return std::isdigit(static_cast<unsigned char>(text[0])) != 0; }

// The digit's value 0 to 15, or -1 for any other character, which DecodeHexBytes takes as its stop
// sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of digits up to the first pair that is not two digits; an odd last
// digit is ignored.
std::string DecodeHexBytes(const char* text) {
  std::string bytes;
  // The first test guards the second: text[i + 1] is read only when text[i] is not the terminator,
  // so an odd length cannot run past the end.
  for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    // Stops without an error and keeps what was decoded: "4A6Fxy" gives the two bytes 4A and 6F.
    if (high < 0 || low < 0) break;
    // "4A" becomes 4 * 16 + 10 = 74. A zero byte is possible, so the result must be used with its
    // length and not as a C string.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// A text setting of the ini file, taken when it is 1 to 259 characters.
void ReadIniText(const char* key, std::string& value, const char* file) {
  // Much larger than the accepted 259 characters, so a text that is too long shows its excess
  // length and is ignored instead of being cut to fit.
  std::vector<char> buffer(4096);
  DWORD length = win::GetPrivateProfileStringA("Loader", key, "", buffer.data(),
                                               static_cast<DWORD>(buffer.size()), file);
  // A missing key gives length 0 and leaves the value as it was, so a uncAppDirectory set by
  // DetectNetworkInstall survives an ini file that does not name one.
  if (length >= 1 && length <= 259) value.assign(buffer.data(), length);
}

}  // namespace

LoaderSettings* GetLoaderSettings() { return g_settings.load(); }
void PublishLoaderSettings(LoaderSettings* settings) { g_settings.store(settings); }
int32_t GetDeviceConnectionTimeout() { return g_deviceTimeout.load(); }
void SetDeviceConnectionTimeout(int32_t milliseconds) { g_deviceTimeout.store(milliseconds); }

// The member initialisers have run by now, so the parse writes over complete defaults. A false
// answer does not stop construction; the options that were recognised are in place.
LoaderSettings::LoaderSettings(int argc, const char* const* argv) { parsedOk = ParseCommandLine(argc, argv); }

LoaderSettings::~LoaderSettings() = default;

// Splits the program path into its parts, rebuilds the path it should have from them, and changes
// the record only if both agree.
void LoaderSettings::DetectNetworkInstall(int argc, const char* const* argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  const std::string program = argv[0];
  if (program.size() < 2 || program[0] != '\\' || program[1] != '\\') return;
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the last character so that the end of the path closes the last part as a
  // separator would. Empty parts are dropped.
  for (size_t i = 2; i <= program.size(); ++i) {
    if (i == program.size() || program[i] == '\\' || program[i] == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(program[i]);
    }
  }
  // Server, share, folder and program name are the least such a path can have.
  if (parts.size() < 4) return;
  std::string share = "\\";
  // Joins all parts but the last two. For server, share, Sorvane and Loader.exe the steps are i =
  // 0 and 1, giving "\\server\share"; the single backslash at the start supplies the first of the
  // leading two.
  for (size_t i = 0; i + 2 < parts.size(); ++i) share += "\\" + parts[i];
  // Linux has no short names: each path's short form is the path itself.
  const std::string expected = share + "\\Sorvane\\Loader.exe";
  // Compares the whole path, ignoring case. A path with forward slashes or doubled separators
  // inside splits well but fails here, because the rebuilt one has single backslashes.
  if (!Same(program.c_str(), expected.c_str())) return;
  uncAppDirectory = share;
  nonModal = true;
  provision = true;
  autoKeyGen = true;
}

// Looks for the option on its own, ahead of the argument loop, because the file's values must be
// in place before the arguments override them.
void LoaderSettings::ReadIniFile(int argc, const char* const* argv) {
  const char* file = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (Same(argv[i], "/inifile")) {
      file = argv[i + 1];
      break;
    }
  }
  if (file == nullptr) return;
  iniFile = file;
  // The name stays in iniFile even when the file does not exist; only the reading is skipped.
  if (iniFile.empty() || win::GetFileAttributesA(file) == win::INVALID_FILE_ATTRIBUTES) return;
  ReadIniText("CacheDirectory", cacheDirectory, file);
  ReadIniText("LogDirectory", logDirectory, file);
  ReadIniText("ZedaruruSoftwareDirectory", uncAppDirectory, file);
  // Unlike the texts, a missing number is not left alone: backupMode and language become 0.
  backupMode = static_cast<int32_t>(win::GetPrivateProfileIntA("Loader", "BackupRestore", 0, file));
  language = static_cast<int32_t>(win::GetPrivateProfileIntA("Loader", "Language", 0, file));
  char provisionText[16] = {};
  win::GetPrivateProfileStringA("Loader", "Provision", "", provisionText, sizeof provisionText, file);
  // Only the first character counts. The test for an empty text is needed because strchr also
  // finds the terminator, which would turn a missing key into a yes. Any other first character
  // leaves provision as the install location set it.
  if (provisionText[0] != '\0' && std::strchr("YyTt1", provisionText[0])) provision = true;
  else if (provisionText[0] != '\0' && std::strchr("NnFf0", provisionText[0])) provision = false;
}

// False does not mean that nothing was read: a PIN alone also fills the device, as USB. Only a
// null text leaves it untouched. The "/srcdevice" and "/dstdevice" options ignore the answer.
bool LoaderSettings::ParseDeviceSpec(const char* text, ConnectParams& device) {
  if (text == nullptr) return false;
  // Only the first three letters are compared; without a colon right after them the PIN keeps its
  // earlier value.
  if (strncasecmp(text, "usb", 3) == 0) {
    device.kind = ConnectParams::kUsb;
    if (text[3] == ':') device.pin = HexOrDecimal(text + 4);
    return true;
  }
  if (strncasecmp(text, "com", 3) == 0) {
    device.kind = ConnectParams::kSerial;
    if (text[3] == ':') {
      const char* port = text + 4;
      // For "com:3:57600" the text passed is "3:57600", of which the port is the 3; the second
      // colon then leads to the baud rate 57600. "com:3" keeps 115200, and "com" alone changes
      // neither port nor baud rate.
      device.port = static_cast<int>(HexOrDecimal(port));
      device.baudRate = 115200;
      const char* colon = std::strchr(port, ':');
      if (colon) device.baudRate = static_cast<int>(HexOrDecimal(colon + 1));
    }
    return true;
  }
  device.kind = ConnectParams::kUsb;
  device.pin = HexOrDecimal(text);
  return false;
}

bool LoaderSettings::ParseCommandLine(int argc, const char* const* argv) {
  DetectNetworkInstall(argc, argv);
  ReadIniFile(argc, argv);

  // How many arguments after the option it needs, and what it does with
  // them (v points at the first of them). `optionalNumber` options consume
  // their one value only when it begins with a digit.
  enum class Values { None, One, OptionalNumber, Screenshot, RpcServer };
  // `apply` gets null when an OptionalNumber option has no value. Screenshot and RpcServer entries
  // have no `apply` at all; the switch below handles them itself, and calling theirs would throw.
  struct Option {
    const char* name;
    Values values;
    std::function<void(const char* const* v)> apply;
  };
  // The closures keep pointers into this record, which is fine because the table ends with this
  // call.
  auto flag = [](bool& field, bool value) {
    bool* target = &field;
    return [target, value](const char* const*) { *target = value; };
  };
  auto text = [](std::string& field) {
    std::string* target = &field;
    return [target](const char* const* v) { *target = v[0]; };
  };
  // These device operations share one outputFile, so when several are given the last file name
  // wins while every mode stays set.
  auto fileOf = [this](bool& mode) {
    bool* target = &mode;
    return [this, target](const char* const* v) {
      *target = true;
      outputFile = v[0];
    };
  };
  // Names are compared whole, so "/index" and "/indexdir" cannot be confused and the order of
  // entries does not matter. Options take effect in command-line order: "/port" after "/USB" turns
  // USB off again, and "/noprovision" undoes both provision and autoKeyGen. "/clearpackagecache"
  // is accepted without effect, so it does not count as unrecognised.
  const Option options[] = {
      {"/port", Values::One, [this](const char* const* v) { comPort = Decimal(v[0]); useUsb = false; }},
      {"/USB", Values::None, [this](const char* const*) { useUsb = true; comPort = 0; }},
      {"/skipLoad", Values::None, flag(skipLoad, true)},
      {"/defaultUSB", Values::None, flag(defaultUsb, true)},
      {"/nuke", Values::None, flag(nuke, true)},
      {"/dump", Values::One, fileOf(dump)},
      {"/eventlog", Values::One, fileOf(eventLog)},
      {"/screenshot", Values::Screenshot, nullptr},
      {"/dir", Values::One, fileOf(listModules)},
      {"/deviceinfo", Values::One, fileOf(deviceInfo)},
      {"/radio", Values::One,
       [this](const char* const* v) {
         // Another word sets neither flag, yet it is consumed and not reported as unrecognised.
         // Giving the option twice, once with each word, sets both flags.
         if (Same(v[0], "on")) radioOn = true;
         else if (Same(v[0], "off")) radioOff = true;
       }},
      {"/resettofactory", Values::None, flag(resetToFactory, true)},
      {"/runintel", Values::None, flag(runIntel, true)},
      {"/GUID", Values::One,
       [this](const char* const* v) {
         NarrowToWide wide(v[0], false);
         // Building a string from a null pointer is undefined, hence the test; without a converted
         // text the GUID is empty.
         deviceGuid = wide.Text() ? std::u16string(wide.Text()) : std::u16string();
       }},
      {"/logDirectory", Values::One, text(logDirectory)},
      {"/cacheDirectory", Values::One, text(cacheDirectory)},
      {"/waitforrestart", Values::None, flag(waitForRestart, true)},
      {"/appdir", Values::One, text(appDirectory)},
      {"/uncappdir", Values::One, text(uncAppDirectory)},
      {"/includeLocalPkgs", Values::None, flag(includeLocalPackages, true)},
      {"/inifile", Values::One, text(iniFile)},
      {"/historydir", Values::One, text(historyDirectory)},
      {"/parentclass", Values::One, text(parentClass)},
      {"/parenthwnd", Values::One, [this](const char* const* v) { parentWindow = Strtoul32(v[0], nullptr, 16); }},
      {"/vercheck", Values::None, flag(versionCheck, true)},
      {"/forceload", Values::OptionalNumber,
       [this](const char* const* v) { forceLoad = v ? Decimal(v[0]) : 0; }},
      {"/forceloadmsg", Values::One, text(forceLoadMessage)},
      {"/pin", Values::One, [this](const char* const* v) { pin = HexOrDecimal(v[0]); }},
      {"/mspin", Values::One, [this](const char* const* v) { msPin = HexOrDecimal(v[0]); }},
      {"/nojvm", Values::None, flag(jvmEnabled, false)},
      {"/language", Values::One,
       [this](const char* const* v) { language = static_cast<int32_t>(HexOrDecimal(v[0])); }},
      {"/servicebook", Values::One, text(serviceBook)},
      {"/policy", Values::One, text(policy)},
      {"/sysver", Values::One, text(systemVersion)},
      {"/retainlog", Values::None, flag(retainLog, true)},
      {"/keeplog", Values::None, flag(retainLog, true)},
      {"/noBackupFile", Values::None, flag(noBackupFile, true)},
      {"/wipefs", Values::None, flag(wipeFileSystem, true)},
      {"/nonmodal", Values::None, flag(nonModal, true)},
      {"/modal", Values::None, flag(nonModal, false)},
      {"/noprovision", Values::None, [this](const char* const*) { provision = false; autoKeyGen = false; }},
      {"/servermode", Values::One, [this](const char* const* v) { serverMode = true; connectString = v[0]; }},
      {"/rpcservermode", Values::RpcServer, nullptr},
      {"/deviceconfiguration", Values::One,
       [this](const char* const* v) { deviceConfiguration = DecodeHexBytes(v[0]); }},
      {"/deviceconfigurationfile", Values::One, text(deviceConfigurationFile)},
      {"/clearpackagecache", Values::None, [](const char* const*) {}},
      {"/createRegistryPkgFiles", Values::None, flag(buildIndex, true)},
      {"/index", Values::None, flag(buildIndex, true)},
      {"/reindex", Values::None, [this](const char* const*) { buildIndex = true; forceReindex = true; }},
      {"/indexdir", Values::One, [this](const char* const* v) { buildIndex = true; indexDirectory = v[0]; }},
      {"/captionsuffix", Values::One, text(captionSuffix)},
      {"/desktopComm", Values::One, text(desktopComm)},
      {"/desktopCommV2", Values::One,
       [this](const char* const* v) { desktopCommV2 = v[0]; desktopComm = v[0]; }},
      {"/timeout_device", Values::One, [](const char* const* v) { SetDeviceConnectionTimeout(Decimal(v[0])); }},
      {"/provision", Values::None, flag(provision, true)},
      {"/autokeygen", Values::None, flag(autoKeyGen, true)},
      {"/forceBackup", Values::None, [this](const char* const*) { backupMode = 2; }},
      {"/disableBackup", Values::None, [this](const char* const*) { backupMode = 1; }},
      {"/noportcheck", Values::None, flag(portCheck, false)},
      {"/switchdevicemode", Values::OptionalNumber,
       [this](const char* const* v) { switchDeviceMode = v ? Decimal(v[0]) : 0; }},
      {"/srcdevice", Values::One, [this](const char* const* v) { ParseDeviceSpec(v[0], sourceDevice); }},
      {"/dstdevice", Values::One, [this](const char* const* v) { ParseDeviceSpec(v[0], targetDevice); }},
      {"/autoclose", Values::None, [this](const char* const*) { autoCloseDelay = 30; }},
      {"/autoclosedelay", Values::One, [this](const char* const* v) { autoCloseDelay = Decimal(v[0]); }},
      {"/noactwarning", Values::None, flag(noActivationWarning, true)},
      {"/downloadxml", Values::None, flag(downloadXml, true)},
      {"/newui", Values::None, flag(newUi, true)},
      {"/wevon", Values::None, [this](const char* const*) { wevon = true; newUi = true; }},
      {"/invoker", Values::One,
       [this](const char* const* v) {
         // Case matters here, unlike in the other word options: "Desktop" leaves invoker
         // unchanged.
         if (std::strcmp(v[0], "skyrack") == 0) invoker = 1;
         else if (std::strcmp(v[0], "desktop") == 0) invoker = 2;
       }},
      {"/flow", Values::One,
       [this](const char* const* v) {
         if (Same(v[0], "update")) flowUpdate = true;
         else if (Same(v[0], "modify")) flowModify = true;
       }},
      {"/nocancel", Values::None, flag(noCancel, true)},
      {"/debugmode", Values::One,
       [this](const char* const* v) {
         if (Same(v[0], "on")) debugModeOn = true;
         else if (Same(v[0], "off")) debugModeOff = true;
       }},
  };

  bool allKnown = true;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] ? argv[i] : "";
    const int following = argc - i - 1;
    const char* const* values = argv + i + 1;
    // -1 means not recognised; 0 or more is the number of values used up, which the outer loop
    // skips afterwards.
    int consumed = -1;
    for (const Option& option : options) {
      if (!Same(argument, option.name)) continue;
      switch (option.values) {
        case Values::None:
          option.apply(values);
          consumed = 0;
          break;
        case Values::One:
          // Leaves consumed at -1, so a known option without its value is reported like an unknown
          // one. A value that starts with "/" is still taken as the value.
          if (following < 1) break;
          option.apply(values);
          consumed = 1;
          break;
        case Values::OptionalNumber:
          // "/forceload 5" stores 5. "/forceload -1" stores 0, and "-1" is then looked at as an
          // argument of its own. Zero still differs from the default -1, which means the option
          // was not given.
          if (following >= 1 && StartsWithDigit(values[0])) {
            option.apply(values);
            consumed = 1;
          } else {
            option.apply(nullptr);
            consumed = 0;
          }
          break;
        case Values::Screenshot:
          if (following < 1) break;
          screenshot = true;
          // With two or more arguments left, the next two are taken as mode and file whatever they
          // are, so the form with a file alone works only at the end of the command line.
          if (following >= 2) {
            screenshotMode = values[0];
            outputFile = values[1];
            consumed = 2;
          } else {
            screenshotMode = "active";
            outputFile = values[0];
            consumed = 1;
          }
          break;
        case Values::RpcServer:
          // Two arguments must follow, even though the second is used only when it starts with a
          // digit. In "/rpcservermode name /nonmodal" one value is consumed and "/nonmodal" is
          // parsed next as an option.
          if (following < 2) break;
          rpcServerMode = true;
          connectString = values[0];
          consumed = 1;
          if (StartsWithDigit(values[1])) {
            clientProcessId = Decimal(values[1]);
            consumed = 2;
          }
          break;
      }
      if (consumed >= 0) break;
    }
    // Only this argument is recorded; the following one is examined afresh, so the value of an
    // unknown option is usually listed too. An empty argument also makes the answer false, though
    // it adds no visible text.
    if (consumed < 0) {
      if (!unrecognizedArguments.empty()) unrecognizedArguments += ' ';
      unrecognizedArguments += argument;
      allKnown = false;
      continue;
    }
    i += consumed;
  }
  return allKnown;
}
