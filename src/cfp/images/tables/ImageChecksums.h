#pragma once
// The 16-bit and 32-bit ones'-complement checksums some factory image parts
// carry, and the radio modem's BCD version word. Only the low 16 bits of a
// length count. The start value cancels the checksum field's own
// contribution when the field lies inside the data, so the stored checksum
// does not depend on what the field held before.

#include <cstdint>

namespace QOR_CFP {

uint16_t ComputeChecksum16(const uint8_t* data, uint32_t length, const uint16_t* field);
uint32_t ComputeChecksum32(const uint8_t* data, uint32_t length, const uint32_t* field);
uint16_t SetChecksum16(uint8_t* data, uint32_t length, uint16_t* field);
uint32_t SetChecksum32(uint8_t* data, uint32_t length, uint32_t* field);
// False when the data is not 2-byte (4-byte) aligned in memory.
bool CheckChecksum16(const uint8_t* data, uint32_t length, const uint16_t* field);
bool CheckChecksum32(const uint8_t* data, uint32_t length, const uint32_t* field);

// Each of the three low bytes, two BCD digits, becomes their two-digit
// number; the top byte stays.
uint32_t DecodeBcdVersion(uint32_t word);

}  // namespace QOR_CFP
