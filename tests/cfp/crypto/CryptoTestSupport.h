/*
 * Gives the crypto tests byte vectors to feed in and hex text to compare, so a failed comparison
 * prints readable digits. ReadHexFixture chains the others: ReadFixture loads the raw file, line
 * ends are cut, and FromHex decodes the rest. Problems are recorded with EXPECT, so a helper still
 * returns and the calling test runs on.
 */
#pragma once
// Small helpers of the crypto tests: hex text and the committed fixtures.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/text/HexText.h"

namespace crypto_test {

// Sanitized debug builds run the big-number loops some fifty times slower;
// they get fewer random cases.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  BytesToHex(&text, bytes, count);
  return text;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  EXPECT_TRUE(HexToBytes(bytes.data(), bytes.size(), hex)) << hex;
  return bytes;
}

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(CRYPTO_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> ReadHexFixture(const std::string& name) {
  auto text = ReadFixture(name);
  // FromHex sizes its result from the character count: 256 digits plus CR LF would ask for 129
  // bytes instead of 128.
  std::string hex(text.begin(), text.end());
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return FromHex(hex);
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t count) {
  std::vector<uint8_t> bytes(count);
  // Keeps the low 8 bits of each draw, so a fixed seed repeats the same bytes.
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

}  // namespace crypto_test
