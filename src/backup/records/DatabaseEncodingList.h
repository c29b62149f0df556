#pragma once
// Up to 16 one-byte encoding codes that the host and the device exchange;
// a plain value.

#include <cstdint>

struct DatabaseEncodingList {
  static constexpr uint16_t kMaxCodes = 16;

  uint8_t codes[kMaxCodes] = {};
  uint16_t count = 0;

  void assign(const DatabaseEncodingList& other);
  // Equal counts and every code of the other among ours: one-sided when
  // codes repeat.
  bool equals(const DatabaseEncodingList& other) const;
  bool contains_all(const DatabaseEncodingList& other) const;
  void remove_duplicates();
  bool operator==(const DatabaseEncodingList& other) const { return equals(other); }
  bool operator!=(const DatabaseEncodingList& other) const { return !equals(other); }
};
