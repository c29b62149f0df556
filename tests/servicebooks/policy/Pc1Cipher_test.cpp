/*
 * Checks the cipher against one fixed ciphertext, then as a round trip under the right key and
 * under a key that differs by one bit. The cipher works in place on byte vectors, and every pass
 * builds its own object from the 16 key bytes.
 */
#include "servicebooks/policy/Pc1Cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t kKey[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Pc1CipherTest, KnownAnswer) {
  std::vector<uint8_t> data = Bytes("Limit {Mail} = 5\n");
  Pc1Cipher cipher(kKey);
  cipher.Encipher(data.data(), data.size());
  const std::vector<uint8_t> expected = {0xd2, 0xf1, 0x09, 0x51, 0x54, 0x5f, 0x1c, 0x0f, 0x4d,
                                         0x89, 0xea, 0x5b, 0x13, 0x28, 0xd7, 0xc9, 0xba};
  EXPECT_EQ(data, expected);
}

TEST(Pc1CipherTest, DecipherUndoesEncipherAndKeyMatters) {
  const std::vector<uint8_t> plain = Bytes("A=1\\\n2\n;comment\n[S]\nTimeStamp=T1\n");
  std::vector<uint8_t> data = plain;
  {
    Pc1Cipher cipher(kKey);
    cipher.Encipher(data.data(), data.size());
  }
  EXPECT_NE(data, plain);
  // A copy, so that the failed attempt with the other key leaves data for the last step.
  std::vector<uint8_t> wrong = data;
  uint8_t otherKey[16];
  std::memcpy(otherKey, kKey, sizeof otherKey);
  // Turns the last key byte from 'f' (0x66) into 'g' (0x67).
  otherKey[15] ^= 1;
  {
    Pc1Cipher cipher(otherKey);
    cipher.Decipher(wrong.data(), wrong.size());
  }
  EXPECT_NE(wrong, plain);
  // Each object starts from the beginning of a file.
  Pc1Cipher cipher(kKey);
  cipher.Decipher(data.data(), data.size());
  EXPECT_EQ(data, plain);
}

}  // namespace
