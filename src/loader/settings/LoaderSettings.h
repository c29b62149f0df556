#pragma once
// The options record of the run: what the install location implies, what
// the ini file's section "Loader" says, then the command line, each later
// source overriding the earlier one. Built once by the program entry and
// published through GetLoaderSettings; only the entry's folder defaults
// change it afterwards.

#include <cstdint>
#include <string>

#include "programmers/ConnectParams.h"

class LoaderSettings {
 public:
  // Sets the defaults, then parses; parsedOk keeps the parse's answer.
  LoaderSettings(int argc, const char* const* argv);
  LoaderSettings(const LoaderSettings&) = delete;
  LoaderSettings& operator=(const LoaderSettings&) = delete;
  ~LoaderSettings();

  // Install location, ini file, then the arguments from the second on;
  // false when one or more arguments were not recognised.
  bool ParseCommandLine(int argc, const char* const* argv);
  // A program started as "\\server\share\Sorvane\Loader.exe" runs from a
  // software share: uncAppDirectory "\\server\share", nonModal, provision
  // and autoKeyGen. Programs here never start from such a path.
  void DetectNetworkInstall(int argc, const char* const* argv);
  // Reads section "Loader" of the file after the first "/inifile" that has
  // one; a missing or unreadable file reads nothing.
  void ReadIniFile(int argc, const char* const* argv);
  // "usb[:pin]", "com[:port[:baud]]" (true) or a PIN alone (false, kind 2).
  static bool ParseDeviceSpec(const char* text, ConnectParams& device);

  bool parsedOk = true;
  bool useUsb = false;
  bool serverMode = false;
  bool rpcServerMode = false;
  bool runIntel = false;
  bool nonModal = false;
  bool nuke = false;
  bool dump = false;
  bool waitForRestart = false;
  bool wipeFileSystem = false;
  bool defaultUsb = false;
  bool noBackupFile = false;
  bool skipLoad = false;
  bool versionCheck = false;
  bool jvmEnabled = true;
  bool retainLog = false;
  bool buildIndex = false;
  bool forceReindex = false;
  bool provision = false;
  bool portCheck = true;
  bool includeLocalPackages = false;
  bool autoKeyGen = false;
  bool noActivationWarning = false;
  bool downloadXml = false;
  bool newUi = false;
  bool wevon = false;
  bool eventLog = false;
  bool screenshot = false;
  bool listModules = false;
  bool deviceInfo = false;
  bool radioOn = false;
  bool radioOff = false;
  bool resetToFactory = false;
  bool flowUpdate = false;
  bool flowModify = false;
  bool noCancel = false;
  bool debugModeOn = false;
  bool debugModeOff = false;
  int32_t comPort = 0;
  int32_t baudRate = 115200;
  int32_t forceLoad = -1;
  int32_t switchDeviceMode = -1;
  int32_t autoCloseDelay = -1;  // seconds
  int32_t invoker = 0;          // 1 "skyrack", 2 "desktop"
  uintptr_t parentWindow = 0;
  int32_t clientProcessId = 0;
  uint32_t pin = 0;
  uint32_t msPin = 0;
  int32_t language = 0;
  std::string screenshotMode;
  std::string outputFile;
  std::string connectString;
  std::string appDirectory;
  std::string historyDirectory;
  std::string parentClass;
  std::string registryRoot = "Software\\Orvanta\\Driftwhale";
  std::string serviceBook;
  std::string policy;
  std::string forceLoadMessage;
  std::string cacheDirectory;
  std::string logDirectory;
  std::string iniFile;
  std::string uncAppDirectory;
  std::string desktopComm;
  std::string desktopCommV2;
  std::string systemVersion;
  std::string deviceConfiguration;  // bytes
  std::string deviceConfigurationFile;
  std::string indexDirectory;
  std::string captionSuffix;
  std::u16string deviceGuid;
  int32_t backupMode = 0;  // 1 no backup, 2 forced backup
  ConnectParams sourceDevice;
  ConnectParams targetDevice;
  std::string unrecognizedArguments;
};

// The record the entry published; null before.
LoaderSettings* GetLoaderSettings();
void PublishLoaderSettings(LoaderSettings* settings);

// "/timeout_device": the least time in ms to wait for a device to come back
// in normal mode; -1 (the default) sets none.
int32_t GetDeviceConnectionTimeout();
void SetDeviceConnectionTimeout(int32_t milliseconds);
