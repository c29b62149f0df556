#pragma once
// Unsigned multi-precision integer for the RSA check: 32-bit words, least
// significant first, normalised (zero has no words). Malformed input throws
// CryptoFailure with a fixed text.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace QOR_CFP {

class CryptoFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BigInteger {
 public:
  BigInteger() = default;
  // Big-endian bytes; the length must be a multiple of 4.
  BigInteger(const uint8_t* bytes, size_t length);
  explicit BigInteger(const std::vector<uint8_t>& bytes)
      : BigInteger(bytes.data(), bytes.size()) {}
  explicit BigInteger(uint32_t value);

  // 4 bytes per word, most significant word first; no leading zero words.
  std::vector<uint8_t> ToBytes() const;
  // "0x" and each word from the most significant as 8 hex digits and a space.
  std::string ToHexText() const;

  bool IsZero() const { return words_.empty(); }
  size_t WordCount() const { return words_.size(); }
  const std::vector<uint32_t>& Words() const { return words_; }

  bool IsAtLeast(const BigInteger& other) const;
  bool IsLess(const BigInteger& other) const { return !IsAtLeast(other); }
  // this - other in place; throws when other is larger.
  void Subtract(const BigInteger& other);
  // 0 to 32 bits.
  void ShiftRight(unsigned bits);
  void MultiplyBy(const BigInteger& other);
  void ModBy(const BigInteger& modulus);

  static BigInteger Multiply(const BigInteger& a, const BigInteger& b);
  // a mod m; zero when m is zero.
  static BigInteger Mod(const BigInteger& a, const BigInteger& m);
  // base ^ exponent mod modulus, left to right over every exponent bit.
  static BigInteger ModPow(const BigInteger& base, const BigInteger& exponent,
                           const BigInteger& modulus);

 private:
  void Normalise();
  std::vector<uint32_t> words_;
};

}  // namespace QOR_CFP
