#pragma once
// The standard Base64 alphabet of RFC 4648, shared by every encoder and
// decoder of the system.

#include <cstdint>

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of every byte; -1 for every byte outside the alphabet
// (the padding "=" included).
struct Base64DecodeTable {
  int8_t value[256];
  constexpr Base64DecodeTable() : value{} {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
};
inline constexpr Base64DecodeTable kBase64Values;
