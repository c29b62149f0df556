#pragma once
// The device's own view of .cod files and archives of sibling cods: what
// the Java VM reads of a loaded cod (name, version, siblings, creation
// time), and builders of cods and stored archives for tests and the
// built-in device.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace devsim {

inline constexpr uint32_t kCodMagic = 0xFFFFC0DEu;
inline constexpr uint32_t kCodMinimumCreated = 0x30000000u;

struct CodSpec {
  std::string name;
  std::string version = "1.0";
  std::vector<std::string> dependencies;
  std::vector<std::string> siblings;
  uint32_t created = 0x5F000000u;
  uint32_t codeSize = 64;  // rounded up to a multiple of 4
};

struct CodFacts {
  uint32_t created = 0;
  std::string name;
  std::string version;
  std::vector<std::string> dependencies;
  std::vector<std::string> siblings;
};

std::vector<uint8_t> BuildCod(const CodSpec& spec);
// False for bytes that are no valid cod or whose texts lie outside them.
bool ReadCod(const std::vector<uint8_t>& bytes, CodFacts* facts);

using ArchiveEntry = std::pair<std::string, std::vector<uint8_t>>;
// A ZIP archive of stored (uncompressed) entries.
std::vector<uint8_t> BuildStoredArchive(const std::vector<ArchiveEntry>& entries);
// The stored entries from the start of the bytes on; false when an entry
// runs past the end.
bool ReadStoredArchive(const std::vector<uint8_t>& bytes, std::vector<ArchiveEntry>* entries);

// The modules of the built-in device: the OS and VM modules and an
// application of three sibling cods.
std::vector<std::vector<uint8_t>> BuiltInJavaModules();

}  // namespace devsim
