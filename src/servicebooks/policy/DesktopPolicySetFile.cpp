/*
 * Converts the cached policy set between bytes and fields; parser and formatter must agree on the
 * offsets, with the number at 4, the name at 8 and the data right after the header.
 */
#include "servicebooks/policy/DesktopPolicySetFile.h"

#include <cstring>

namespace {

constexpr size_t kNameField = 32;

}  // namespace

bool ParseDesktopPolicySet(const uint8_t* bytes, size_t size, DesktopPolicySet& set) {
  if (bytes == nullptr || size < kDesktopPolicySetHeaderSize) return false;
  const size_t headerSize = static_cast<size_t>(bytes[0] | (bytes[1] << 8));
  if (headerSize != kDesktopPolicySetHeaderSize) return false;
  set.number = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
               (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
  const char* name = reinterpret_cast<const char*>(bytes + 8);
  // The bounded search never leaves the name field, even when it holds no NUL.
  set.name.assign(name, strnlen(name, kNameField - 1));
  set.data.assign(bytes + kDesktopPolicySetHeaderSize, bytes + size);
  return true;
}

std::vector<uint8_t> FormatDesktopPolicySet(uint32_t number, const std::string& name, const uint8_t* data,
                                            size_t size) {
  const size_t dataSize = data != nullptr ? size : 0;
  // Filling with zeros supplies the high bytes of the two 16-bit header fields and the NUL after
  // the name.
  std::vector<uint8_t> bytes(kDesktopPolicySetHeaderSize + dataSize, 0);
  bytes[0] = static_cast<uint8_t>(kDesktopPolicySetHeaderSize);
  bytes[2] = 1;
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(number >> (8 * i));
  // The name may hold a NUL of its own; the field keeps what comes before.
  const size_t nameLength = strnlen(name.c_str(), kNameField - 1);
  std::memcpy(bytes.data() + 8, name.data(), nameLength);
  if (dataSize != 0) std::memcpy(bytes.data() + kDesktopPolicySetHeaderSize, data, dataSize);
  return bytes;
}
