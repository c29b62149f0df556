/*
 * Computes and checks ones' complement checksums over 16-bit or 32-bit little-endian words, and
 * decodes BCD version bytes. The checksum field may lie inside the data, since the sum starts out
 * reduced by its current value. The Set and Check functions can therefore share one computation,
 * and setting a field again gives the same value.
 */
#include "cfp/images/tables/ImageChecksums.h"

#include <cstring>

namespace QOR_CFP {

namespace {

template <typename T>
bool Inside(const uint8_t* data, uint32_t length, const T* field) {
  const auto* p = reinterpret_cast<const uint8_t*>(field);
  return field != nullptr && data != nullptr && p >= data && p + sizeof(T) <= data + length;
}

template <typename T>
T Load(const T* field) {
  // Copying bytewise lets the field sit at an unaligned address.
  T value;
  std::memcpy(&value, field, sizeof value);
  return value;
}

}  // namespace

uint16_t ComputeChecksum16(const uint8_t* data, uint32_t length, const uint16_t* field) {
  // Only the low 16 bits of the length count: 0x10004 covers four bytes.
  length &= 0xFFFF;
  // Subtracting the field cancels its own words in the sum below, which works if it starts at an
  // even offset. Without a field, bytes 01 00 02 00 give 0xFFFF + 1 + 2 = 0x10002, fold to 3 and
  // return 0xFFFC.
  uint64_t sum = Inside(data, length, field) ? 0xFFFFu - Load(field) : 0xFFFFu;
  uint32_t i = 0;
  for (; i + 2 <= length; i += 2) sum += static_cast<uint32_t>(data[i] | data[i + 1] << 8);
  if (i < length) sum += data[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint32_t ComputeChecksum32(const uint8_t* data, uint32_t length, const uint32_t* field) {
  length &= 0xFFFF;
  uint64_t sum = Inside(data, length, field) ? 0xFFFFFFFFu - Load(field) : 0xFFFFFFFFu;
  auto add = [&sum](uint32_t word) {
    sum += word;
    // Folding the carry after each word keeps the sum within 32 bits, so no final fold is needed.
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  };
  uint32_t i = 0;
  for (; i + 4 <= length; i += 4)
    add(uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 | uint32_t{data[i + 3]} << 24);
  if (i < length) {
    uint32_t partial = 0;
    // Missing high bytes count as zero: a tail of AA BB CC adds 0x00CCBBAA.
    for (uint32_t k = 0; i + k < length; ++k) partial |= uint32_t{data[i + k]} << (8 * k);
    add(partial);
  }
  return static_cast<uint32_t>(~sum);
}

uint16_t SetChecksum16(uint8_t* data, uint32_t length, uint16_t* field) {
  const uint16_t value = ComputeChecksum16(data, length, field);
  if (field != nullptr) std::memcpy(field, &value, sizeof value);
  return value;
}

uint32_t SetChecksum32(uint8_t* data, uint32_t length, uint32_t* field) {
  const uint32_t value = ComputeChecksum32(data, length, field);
  if (field != nullptr) std::memcpy(field, &value, sizeof value);
  return value;
}

bool CheckChecksum16(const uint8_t* data, uint32_t length, const uint16_t* field) {
  // An odd data address fails the check outright, though the compute function accepts one.
  if (field == nullptr || (reinterpret_cast<uintptr_t>(data) & 1) != 0) return false;
  return ComputeChecksum16(data, length, field) == Load(field);
}

bool CheckChecksum32(const uint8_t* data, uint32_t length, const uint32_t* field) {
  if (field == nullptr || (reinterpret_cast<uintptr_t>(data) & 3) != 0) return false;
  return ComputeChecksum32(data, length, field) == Load(field);
}

uint32_t DecodeBcdVersion(uint32_t word) {
  uint32_t out = word & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t byte = (word >> shift) & 0xFF;
    // Each byte becomes at most 99 and so stays in its place; the top byte is passed through.
    // 0x01234567 gives 0x01172D43, that is 23, 45 and 67 in binary.
    out |= (((byte >> 4) * 10) % 100 + (byte & 0xF) % 10) << shift;
  }
  return out;
}

}  // namespace QOR_CFP
