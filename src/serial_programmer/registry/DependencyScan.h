#pragma once
// The records of a module's ".qordep" section: declared APIs (a name with
// a version range) and API requirements (a name with a least version).
// A record is recognised by its first word, which holds the record's own
// address; a record that is shorter than its fixed part, runs past the
// section or whose name does not end inside it is no record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "serial_programmer/registry/AddressMapping.h"

namespace flintmark {

inline constexpr uint32_t kRequirementFixedSize = 10;
inline constexpr uint32_t kApiFixedSize = 18;
// The widest version range, carried by the library's own API records.
inline constexpr uint32_t kWidestVersion = 0xFFFF;

struct DependencyRecord {
  bool requirement = false;
  std::string name;
  uint32_t version = 0;  // requirement: (major << 8) | minor
  uint32_t lower = 0;    // API: lower bound
  uint32_t upper = 0;    // API: upper bound
};

// Calls `onRecord` for every record in the section, in order. The section's
// bytes are `section`, reached through `mapping` by the addresses the
// records hold.
void ScanDependencySection(const uint8_t* section, size_t size, const AddressMapping& mapping,
                           const std::function<void(const DependencyRecord&)>& onRecord);

}  // namespace flintmark
