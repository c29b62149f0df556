/*
 * Checks the Base64 encoder and decoder on known vectors, line breaks, stray input and random
 * data. Encode and Decode wrap strings in streams and expect the call to succeed, so the tests
 * compare plain strings. The expected texts also pin down the two flag bits, which decide where
 * line ends appear.
 */
#include "cfp/crypto/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "foundation/streams/ByteStream.h"

using namespace QOR_CFP;

namespace {

// Takes the length from the stream, so zero bytes in decoded data are kept.
std::string Text(const ByteStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Data()), static_cast<size_t>(stream.Length()));
}

std::string Encode(const std::string& input, unsigned flags) {
  ByteStream reader(input.data(), static_cast<int32_t>(input.size()));
  ByteStream writer;
  EXPECT_TRUE(Base64Encode(reader, writer, flags));
  return Text(writer);
}

std::string Decode(const std::string& input) {
  ByteStream reader(input.data(), static_cast<int32_t>(input.size()));
  ByteStream writer;
  EXPECT_TRUE(Base64Decode(reader, writer));
  return Text(writer);
}

TEST(Base64Test, EncodesRfcVectorsAndLines) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : vectors) {
    EXPECT_EQ(Encode(in, 2), out);
    // Without flags, text is closed by a line end, but empty input gives nothing at all.
    EXPECT_EQ(Encode(in, 0), *in ? std::string(out) + "\r\n" : "");
  }
  const std::string a45(45, 'a'), a46(46, 'a'), a90(90, 'a'), a91(91, 'a');
  std::string line = Encode(a45, 0);
  // 45 bytes make 60 characters plus the line end. The 46th byte starts a second line, where a
  // lone 'a' becomes YQ==.
  EXPECT_EQ(line.size(), 62u);
  EXPECT_EQ(line.substr(60), "\r\n");
  std::string two = Encode(a46, 0);
  EXPECT_EQ(two, line + "YQ==\r\n");
  EXPECT_EQ(Encode(a90, 1).size(), 120u);
  EXPECT_EQ(Encode(a90, 1).find('\r'), std::string::npos);
  // 91 bytes need 31 groups of four, 124 characters. The only line end comes after them, not after
  // the first 120.
  std::string ninetyOne = Encode(a91, 1);
  EXPECT_EQ(ninetyOne.size(), 126u);
  EXPECT_EQ(ninetyOne.find("\r\n"), 124u);
  for (const std::string* s : {&a45, &a46, &a90, &a91})
    EXPECT_EQ(Encode(*s, 3).find('\r'), std::string::npos);
}

TEST(Base64Test, EncodesFromThePositionAndAnEndedReaderWritesNothing) {
  ByteStream reader("xxfoobar", 8);
  ASSERT_TRUE(reader.Seek(0, 2));
  ByteStream writer;
  EXPECT_TRUE(Base64Encode(reader, writer, 0));
  EXPECT_EQ(Text(writer), "Zm9vYmFy\r\n");
  // The first call left the reader at its end, so this one succeeds and appends nothing.
  EXPECT_TRUE(Base64Encode(reader, writer, 0));
  EXPECT_EQ(Text(writer), "Zm9vYmFy\r\n");
}

// A stray byte is not an error: decoding stops and keeps what came before. A single character
// carries six bits, too few for a byte, so "Q=" gives nothing.
TEST(Base64Test, DecodesSkippingSpaceAndStoppingAtTheFirstStrayByte) {
  EXPECT_EQ(Decode("QUJD"), "ABC");
  EXPECT_EQ(Decode("Q U\r\nJ\tD"), "ABC");
  EXPECT_EQ(Decode("QUI="), "AB");
  EXPECT_EQ(Decode("QQ=="), "A");
  EXPECT_EQ(Decode("Q="), "");
  EXPECT_EQ(Decode("QUJD=QUJD"), "ABC");
  // The explicit length of 9 keeps the zero byte and the text behind it in the input.
  EXPECT_EQ(Decode(std::string("QUJD\0QUJD", 9)), "ABC");
  EXPECT_EQ(Decode("QUJD-QUJD"), "ABC");
  EXPECT_EQ(Decode(""), "");
}

TEST(Base64Test, RandomBytesRoundTripUnderEveryFlag) {
  std::mt19937 random(9);
  for (unsigned flags = 0; flags < 4; ++flags) {
    // Lengths sit around the three-byte group and the limits at 45 and 90 bytes, where padding and
    // line ends change.
    for (size_t length : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 89u, 90u, 91u, 1000u}) {
      auto bytes = crypto_test::RandomBytes(random, length);
      std::string input(bytes.begin(), bytes.end());
      EXPECT_EQ(Decode(Encode(input, flags)), input) << flags << " " << length;
    }
  }
}

// Both decoders must give the same bytes, also for text with spaces, a lone character or data
// after the padding.
TEST(Base64Test, DecodeAgreesWithTheByteStreamDecoder) {
  for (const char* text : {"QUJD", "Q U\r\nJ\tD", "QUI=", "Q=", "QUJD=QUJD", "Zm9v YmFy"}) {
    ByteStream inPlace(text, static_cast<int32_t>(std::strlen(text)));
    ASSERT_TRUE(inPlace.Base64DecodeInPlace(false));
    EXPECT_EQ(Decode(text), Text(inPlace)) << text;
  }
}

}  // namespace
