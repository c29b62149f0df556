#pragma once
// "DesktopPolicySet.bin", the cached desktop part of the IT policy: a
// 40-byte little-endian header (header size 40, format version 1, policy
// number, policy name in 32 bytes NUL-terminated) and the desktop policy
// data to the end of the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char kDesktopPolicySetFileName[] = "DesktopPolicySet.bin";
inline constexpr size_t kDesktopPolicySetHeaderSize = 40;

struct DesktopPolicySet {
  uint32_t number = 0;
  std::string name;
  std::vector<uint8_t> data;
};

// False for a file shorter than its header or whose header size is not
// exactly 40 (a smaller one would take the number and name from outside
// the header). A name without NUL in its 32 bytes is cut at 31 characters.
bool ParseDesktopPolicySet(const uint8_t* bytes, size_t size, DesktopPolicySet& set);

// The header (name cut to 31 characters) followed by the data.
std::vector<uint8_t> FormatDesktopPolicySet(uint32_t number, const std::string& name, const uint8_t* data,
                                            size_t size);
