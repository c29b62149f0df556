#pragma once
// What a simulated device's Java VM holds, kept in the device folder's
// "java/" (owner-only) so that it survives the process: the loaded cods
// with an index, module-group records, the event log, the screen, the OS
// metrics, the settings (debug flag, time, radio mask, purge and reset
// marks, capacity).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/devsim/java/JavaCod.h"

namespace devsim {

struct JavaModule {
  uint16_t handle = 0;
  uint32_t flags = 0;
  CodFacts facts;
  std::vector<uint8_t> bytes;
};

struct JavaGroup {
  uint16_t handle = 0;
  std::string name;
  std::vector<uint8_t> record;
};

class JavaVmState {
 public:
  // Loads what the folder holds (nothing for a new device).
  explicit JavaVmState(std::string deviceName);

  const std::vector<JavaModule>& Modules() const { return modules_; }
  const std::vector<JavaGroup>& Groups() const { return groups_; }
  const JavaModule* FindModule(uint16_t handle) const;
  const JavaModule* FindModuleByName(const std::string& name) const;
  // The module, then the stored modules its cod names as siblings.
  std::vector<uint16_t> SiblingSet(uint16_t handle) const;
  uint64_t StoredBytes() const;

  // Stores a valid cod (replacing one of the same name, which keeps its
  // handle); false for bytes that are no cod.
  bool StoreCod(const std::vector<uint8_t>& bytes, uint32_t flags, uint16_t* handle);
  bool DeleteModule(uint16_t handle);
  void DeleteAllModules();
  // False when the record's magic or check value is wrong.
  bool StoreGroup(const std::vector<uint8_t>& record, uint16_t* handle);
  bool DeleteGroup(uint16_t handle);
  // Tests: keeps a record as it is, damaged or not (a wrong magic or check
  // value, texts without their NUL), as a group of its own.
  uint16_t PlantGroup(const std::vector<uint8_t>& record);

  std::vector<std::string> EventLog() const;
  // The screen as the device sends it: "screen.bin" when present, else a
  // 16-bit pattern. The settings "screen-width", "screen-height" and
  // "screen-bpp" (1 or 16) describe it; 32 x 24 at 16 bits by default.
  std::vector<uint8_t> Screen() const;
  uint16_t ScreenWidth() const;
  uint16_t ScreenHeight() const;
  uint16_t ScreenBitsPerPixel() const;
  std::vector<uint8_t> OsMetrics() const;

  std::string Setting(const std::string& key, const std::string& fallback = "") const;
  void SetSetting(const std::string& key, const std::string& value);
  uint64_t Capacity() const;

 private:
  std::string Folder() const;
  void SaveIndex();
  void SaveSettings();

  std::string device_;
  std::vector<JavaModule> modules_;
  std::vector<JavaGroup> groups_;
  std::vector<uint16_t> planted_;  // handles of groups kept as they came
  std::map<std::string, std::string> settings_;
};

// Checks a module-group record: its magic and the check value over the
// bytes after its first twelve.
bool IsValidGroupRecord(const std::vector<uint8_t>& record, std::string* name);
// A record with the name and no further fields, for tests and the built-in
// device.
std::vector<uint8_t> BuildGroupRecord(const std::string& name, uint32_t flags);

}  // namespace devsim
