#pragma once
// device.xml: per device model (hardware id, told apart further by flash
// size) the attributes that describe it to package matching; which device
// module belongs to which language; which modules stand in for others.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device_config/targeting/TargetDevice.h"
#include "xml/qorXML.h"

class DeviceConfig;

class DeviceEntry {
 public:
  // A value sets or replaces, null removes; "_flashSize" also sets the
  // flash size range.
  void SetAttribute(const char* name, const char* value);
  // True for a flash size of 0 or an entry without a range.
  bool MatchesFlashSize(uint32_t flashSizeKB) const;
  // Defines the entry's plain attributes on the device, passes its filter
  // instructions and takes its Java VM level.
  bool ApplyToTarget(TargetDevice* target);

  AttributeMap attributes;
  uint32_t hardwareId = 0;
  int32_t jvmLevel = 0;
  std::string flashSizeRange;
};

class CDeviceXMLSrc {
 public:
  CDeviceXMLSrc() = default;
  explicit CDeviceXMLSrc(const char* path) { Load(path); }

  // True when the languages, the OS entries and the module aliases were
  // read. A file that does not parse or has the wrong root changes nothing.
  bool Load(const char* path);
  // The same from the file's contents.
  bool LoadText(const std::string& text);
  void Clear();
  bool IsLoaded() const { return loaded_; }

  // The first entry of the hardware id, in file order, that fits the flash
  // size; null when none does or nothing is loaded. Valid until the next
  // load or clear.
  DeviceEntry* FindDevice(uint32_t hardwareId, uint32_t flashSizeKB);
  // Appends the language id of every language whose key module the device
  // holds (names compared ignoring case).
  bool GetDeviceLanguages(const DeviceConfig& config, std::vector<uint32_t>* languageIds) const;

  const std::map<std::string, std::string>& Languages() const { return languages_; }
  // Aliased module name to the name of the module that provides it.
  const std::map<std::string, std::string>& ModuleAliases() const { return aliases_; }

 private:
  bool LoadDocument(const char* source, bool isText);
  bool ReadLanguages();
  bool ReadOsEntries();
  bool ReadModuleAliases();

  qorXML::qi_ptr<qorXML::xmlDocument> document_;
  std::multimap<uint32_t, DeviceEntry> devices_;
  std::map<std::string, std::string> languages_;
  std::map<std::string, std::string> aliases_;
  bool loaded_ = false;
};

// "none"/"false" 0; "major.minor" as major << 16 | minor; 1 when present
// without a usable number.
int32_t parseVersionAttribute(const char* text);
// "/x", "\x" and anything with a drive colon ("C:file") are absolute.
bool isAbsolutePath(const char* text);
// "0x" hexadecimal, else signed decimal.
int32_t parseNumber(const char* text);
