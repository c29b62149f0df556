#pragma once
// The databases of a simulated device, kept in the folder's "databases/"
// (0700): "settings" ("key = value") and one "<id>.db" per database, with
// header lines ("name = ", "version = ", "reserved = ", "flags = ",
// "tag <t> = <value>") and one line per record:
//   record handle=N uid=0x.. version=N dirty=0|1 codepage=N state=N <field>...
// A field (and a tag value) is <type>:<hex> or <type>:"<UTF-8 text>" with
// \" \\ and \xNN escapes. Every key of a record line is optional.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct SimField {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;
};

struct SimRecord {
  std::optional<uint16_t> handle;  // the device assigns a missing one
  uint32_t uid = 0;
  uint8_t version = 0;
  uint8_t dirty = 0;
  uint16_t codepage = 0;
  uint32_t state = 0;
  std::vector<SimField> fields;

  // The room the record takes: 22 plus 4 and the bytes of every field.
  uint32_t Size() const;
};

struct SimDatabase {
  uint16_t id = 0;
  std::string name;
  uint8_t version = 0;
  uint32_t reserved = 0;
  uint16_t flags = 0;  // bit 0 read-only
  std::map<uint8_t, std::vector<uint8_t>> tags;  // beside the name (tag 1)
  std::vector<SimRecord> records;

  bool ReadOnly() const { return (flags & 1) != 0; }
  SimRecord* Find(uint16_t handle);
  // Gives every record without a handle the next free one.
  void AssignHandles();
  uint16_t NextHandle() const;
};

struct DatabaseSettings {
  int major = 2;
  std::optional<int> minor = 4;  // none: the minor query ends with status 5
  bool protection = false;
  bool secureData = true;
  uint32_t memoryFirst = 0x01000000;
  uint32_t memoryFree = 0x00800000;
  std::vector<uint8_t> encodings = {0};
  uint8_t listHeaderVersion = 1;
  uint16_t listHeaderSize = 13;
  uint8_t recordHeaderVersion = 1;
  uint16_t recordHeaderSize = 10;
  std::vector<uint8_t> info;
  uint32_t packet = 0;  // 0: the channel's receive unit
  uint32_t summaryEntries = 100;
  std::optional<std::vector<uint8_t>> date;  // the 10-byte block last set
};

std::filesystem::path DatabasesFolder(const std::string& deviceName);

// Parsing of the text forms; false with a reason.
bool ParseFieldValue(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);
std::string FormatFieldValue(const std::vector<uint8_t>& bytes);
bool ParseRecordLine(const std::string& line, SimRecord* record, std::string* error);
std::string FormatRecordLine(const SimRecord& record);
// Parses a whole database file; *errorLine gets the 1-based line of a fault.
bool ParseDatabaseText(const std::string& text, SimDatabase* database, std::string* error, int* errorLine);
std::string FormatDatabaseText(const SimDatabase& database);
// True for a header line ("name = ...", "tag 2 = ...").
bool IsDatabaseHeaderLine(const std::string& line);

DatabaseSettings ReadDatabaseSettings(const std::string& deviceName, std::vector<std::string>* skipped = nullptr);
bool WriteDatabaseSettings(const std::string& deviceName, const DatabaseSettings& settings);

// Every database file that parses, by id; the reasons for the others go to
// *skipped.
std::vector<SimDatabase> ReadSimDatabases(const std::string& deviceName, std::vector<std::string>* skipped = nullptr);
bool WriteSimDatabase(const std::string& deviceName, const SimDatabase& database);
bool AppendSimRecord(const std::string& deviceName, uint16_t id, const SimRecord& record);
bool RemoveSimDatabase(const std::string& deviceName, uint16_t id);

}  // namespace devsim
