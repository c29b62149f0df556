#pragma once
// Lookups of the other parts of the desktop software: where its
// components are installed (class registrations, installation keys, App
// Paths entries, the drivers folder), their file versions, the Notes
// client, settings of the device manager and the desktop installation, a
// device's display name, an attribute of an XML file and whether a web
// address answers. Every lookup reads the registry without creating keys
// and answers false (or an empty text) when something is missing.

#include <string>

#include "platform/core/WinTypes.h"
#include "platform/devmgr/DeviceManagerInstallation.h"

struct DesktopComponentInfo {
  std::string version;
  std::string path;
  bool debug = false;
};

struct DesktopComponentInfoW {
  std::u16string version;
  std::u16string path;
  bool debug = false;
  void Clear() {
    version.clear();
    path.clear();
    debug = false;
  }
};

// Component type codes.
enum DesktopComponent : unsigned {
  kDeviceManagerServer = 0,
  kSerialProgrammerLibrary = 1,
  kLoaderProgram = 2,
  kUsbManagerServer = 3,
  kSerialDriver = 4,
  kUsbDriver = 5,
  kDesktopManagerProgram = 6,
  kMailConnectorLibrary = 7,
  kSerialChannelLibrary = 8,
  kRedirectorProgram = 9,
  kHandheldCommLibrary = 10,
  kMediaManagerProgram = 11,
  kVendorFile = 12,
};

// The values the outside components define and this program only refers
// to. They are settings: the class ids of the two device manager servers
// and the place of the handheld driver package's communication library
// below the parent of the installation folder. The desktop device
// manager's default is a placeholder until its real value is configured.
struct DesktopComponentSettings {
  std::string deviceManagerClassId = platform::kDeviceManagerClassIdText;
  std::string usbManagerClassId = "{BA3D0120-E617-4F66-ADCA-585CC2FB86DB}";
  std::string handheldCommLibrary = "Handheld Driver\\QorComm.dll";
};
const DesktopComponentSettings& GetDesktopComponentSettings();
void SetDesktopComponentSettings(const DesktopComponentSettings& settings);

bool GetDesktopComponentInfoW(unsigned type, DesktopComponentInfoW* info, const WCHAR* defaultVersion);
bool GetDesktopComponentInfo(unsigned type, DesktopComponentInfo* info, const char* defaultVersion);

// "a.b.c.d" from the file's version resource; the narrow text always ends
// with a blank or " (debug)", the wide one has " (debug)" only for a debug
// build.
bool ReadComponentVersion(const char* path, DesktopComponentInfo* info);
bool ReadComponentVersionW(const WCHAR* path, DesktopComponentInfoW* info);

// The path without surrounding quotes, each component in the case it is
// stored with; false (and an empty output) when a component does not exist,
// also when arguments follow the file name.
bool ResolveLongPath(const char* path, std::string* out);
bool ResolveLongPathW(const WCHAR* path, std::u16string* out);

bool FindNotesClientPath(char* buffer, size_t size, bool* fromDesktopSetting);
bool HasNotesClientLibrary(const char* folder);
bool IsNotesConnectorLibrary(const char* path);

bool GetDeviceManagerDword(const char* name, DWORD* value);
bool GetDesktopInstallDword(const char* name, DWORD* value);
// "sub\key\ValueName" below HKEY_CURRENT_USER "Software\Orvanta\Driftwhale".
bool ReadDesktopSetting(const char* valuePath, std::string* value);
bool IsTunecrateInstalled();
// "Driftwhale <model> (<key>)"; the model names come from the setting
// HKEY_LOCAL_MACHINE "Software\Orvanta\Driftwhale\Loader\DeviceModels",
// one string value per hardware id ("0x%08X").
std::string GetDeviceDisplayName(const char* deviceKey);

// The string-table text of the id from the module; without a module from
// the loaded branding library "product.dll", else from the program itself.
// Empty when there is no such text.
std::string LoadProductDllString(UINT id, void* module);

// The text of the attribute of the first element of that name in an XML
// file; COM must be initialised on the calling thread.
bool ReadXmlAttribute(const WCHAR* path, const WCHAR* element, const WCHAR* attribute, std::u16string* text);
bool ReadXmlAttributeA(const char* path, const char* element, const char* attribute, std::string* text);

// True when the server answered 200. A proxy asking for credentials (407)
// is answered through the credential callback of the HTTP layer, and the
// request is sent again each time it gives some.
bool IsUrlReachable(const char* url, void* ownerWindow);
