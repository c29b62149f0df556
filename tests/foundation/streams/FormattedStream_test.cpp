/*
 * Checks a reader and writer of length-prefixed binary values by writing through a
 * FormattedStream, comparing the exact bytes in the ByteStream beneath it, then rewinding and
 * reading them back. The two objects share one position: a write or read through the formatter
 * moves the ByteStream, and seeking the ByteStream decides what the formatter reads next. A plain
 * value is a length followed by its content, and a tagged value puts a tag byte in front, so reads
 * must follow the order of the writes. The failure cases also pin down what happens to the
 * position and to the caller's output.
 */
#include "foundation/streams/FormattedStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies from the start of the buffer whatever the current position is, so it can be used right
// after writing, before any rewind.
Bytes Content(const ByteStream& s) {
  return Bytes(s.Data(), s.Data() + s.Length());
}

// The vector dies on return, so the callers rely on the stream having bytes of its own. They also
// read without seeking first, so a new stream has to start at position 0.
ByteStream StreamOf(std::initializer_list<uint8_t> bytes) {
  Bytes v(bytes);
  return ByteStream(v.data(), static_cast<int32_t>(v.size()));
}

TEST(FormattedStream, VarUIntEncodings) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  // Groups of seven bits, highest first, with the top bit set on each byte but the last. 300 is 2
  // * 128 + 44, giving 0x82 then 0x2C; 16384 is the first value here that needs a third byte.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {300, {0x82, 0x2C}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {2147483647, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    ByteStream s;
    FormattedStream f(s);
    ASSERT_TRUE(f.WriteVarUInt(c.value));
    EXPECT_EQ(Content(s), c.bytes) << c.value;
    ASSERT_TRUE(s.Seek(0, 0));
    // Starts at 1 so that the case of value 0 cannot pass with the output left unset.
    uint32_t back = 1;
    EXPECT_TRUE(f.ReadVarUInt(back));
    EXPECT_EQ(back, c.value);
  }
  ByteStream s;
  FormattedStream f(s);
  // 0x80000000 is one above the largest accepted value. The refusal must come before any output:
  // the tagged form may not leave its tag behind, hence the length of 0.
  EXPECT_FALSE(f.WriteVarUInt(0x80000000u));
  EXPECT_FALSE(f.WriteTaggedVarUInt(1, 0x80000000u));
  EXPECT_EQ(s.Length(), 0);
}

TEST(FormattedStream, BadVarUIntsFail) {
  // The first entry decodes to 15 * 2^28 + 2^28 - 1 = 0xFFFFFFFF, whose top bit is the sign. The
  // last one has 0x20 followed by five groups, which would move it up 35 bits to 2^40.
  const std::vector<Bytes> bad = {
      {0x8F, 0xFF, 0xFF, 0xFF, 0x7F},        // negative
      {0x81, 0x80},                          // runs out
      {},                                    // nothing at all
      {0xA0, 0x80, 0x80, 0x80, 0x80, 0x00},  // bits beyond 32 would be lost
  };
  for (const Bytes& b : bad) {
    ByteStream s(b.data(), static_cast<int32_t>(b.size()));
    FormattedStream f(s);
    // A failed read must leave this value as it was, with no partly decoded number in it.
    uint32_t v = 99;
    EXPECT_FALSE(f.ReadVarUInt(v));
    EXPECT_EQ(v, 99u);
  }
  // Leading zero groups lose nothing and are accepted.
  ByteStream padded = StreamOf({0x80, 0x80, 0x80, 0x80, 0x80, 0x05});
  FormattedStream f(padded);
  uint32_t v = 0;
  EXPECT_TRUE(f.ReadVarUInt(v));
  EXPECT_EQ(v, 5u);
}

TEST(FormattedStream, MinimalIntegers) {
  struct Case {
    uint32_t value;
    // Whether a three-byte length may be used. It matters only for values that need exactly three
    // bytes: when false, 0x123456 is widened to four with a leading zero.
    bool three;
    Bytes bytes;
  };
  const Case cases[] = {
      {0x123456, true, {0x03, 0x12, 0x34, 0x56}},
      {0x123456, false, {0x04, 0x00, 0x12, 0x34, 0x56}},
      {0, true, {0x01, 0x00}},
      {0xFF, false, {0x01, 0xFF}},
      {0x100, false, {0x02, 0x01, 0x00}},
      {0xFFFFFFFF, true, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    ByteStream s;
    FormattedStream f(s);
    ASSERT_TRUE(f.WriteIntValue(c.value, c.three));
    EXPECT_EQ(Content(s), c.bytes) << std::hex << c.value;
    s.Seek(0, 0);
    uint32_t back = 0;
    EXPECT_TRUE(f.ReadIntValue(back));
    EXPECT_EQ(back, c.value);
  }

  struct Case64 {
    uint64_t value;
    Bytes bytes;
  };
  // The 64-bit writer has no such widening: the length is simply the count of bytes up to the
  // highest nonzero one, so 0x123456 takes 3 and 0x100000000 takes 5.
  const Case64 cases64[] = {
      {0x100000000ull, {0x05, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {0x123456ull, {0x03, 0x12, 0x34, 0x56}},
      {0x0000FFFF00000000ull, {0x06, 0xFF, 0xFF, 0, 0, 0, 0}},
      {0x00ABCDEF00000001ull, {0x07, 0xAB, 0xCD, 0xEF, 0, 0, 0, 1}},
      {0xFFFFFFFFFFFFFFFFull, {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case64& c : cases64) {
    ByteStream s;
    FormattedStream f(s);
    ASSERT_TRUE(f.WriteInt64Value(c.value));
    EXPECT_EQ(Content(s), c.bytes) << std::hex << c.value;
    s.Seek(0, 0);
    uint64_t back = 0;
    EXPECT_TRUE(f.ReadInt64Value(back));
    EXPECT_EQ(back, c.value);
  }
}

TEST(FormattedStream, RawIntegersAreBigEndian) {
  ByteStream s;
  FormattedStream f(s);
  // Only the low byte of the argument is written, so 0x1AB becomes 0xAB.
  ASSERT_TRUE(f.WriteByte(0x1AB));
  ASSERT_TRUE(f.WriteUInt16(0x0102));
  ASSERT_TRUE(f.WriteUInt32(0x03040506));
  ASSERT_TRUE(f.WriteUInt64(0x0708090A0B0C0D0Eull));
  EXPECT_EQ(Content(s), (Bytes{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));

  s.Seek(0, 0);
  uint8_t b;
  int16_t i16;
  int32_t i32;
  int64_t i64;
  ASSERT_TRUE(f.ReadByte(b));
  ASSERT_TRUE(f.ReadUInt16(i16));
  ASSERT_TRUE(f.ReadUInt32(i32));
  ASSERT_TRUE(f.ReadUInt64(i64));
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(i16, 0x0102);
  EXPECT_EQ(i32, 0x03040506);
  EXPECT_EQ(i64, 0x0708090A0B0C0D0Ell);
  // The 1 + 2 + 4 + 8 = 15 bytes written are used up by now, so one more read has to fail.
  EXPECT_FALSE(f.ReadByte(b));

  // Bytes beyond the output's width shift out of the top.
  ByteStream wide = StreamOf({0x11, 0x22, 0x33, 0x44, 0x55});
  FormattedStream w(wide);
  uint32_t v = 0;
  ASSERT_TRUE(w.ReadBigEndian(5, v));
  EXPECT_EQ(v, 0x22334455u);
  // A count of 0 succeeds even at the end of the stream, and it sets the output to 0 instead of
  // keeping the old value.
  ASSERT_TRUE(w.ReadBigEndian(0, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(w.ReadBigEndian(1, v));
}

TEST(FormattedStream, FixedWidthValuesRoundTrip) {
  ByteStream s;
  FormattedStream f(s);
  ASSERT_TRUE(f.WriteTaggedByte(1, 0x7E));
  ASSERT_TRUE(f.WriteTaggedUInt16(2, 0xBEEF));
  ASSERT_TRUE(f.WriteTaggedUInt32(3, 0xDEADBEEF));
  ASSERT_TRUE(f.WriteTaggedUInt64(4, 0x0123456789ABCDEFull));
  ASSERT_TRUE(f.WriteTaggedInt(5, 0x10000, false));
  ASSERT_TRUE(f.WriteTaggedInt64(6, 0x1122334455ull));
  ASSERT_TRUE(f.WriteTaggedVarUInt(7, 300));
  // Tag 5 shows the widening again, 0x10000 taking four bytes, while tag 6 takes the five bytes
  // its value needs. Tag 7 has length 2 because 300 encodes as two bytes.
  EXPECT_EQ(Content(s),
            (Bytes{1, 1, 0x7E, 2, 2, 0xBE, 0xEF, 3, 4, 0xDE, 0xAD, 0xBE, 0xEF,
                   4, 8, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                   5, 4, 0, 1, 0, 0, 6, 5, 0x11, 0x22, 0x33, 0x44, 0x55,
                   7, 2, 0x82, 0x2C}));

  s.Seek(0, 0);
  uint8_t b = 0;
  // The 16-bit value is read into a 32-bit output. 0xBEEF has its top bit set, so getting it back
  // unchanged shows that it is not sign-extended.
  uint32_t u16 = 0, u32 = 0, i = 0, var = 0;
  uint64_t u64 = 0, i64 = 0;
  EXPECT_TRUE(f.ReadTaggedByte(1, b));
  EXPECT_TRUE(f.ReadTaggedUInt16(2, u16));
  EXPECT_TRUE(f.ReadTaggedUInt32(3, u32));
  EXPECT_TRUE(f.ReadTaggedUInt64(4, u64));
  EXPECT_TRUE(f.ReadTaggedInt(5, i));
  EXPECT_TRUE(f.ReadTaggedInt(6, i64));
  EXPECT_TRUE(f.ReadTaggedVarUInt(7, var));
  EXPECT_EQ(b, 0x7E);
  EXPECT_EQ(u16, 0xBEEFu);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 0x0123456789ABCDEFull);
  EXPECT_EQ(i, 0x10000u);
  EXPECT_EQ(i64, 0x1122334455ull);
  EXPECT_EQ(var, 300u);
  // Nothing left over means each read took exactly the bytes its write produced.
  EXPECT_EQ(s.Remaining(), 0);
}

// A failed read does not rewind. A caller that wants to try another reading has to remember the
// position and seek back itself.
TEST(FormattedStream, ReaderFailuresConsumeWhatTheyRead) {
  {
    ByteStream s = StreamOf({0x02, 0xAA, 0xBB});
    FormattedStream f(s);
    uint32_t v = 7;
    // The length must be 4 for this type. It is 2, so the read stops after the length byte and the
    // content stays unread.
    EXPECT_FALSE(f.ReadUInt32Value(v));
    EXPECT_EQ(s.Position(), 1);
    EXPECT_EQ(v, 7u);
  }
  {
    ByteStream s = StreamOf({0x05, 1, 2, 3});
    FormattedStream f(s);
    int32_t length = -9;
    EXPECT_FALSE(f.ReadLength(length));
    EXPECT_EQ(length, -9);
  }
  {
    ByteStream s = StreamOf({0x03, 0x01, 0x09});
    FormattedStream f(s);
    uint8_t v = 0;
    // The tag found is 3, not 2. It has been consumed by the time the mismatch is known, so the
    // position is 1.
    EXPECT_FALSE(f.ReadTaggedByte(2, v));
    EXPECT_EQ(s.Position(), 1);
  }
  {
    ByteStream s = StreamOf({0x01, 0x02, 0x09, 0x09});
    FormattedStream f(s);
    uint8_t v = 0;
    EXPECT_FALSE(f.ReadTaggedByte(1, v));  // a byte value must have length 1
    EXPECT_EQ(s.Position(), 2);
  }
  {
    ByteStream s = StreamOf({0x01, 0x02});
    FormattedStream f(s);
    uint32_t v = 0;
    // Two of the four bytes exist, and both are consumed although the read fails.
    EXPECT_FALSE(f.ReadUInt32(v));
    EXPECT_EQ(s.Position(), 2);
  }
}

TEST(FormattedStream, PeekTypeReportsEncodedTypesWithoutTheirBit) {
  struct Case {
    uint8_t byte;
    bool whole;
    uint8_t seen;
  };
  // The top bit is dropped from 0x86 and 0xEF but kept in 0xF2, and asking for the whole byte
  // returns 0x86 as it stands. Peeking never moves the position.
  for (Case c : {Case{0x86, false, 0x06}, Case{0x86, true, 0x86}, Case{0xF2, false, 0xF2},
                 Case{0xEF, false, 0x6F}, Case{0x06, false, 0x06}}) {
    ByteStream s(&c.byte, 1);
    FormattedStream f(s);
    uint8_t type = 0;
    f.PeekType(type, c.whole);
    EXPECT_EQ(type, c.seen) << int(c.byte);
    EXPECT_EQ(s.Position(), 0);
  }
  ByteStream empty;
  FormattedStream f(empty);
  uint8_t type = 0x55;
  f.PeekType(type);
  EXPECT_EQ(type, 0x55);
}

TEST(FormattedStream, TextAndByteValues) {
  ByteStream s;
  FormattedStream f(s);
  ASSERT_TRUE(f.WriteTaggedText(6, "abc"));
  EXPECT_EQ(Content(s), (Bytes{0x06, 0x03, 0x61, 0x62, 0x63}));
  // The cast selects the pointer overload. The refused write may leave no bytes, because the reads
  // below expect tag 7 directly after the value of tag 6.
  EXPECT_FALSE(f.WriteTaggedText(6, static_cast<const char*>(nullptr)));
  ASSERT_TRUE(f.WriteTaggedText(7, std::string("de\0f", 4)));
  ASSERT_TRUE(f.WriteStringValue(std::string("x\0y", 3)));
  ASSERT_TRUE(f.WriteTaggedBytes(8, Bytes{9, 8, 7}));
  // A null pointer is fine with a count of 0 and writes an empty value; with a nonzero count it is
  // refused.
  ASSERT_TRUE(f.WriteTaggedBytes(9, nullptr, 0));
  EXPECT_FALSE(f.WriteTaggedBytes(9, nullptr, 2));

  s.Seek(0, 0);
  // The readers that fill a bare pointer hand over an array that the caller must release with
  // delete[].
  char* text = nullptr;
  ASSERT_TRUE(f.ReadTaggedText(6, text));
  EXPECT_STREQ(text, "abc");
  delete[] text;
  ASSERT_TRUE(f.ReadTaggedText(7, text));
  // Seen through a char pointer the text ends at its embedded zero, whereas the std::string read
  // below keeps all three characters.
  EXPECT_STREQ(text, "de");
  delete[] text;
  std::string str;
  ASSERT_TRUE(f.ReadStringValue(str));
  EXPECT_EQ(str, std::string("x\0y", 3));
  uint8_t* block = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(f.ReadTaggedBytes(8, block, count));
  EXPECT_EQ(Bytes(block, block + count), (Bytes{9, 8, 7}));
  delete[] block;
  Bytes vec = {1};
  ASSERT_TRUE(f.ReadTaggedBytes(9, vec));
  EXPECT_TRUE(vec.empty());
  // By now the stream is used up, so the next read fails. Unlike the integer readers, this one
  // empties its output on failure.
  vec = {1, 2};
  EXPECT_FALSE(f.ReadTaggedBytes(9, vec));
  EXPECT_TRUE(vec.empty());
}

TEST(FormattedStream, TextPairs) {
  struct Case {
    const char* first;
    const char* second;
    Bytes value;
    const char* readFirst;
    const char* readSecond;
  };
  // Both texts share one value with a zero byte between them. A second text equal to the first is
  // left out, so the reader reports it as null, just as if none had been given. A missing first
  // text reads back as an empty string, not as null.
  const Case cases[] = {
      {"ab", "cd", {'a', 'b', 0, 'c', 'd'}, "ab", "cd"},
      {"ab", "ab", {'a', 'b'}, "ab", nullptr},
      {"ab", nullptr, {'a', 'b'}, "ab", nullptr},
      {nullptr, "cd", {0, 'c', 'd'}, "", "cd"},
      {nullptr, nullptr, {}, "", nullptr},
  };
  for (const Case& c : cases) {
    ByteStream s;
    FormattedStream f(s);
    ASSERT_TRUE(f.WriteTaggedPair(4, c.first, c.second));
    Bytes expected = {4, static_cast<uint8_t>(c.value.size())};
    expected.insert(expected.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(Content(s), expected);
    // Lands on index 1, past the tag, because ReadPairValue expects to start at the length.
    s.Seek(0, 1);
    char* a = nullptr;
    // A non-null junk pointer proves that the reader stores null itself when there is no second
    // text. Without that, the delete[] below would act on a bogus address.
    char* b = reinterpret_cast<char*>(1);
    ASSERT_TRUE(f.ReadPairValue(a, b));
    EXPECT_STREQ(a, c.readFirst);
    if (c.readSecond)
      EXPECT_STREQ(b, c.readSecond);
    else
      EXPECT_EQ(b, nullptr);
    delete[] a;
    delete[] b;
  }
}

TEST(FormattedStream, NestedStreams) {
  ByteStream inner;
  FormattedStream record(inner);
  ASSERT_TRUE(record.WriteTaggedByte(1, 5));
  ASSERT_TRUE(record.WriteTaggedVarUInt(2, 1000));

  ByteStream outer;
  FormattedStream f(outer);
  inner.Seek(0, 0);
  // A count of -1 takes the whole rewound stream: 3 bytes for tag 1 and 4 for tag 2, where 1000 is
  // 0x87 0x68, so the length written is 7.
  ASSERT_TRUE(f.WriteTaggedStream(0x20, inner, -1));
  // A byte after the nested value, so that a reader running past the declared length would be
  // noticed.
  ASSERT_TRUE(f.WriteByte(0xEE));
  EXPECT_EQ(outer.Length(), 2 + inner.Length() + 1);

  outer.Seek(0, 0);
  ByteStream back;
  int32_t count = 0;
  ASSERT_TRUE(f.ReadTaggedStream(0x20, back, count));
  EXPECT_EQ(count, inner.Length());
  EXPECT_EQ(back.Position(), 0);
  EXPECT_TRUE(back == inner);
  FormattedStream nested(back);
  uint8_t b = 0;
  uint32_t v = 0;
  EXPECT_TRUE(nested.ReadTaggedByte(1, b));
  EXPECT_TRUE(nested.ReadTaggedVarUInt(2, v));
  EXPECT_EQ(v, 1000u);

  // Asking for more than the source holds writes a length that matches
  // what follows.
  ByteStream src = StreamOf({1, 2, 3});
  ByteStream out;
  FormattedStream g(out);
  ASSERT_TRUE(g.WriteStreamValue(src, 50));
  EXPECT_EQ(Content(out), (Bytes{3, 1, 2, 3}));

  ByteStream raw = StreamOf({1, 2, 3});
  FormattedStream r(raw);
  ByteStream dest;
  // The read fails, yet the three bytes that were there are delivered and the destination is left
  // rewound.
  EXPECT_FALSE(r.ReadStream(dest, 5));
  EXPECT_EQ(Content(dest), (Bytes{1, 2, 3}));
  EXPECT_EQ(dest.Position(), 0);
}

TEST(FormattedStream, ClampedAvailableAnd32BitLengthReads) {
  {
    ByteStream s = StreamOf({0x05, 'a', 'b', 'c'});
    FormattedStream f(s);
    uint8_t* block = nullptr;
    int32_t length = 0, left = 0;
    // The length is the declared 5 and the last output is the number of bytes really present, 3.
    // Only that many bytes of the block may be used.
    ASSERT_TRUE(f.ReadBytesValueClamped(block, length, left));
    EXPECT_EQ(length, 5);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{'a', 'b', 'c'}));
    delete[] block;
  }
  {
    ByteStream s = StreamOf({'a', 'b', 'c'});
    FormattedStream f(s);
    uint8_t* block = nullptr;
    int32_t left = 0;
    ASSERT_TRUE(f.ReadAvailable(10, block, left));
    EXPECT_EQ(left, 3);
    EXPECT_EQ(Bytes(block, block + 3), (Bytes{'a', 'b', 'c'}));
    delete[] block;
  }
  struct Case {
    Bytes bytes;
    bool ok;
  };
  // The length here is four bytes, big-endian. 0xFFFFFFFE would be -2 as a signed number and must
  // fail like any length beyond the data; the last case is too short to hold a length at all.
  const Case cases[] = {
      {{0, 0, 0, 2, 'h', 'i'}, true},
      {{0, 0, 0, 0}, true},
      {{0, 0, 0, 3, 'h', 'i'}, false},
      {{0xFF, 0xFF, 0xFF, 0xFE, 'h'}, false},
      {{0, 0, 2}, false},
  };
  for (const Case& c : cases) {
    ByteStream s(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    FormattedStream f(s);
    char* text = nullptr;
    EXPECT_EQ(f.ReadText32(text), c.ok);
    if (c.ok) {
      // Building a string from the bare pointer needs a terminating zero, so the reader must
      // supply one even for a length of 0.
      EXPECT_EQ(std::string(text), std::string(c.bytes.begin() + 4, c.bytes.end()));
    }
    delete[] text;
    s.Seek(0, 0);
    // On failure this reader keeps the old string, where the vector reader above clears its
    // output.
    std::string str = "keep";
    EXPECT_EQ(f.ReadString32(str), c.ok);
    if (!c.ok) {
      EXPECT_EQ(str, "keep");
    }
    s.Seek(0, 0);
    EXPECT_EQ(f.SkipValue32(), c.ok);
  }
}

TEST(FormattedStream, SkipValue) {
  ByteStream s = StreamOf({0x02, 9, 9, 0x01, 7, 0x05, 1});
  FormattedStream f(s);
  // Steps over the length byte and 2 content bytes to position 3. The second value ends at 5, and
  // the third claims 5 bytes with only 1 left, so it fails.
  EXPECT_TRUE(f.SkipValue());
  EXPECT_EQ(s.Position(), 3);
  EXPECT_TRUE(f.SkipValue());
  EXPECT_FALSE(f.SkipValue());
}

TEST(FormattedStream, SkipEncodingHeader) {
  struct Case {
    Bytes bytes;
    // Index of the first byte after the header. It equals the size of the value when no text
    // remains.
    int32_t start;
  };
  // A first byte with its top bit clear is the whole header. Otherwise entries follow, each a byte
  // and then a count measured from the count's own index, until a zero byte ends them. With two
  // entries, the counts at 2 and 4 lead to 3 and 5, the zero is at 5 and the text starts at 6. A
  // count that leads past the end yields the full size.
  const Case cases[] = {
      {{}, 0},
      {{0x00, 'a'}, 1},
      {{0x22}, 1},
      {{0x80}, 1},
      {{0x80, 0x00, 'a'}, 2},
      // One entry whose count of 2 puts the terminator at index 2 + 2.
      {{0x80, 0x07, 0x02, 0xAA, 0x00, 'a'}, 5},
      // A count of 0 points at its own zero byte.
      {{0x81, 0x07, 0x00, 'a', 'b'}, 3},
      // Two entries.
      {{0x80, 0x07, 0x01, 0x08, 0x01, 0x00, 'z'}, 6},
      // Counts that run past the value.
      {{0x80, 0x07, 0x09, 'a'}, 4},
      {{0x80, 0x07, 0x81}, 3},
      {{0x80, 0x07, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0}, 8},
      {{0x80, 0x07, 0x02, 0xAA}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormattedStream::SkipEncodingHeader(c.bytes.data(),
                                                  static_cast<int32_t>(c.bytes.size())),
              c.start)
        << testing::PrintToString(c.bytes);
  }
}

TEST(FormattedStream, CapabilitiesChooseTheAllowedEncodings) {
  ByteStream target;
  FormattedStream f(target);
  EXPECT_FALSE(f.Utf8Allowed());
  EXPECT_FALSE(f.Utf16Allowed());
  ByteStream both = StreamOf({0x21, 0x30, 0x05});
  f.SetCapabilities(&both);
  EXPECT_TRUE(f.Utf8Allowed());
  EXPECT_TRUE(f.Utf16Allowed());
  ByteStream none = StreamOf({0x02, 0x0F});
  f.SetCapabilities(&none);
  EXPECT_FALSE(f.Utf8Allowed());
  EXPECT_FALSE(f.Utf16Allowed());
  ByteStream empty("", 0);
  FormattedStream g(target, &both);
  EXPECT_TRUE(g.Utf16Allowed());
  // Both encodings were allowed until here, so the false answers below come from the replacement
  // and not from the initial state.
  g.SetCapabilities(&empty);
  EXPECT_FALSE(g.Utf8Allowed());
  g.SetCapabilities(nullptr);
  EXPECT_FALSE(g.Utf16Allowed());
}

TEST(FormattedStream, SwapUtf16BytesWorksInPlace) {
  uint8_t bytes[] = {0x04, 0x16, 0x00, 0x41};
  // The count is in 16-bit units, so 2 covers all four bytes. With source and destination the
  // same, both bytes of a unit must be read before either is overwritten.
  SwapUtf16Bytes(bytes, bytes, 2);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x16, 0x04, 0x41, 0x00}));
}

}  // namespace
