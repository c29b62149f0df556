/*
 * Routing texts such as "(0x11:1,2,3)" are encoded for a routing kind and compared with the
 * expected bytes. Numbers in a group are shuffled while encoding, so most tests hold a fixed
 * shuffle for their duration, and the last one supplies its own source and then uses the default.
 * A positive result is the encoded length, 0 means that nothing usable was found and -1 that the
 * output did not fit. The size tests rest on the layout that the first test spells out byte by
 * byte.
 */
#include "servicebooks/settings/RoutingInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "servicebooks/support/FixedRoutingShuffle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoding of `text`, or {-1 marker} when it is refused.
struct Encoded {
  // Bytes are kept for a positive result only; 0 and -1 both leave the vector empty, so tests that
  // must tell them apart look at the result.
  int result = 0;
  Bytes bytes;
};

Encoded Encode(int kind, const std::string& text, size_t capacity = kRoutingInfoCapacity) {
  // Sixteen marker bytes follow the room given to the encoder, and the check below looks for
  // changes in them.
  Bytes out(capacity + 16, 0xEE);
  Encoded encoded;
  encoded.result = EncodeRoutingInfo(kind, text, out.data(), capacity);
  if (encoded.result > 0) encoded.bytes.assign(out.begin(), out.begin() + encoded.result);
  // Nothing is written past the room given.
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(capacity), out.end(), [](uint8_t b) { return b == 0xEE; }));
  return encoded;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Numbers(3, 100) gives "100,101,102", with no comma in front of the first.
std::string Numbers(int count, int first) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text;
}

TEST(RoutingInfoTest, KindOneAndTwoGroupsInTheOrderOfTheShuffle) {
  servicebooks_test::FixedRoutingShuffle fixed;
  // After the two opening bytes, fields follow as tag, group code, length and value. The name "US"
  // has length 3 because its zero byte counts. The number field has length 0x0D, or 13: a count
  // byte of 3 and three numbers of four bytes, highest byte first. A single zero byte ends the
  // whole.
  EXPECT_EQ(Encode(1, "(0x11:1,2,3)").bytes,
            Concat({{0x20, 0x08, 0x01, 0x11, 0x01, 0x01, 0x07, 0x11, 0x01, 0x04, 0x02, 0x11, 0x03, 0x55, 0x53, 0x00,
                     0x09, 0x11, 0x0D, 0x03},
                    {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},
                    {0x03, 0x11, 0x01, 0x13, 0x00}}));
  // A group for kind 2 is skipped under kind 1.
  EXPECT_EQ(Encode(1, "(0x21:1)").result, 0);
  EXPECT_EQ(Encode(2, "(0x21:1)").bytes,
            (Bytes{0x20, 0x08, 0x01, 0x21, 0x01, 0x02, 0x02, 0x21, 0x03, 0x55, 0x53, 0x00, 0x05, 0x21, 0x05, 0x01,
                   0x00, 0x00, 0x00, 0x01, 0x03, 0x21, 0x01, 0x13, 0x00}));
}

TEST(RoutingInfoTest, RegionNamesNumbersAndKindThree) {
  servicebooks_test::FixedRoutingShuffle fixed;
  // A quoted name replaces the region's.
  Encoded named = Encode(1, "(0x12:\"Home\",7)");
  // Length 5 is the four letters of the name and its zero byte.
  const Bytes nameField = {0x02, 0x12, 0x05, 0x48, 0x6F, 0x6D, 0x65, 0x00};
  EXPECT_NE(std::search(named.bytes.begin(), named.bytes.end(), nameField.begin(), nameField.end()),
            named.bytes.end());
  // Code 18 without a quoted name is "Canada".
  Encoded canada = Encode(1, "(18:7)");
  const Bytes canadaField = {0x02, 0x12, 0x07, 'C', 'a', 'n', 'a', 'd', 'a', 0x00};
  EXPECT_NE(std::search(canada.bytes.begin(), canada.bytes.end(), canadaField.begin(), canadaField.end()),
            canada.bytes.end());
  // Eight digits from 2 upwards stay hexadecimal; five digits are decimal.
  Encoded numbers = Encode(1, "(0x11:20000000,12345)");
  // Length 9 is the count byte and two numbers of four bytes; 12345 is 0x3039.
  const Bytes numberField = {0x09, 0x11, 0x09, 0x02, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x39};
  EXPECT_NE(std::search(numbers.bytes.begin(), numbers.bytes.end(), numberField.begin(), numberField.end()),
            numbers.bytes.end());
  // 0x1E counts the 30 bytes after it, up to the closing zero. The part after the slash comes
  // first, as "abc" with its zero byte, then the address 0A 00 00 01, then the port 3101 as 0C 1D,
  // and last the 7 as 00 07.
  EXPECT_EQ(Encode(3, "(0x31:10.0.0.1:3101:7/abc)").bytes,
            (Bytes{0x30, 0x40, 0x80, 0x1E, 0x20, 0x04, 0x00, 0x00, 0x00, 0x31, 0x02, 0x02, 0x3F, 0x00, 0x12,
                   0x04, 0x61, 0x62, 0x63, 0x00, 0x10, 0x05, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x14, 0x05, 0x01,
                   0x0C, 0x1D, 0x00, 0x07, 0x00}));
}

TEST(RoutingInfoTest, MalformedTextsAndGroups) {
  servicebooks_test::FixedRoutingShuffle fixed;
  const Bytes one = Encode(1, "(0x11:1)").bytes;
  // An empty reference would let every comparison below pass on two empty results.
  ASSERT_FALSE(one.empty());
  // Kinds 4 and 0 give nothing even for a well-formed group, and so does text that doesn't open
  // with a bracket or never closes it. 4294967296 is one more than 32 bits hold. The kind 3 texts
  // fail for an address part above 255, a port above 65535, a missing slash part and an address of
  // three parts.
  struct Case {
    int kind;
    const char* text;
    bool givesOne;  // else nothing
  } cases[] = {
      {4, "(0x41:1)", false},
      {0, "(0x11:1)", false},
      {1, "x(0x11:1)", false},
      {1, "(0x11:1", false},
      {1, "", false},
      // A broken group is skipped and the reader goes on after its ")".
      {1, "(0x11:zz)(0x11:1)", true},
      {1, "(0x11:)(0x11:1)", true},
      {1, "(0x11:\"Home)(0x11:1)", true},
      {1, "(0x11:\"Home\"7)(0x11:1)", true},
      {1, "(0x11 1)(0x11:1)", true},
      {1, "(0x111:1)(0x11:1)", true},
      {1, "(0x11:4294967296)(0x11:1)", true},
      {1, "(0x11:1)x(0x11:1)", true},
      {3, "(0x31:10.0.0.256:1:2/a)", false},
      {3, "(0x31:10.0.0.1:70000:2/a)", false},
      {3, "(0x31:10.0.0.1:1:2)", false},
      {3, "(0x31:10.0.1:1:2/a)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Encoded encoded = Encode(c.kind, c.text);
    if (c.givesOne) {
      // Comparing with the bytes of one group also shows that the broken part left nothing behind
      // in the output.
      EXPECT_EQ(encoded.bytes, one);
    } else {
      EXPECT_EQ(encoded.result, 0);
    }
  }
}

TEST(RoutingInfoTest, OutputBeyondItsRoomIsRefusedWhole) {
  servicebooks_test::FixedRoutingShuffle fixed;
  // 2 + (22 + 4 x 63) + (20 + L + 4 x 53) + 1 bytes: 512 with a name of
  // three letters, 513 with four.
  const std::string first = "(0x11:" + Numbers(63, 1) + ")";
  EXPECT_EQ(Encode(1, first + "(0x11:\"abc\"," + Numbers(53, 100) + ")").result, 512);
  EXPECT_EQ(Encode(1, first + "(0x11:\"abcd\"," + Numbers(53, 100) + ")").result, -1);
  // A list too long for its count byte is a broken group.
  EXPECT_EQ(Encode(1, "(0x11:" + Numbers(64, 1) + ")").result, 0);
  // A long text stops early rather than growing without end.
  std::string huge;
  for (int i = 0; i < 200; ++i) huge += first;
  EXPECT_EQ(Encode(1, huge).result, -1);
  // With no room the result is -1, and a null output pointer is accepted.
  EXPECT_EQ(EncodeRoutingInfo(1, "(0x11:1)", nullptr, 0), -1);
}

TEST(RoutingInfoTest, TheShuffleDrawsFromTheSourceAndKeepsEveryNumber) {
  int draws = 0;
  // The source refers to the local counter, so the previous source must be put back before this
  // test ends. Three items take two draws, since the last one left has nothing to swap with.
  RoutingShuffleSource previous = SetRoutingShuffleSource([&draws](uint32_t) {
    ++draws;
    return 0u;
  });
  Encoded reordered = Encode(1, "(0x11:1,2,3)");
  SetRoutingShuffleSource(previous);
  EXPECT_EQ(draws, 2);
  // Swapping each last item with the first: 1,2,3 -> 3,2,1 -> 2,3,1.
  const Bytes order = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1};
  EXPECT_NE(std::search(reordered.bytes.begin(), reordered.bytes.end(), order.begin(), order.end()),
            reordered.bytes.end());

  // The random default: the same numbers in some order.
  Encoded random = Encode(1, "(0x11:1,2,3,4,5)");
  ASSERT_EQ(random.bytes.size(), 2u + 22u + 20u + 1u);
  std::vector<uint32_t> numbers;
  // Numbers start after the 2 opening bytes and 18 bytes of fields before them, the latter being
  // the 22 fixed bytes less the 4-byte field that follows the numbers.
  for (size_t at = 2 + 18; at < 2 + 18 + 20; at += 4)
    numbers.push_back(static_cast<uint32_t>(random.bytes[at] << 24 | random.bytes[at + 1] << 16 |
                                            random.bytes[at + 2] << 8 | random.bytes[at + 3]));
  // The default order isn't predictable, so sorting checks that no number was lost or doubled.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
