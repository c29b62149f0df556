/*
 * Checks a growable byte stream with one position shared by reading, writing, seeking and removal.
 * The tests separate three sizes that are easy to confuse: the length of the content, the capacity
 * of the block, and the position within the content. They also hold the stream to a rule about
 * memory: bytes past the content must not show older data after growth, a move to another block,
 * or reuse of a released one. The rest covers the in-place Base64 and quoted-printable decoders,
 * which shorten or terminate the content inside its own block.
 */
#include "foundation/streams/ByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Passes the size explicitly, so embedded zero bytes survive. The resulting block has exactly that
// capacity, which several tests below count on.
ByteStream FromText(const std::string& text) {
  return ByteStream(text.data(), static_cast<int32_t>(text.size()));
}

// Takes the full length from the start of the block, whatever the current position is.
std::string Content(const ByteStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Data()),
                     static_cast<size_t>(s.Length()));
}

TEST(ByteStream, NullAndEmptyStreamsCompareByValue) {
  ByteStream def1, def2;
  // A null pointer with count 0 makes an empty stream that has a value, just as "" does. It
  // differs from a default stream, which has none, although both have length 0.
  ByteStream empty1("", 0), empty2(nullptr, 0);
  EXPECT_EQ(def1.Length(), 0);
  EXPECT_EQ(empty1.Length(), 0);
  EXPECT_TRUE(def1 == def2);
  EXPECT_TRUE(empty1 == empty2);
  EXPECT_FALSE(def1 == empty1);
  EXPECT_TRUE(def1 != empty1);

  // A null pointer with a count above zero falls back to the state without a value, instead of
  // claiming five bytes.
  ByteStream nullWithCount(nullptr, 5);
  EXPECT_EQ(nullWithCount.Length(), 0);
  EXPECT_FALSE(nullWithCount.HasValue());
  EXPECT_TRUE(nullWithCount == def1);

  ByteStream abc = FromText("abc"), abd = FromText("abd"), ab = FromText("ab");
  EXPECT_TRUE(abc == FromText("abc"));
  EXPECT_FALSE(abc == abd);
  EXPECT_FALSE(abc == ab);
  EXPECT_TRUE(abc.EqualsBytes("abc", 3));
  EXPECT_FALSE(abc.EqualsBytes("ab", 2));
  EXPECT_FALSE(abc.EqualsBytes(nullptr, 3));
  EXPECT_TRUE(def1.EqualsBytes(nullptr, 0));
}

TEST(ByteStream, CopiesAreDeepAndExact) {
  ByteStream a = FromText("hello");
  a.Seek(0, 3);
  // A copy starts at position 0 and takes only the content: the source's position of 3 is not
  // carried over.
  ByteStream b(a);
  EXPECT_EQ(b.Capacity(), 5);
  EXPECT_EQ(b.Position(), 0);
  EXPECT_EQ(Content(b), "hello");
  // Changing the copy shows that the two streams do not share a block.
  b.Data()[0] = 'j';
  EXPECT_EQ(Content(a), "hello");

  ByteStream c = FromText("something longer");
  // Assigning shorter content also shrinks the block, so the capacity becomes 5 rather than
  // staying at the longer text's size.
  c = a;
  EXPECT_EQ(Content(c), "hello");
  EXPECT_EQ(c.Capacity(), 5);
  c = ByteStream();
  EXPECT_FALSE(c.HasValue());
  EXPECT_EQ(c.Length(), 0);
  // The reference keeps compilers from warning about a plain self-assignment.
  ByteStream& self = c;
  c = self;
  EXPECT_FALSE(c.HasValue());

  ByteStream moved(std::move(a));
  EXPECT_EQ(Content(moved), "hello");
  // Unlike a copy, a move carries the position along.
  EXPECT_EQ(moved.Position(), 3);
}

// Origin 0 counts from the start, 1 from the position and 2 from the end. The end itself is a
// valid target, and a refused seek leaves the position where it was.
TEST(ByteStream, SeekAcceptsOnlyTargetsInsideTheContent) {
  struct Case {
    int32_t origin, offset;
    bool ok;
    int32_t position;
  };
  // Each case starts at position 4 of ten bytes: an offset of 6 from there reaches 10 and is
  // accepted, 7 would reach 11 and is not. The last case adds the largest 32-bit value to 4, a sum
  // that must not wrap into a valid position.
  const Case cases[] = {
      {2, 0, true, 10}, {2, 1, false, 4},  {0, -1, false, 4}, {3, 0, false, 4},
      {-1, 0, false, 4}, {1, -4, true, 0}, {1, 6, true, 10},   {1, 7, false, 4},
      {0, 10, true, 10}, {2, -10, true, 0},
      {1, std::numeric_limits<int32_t>::max(), false, 4},
  };
  for (const Case& c : cases) {
    ByteStream s = FromText("0123456789");
    ASSERT_TRUE(s.Seek(0, 4));
    EXPECT_EQ(s.Seek(c.origin, c.offset), c.ok) << c.origin << "," << c.offset;
    EXPECT_EQ(s.Position(), c.position) << c.origin << "," << c.offset;
  }
}

TEST(ByteStream, WritesGrowWithSlackAndOverwriteInTheMiddle) {
  ByteStream s;
  EXPECT_EQ(s.Write("0123456789", 10), 10);
  // The first growth adds 1024 spare bytes to the 10 needed.
  EXPECT_EQ(s.Capacity(), 1034);
  EXPECT_EQ(s.Length(), 10);
  EXPECT_EQ(s.Position(), 10);
  EXPECT_TRUE(s.HasValue());

  ASSERT_TRUE(s.Seek(0, 3));
  // The write covers positions 3 to 7 and ends at 8, still inside the ten bytes, so the length
  // does not change.
  EXPECT_EQ(s.Write("abcde", 5), 5);
  EXPECT_EQ(Content(s), "012abcde89");
  EXPECT_EQ(s.Length(), 10);
  EXPECT_EQ(s.Position(), 8);

  EXPECT_EQ(s.Write("x", -1), 0);
  EXPECT_EQ(s.Write(nullptr, 3), 0);
  EXPECT_EQ(Content(s), "012abcde89");
}

// Writes 1,280,000 bytes in pieces of 64 and counts how often the capacity changes, which stands
// for a reallocation.
TEST(ByteStream, LaterGrowthIsGeometric) {
  ByteStream s;
  std::vector<uint8_t> chunk(64, 0x5A);
  int reallocations = 0;
  int32_t capacity = 0;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(s.Write(chunk.data(), 64), 64);
    if (s.Capacity() != capacity) {
      ++reallocations;
      capacity = s.Capacity();
    }
  }
  EXPECT_EQ(s.Length(), 64 * 20000);
  // A fixed slack would reallocate once per kilobyte (over 1200 times).
  EXPECT_LT(reallocations, 20);
}

TEST(ByteStream, WritesThatWouldOverflowThePositionFail) {
  ByteStream s = FromText("ab");
  ASSERT_TRUE(s.Seek(0, 1));
  // Position 1 plus the largest count does not fit in 32 bits. The call has to refuse before it
  // touches the source, which holds just two bytes.
  EXPECT_EQ(s.Write("x", std::numeric_limits<int32_t>::max()), 0);
  EXPECT_EQ(Content(s), "ab");
  EXPECT_FALSE(s.Reserve(-1));
  EXPECT_FALSE(s.SetLength(-1));
}

TEST(ByteStream, TextWritersLeaveOutTheTerminator) {
  ByteStream s;
  EXPECT_FALSE(s.WriteText(nullptr));
  EXPECT_FALSE(s.WriteWideText(nullptr));
  // A refused null text leaves the stream without a value, whereas the empty text further down
  // gives it one.
  EXPECT_FALSE(s.HasValue());
  EXPECT_TRUE(s.WriteText("ab"));
  // Wide text goes out as UTF-16 with the low byte first, so U+0416 becomes 0x16, 0x04.
  EXPECT_TRUE(s.WriteWideText(u"A\u0416"));
  EXPECT_TRUE(s.WriteByte(0xFF));
  const uint8_t expected[] = {'a', 'b', 0x41, 0x00, 0x16, 0x04, 0xFF};
  EXPECT_TRUE(s.EqualsBytes(expected, sizeof expected));

  ByteStream empty;
  EXPECT_TRUE(empty.WriteWideText(u""));
  EXPECT_TRUE(empty.HasValue());
}

TEST(ByteStream, SetLengthReallocatesExactly) {
  ByteStream s = FromText("0123456789");
  ASSERT_TRUE(s.Seek(0, 8));
  // Cutting to 4 gives a block of exactly 4 bytes and pulls the position back from 8 to the new
  // end.
  ASSERT_TRUE(s.SetLength(4));
  EXPECT_EQ(s.Length(), 4);
  EXPECT_EQ(s.Capacity(), 4);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(Content(s), "0123");

  ASSERT_TRUE(s.SetLength(6));
  EXPECT_EQ(Content(s), std::string("0123\0\0", 6));

  // Length 0 releases the block, yet the stream still has a value: it equals an empty stream and
  // not a default one.
  ASSERT_TRUE(s.SetLength(0));
  EXPECT_EQ(s.Data(), nullptr);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_TRUE(s.HasValue());
  EXPECT_FALSE(s == ByteStream());
  EXPECT_TRUE(s == ByteStream("", 0));
}

// Eight characters decode to the six bytes "ManMan", while the last two, "Fu", stay in the block
// behind them. Raising the length to 8 must expose zeros there, not those characters.
TEST(ByteStream, GrowingTheLengthNeverBringsBackDecodedInput) {
  ByteStream s = FromText("TWFuTWFu");
  ASSERT_TRUE(s.Base64DecodeInPlace(false));
  ASSERT_EQ(s.Length(), 6);
  ASSERT_TRUE(s.SetLength(8));
  EXPECT_EQ(s.Data()[6], 0);
  EXPECT_EQ(s.Data()[7], 0);
}

// Looks at the block up to its capacity, past the length, since that is where leftovers would
// hide.
bool ZeroFrom(const ByteStream& s, int32_t from) {
  for (int32_t i = from; i < s.Capacity(); ++i)
    if (s.Data()[i] != 0) return false;
  return true;
}

// Small blocks come from the heap and large ones are mapped: every move
// between the two kinds, up and down, keeps the content and leaves the
// bytes past it zero, including older bytes an in-place decode left there.
TEST(ByteStream, EveryReallocationKeepsTheContentAndZeroesTheRest) {
  const int32_t sizes[] = {1000, 300 * 1024, 700 * 1024};
  for (int32_t from : sizes) {
    // Pairs every size with every other and with itself. With 1000 twice, the length goes from 750
    // decoded bytes back to 1000, so the leftovers must be cleared even though the size asked for
    // equals the old capacity.
    for (int32_t to : sizes) {
      SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
      std::string text = "QUJD";  // "ABC"
      while (static_cast<int32_t>(text.size()) < from) text += text;
      // Cuts the text to whole groups of four, so that each group decodes to exactly three bytes.
      text.resize(static_cast<size_t>(from / 4 * 4));
      ByteStream s = FromText(text);
      ASSERT_TRUE(s.Base64DecodeInPlace(false));
      const int32_t decoded = s.Length();
      ASSERT_EQ(decoded, from / 4 * 3);
      ASSERT_TRUE(s.SetLength(to));
      EXPECT_EQ(s.Capacity(), to);
      // What survives is the shorter of the decoded content and the new length: going from 1000 to
      // 716800 keeps 750 bytes, the other way round keeps 1000.
      const int32_t kept = std::min(decoded, to);
      std::string expected = "ABC";
      while (static_cast<int32_t>(expected.size()) < kept) expected += expected;
      expected.resize(static_cast<size_t>(kept));
      EXPECT_EQ(Content(s).substr(0, static_cast<size_t>(kept)), expected);
      EXPECT_TRUE(ZeroFrom(s, kept));
      // Growth by writing at the end.
      ASSERT_TRUE(s.Seek(2, 0));
      std::vector<uint8_t> more(static_cast<size_t>(to), 0x5A);
      // The stream is exactly full after SetLength, so writing at its end has to grow the block,
      // and this kind of growth leaves spare room.
      ASSERT_EQ(s.Write(more.data(), to), to);
      EXPECT_GT(s.Capacity(), s.Length());
      EXPECT_TRUE(ZeroFrom(s, s.Length()));
      EXPECT_EQ(s.Data()[s.Length() - 1], 0x5A);
    }
  }
}

// A large block given back is kept for the next stream that grows: it must
// come back without a byte of its former content.
TEST(ByteStream, AReusedLargeBlockComesBackWiped) {
  const int32_t size = 2 << 20;
  const uint8_t* former = nullptr;
  {
    std::vector<uint8_t> secret(static_cast<size_t>(size), 0xC3);
    ByteStream s(secret.data(), size);
    // The address is kept to be compared later; it is not read through once the stream is gone.
    former = s.Data();
  }
  ByteStream next;
  // SetLength is used because its new bytes must read as zero, so any old 0xC3 would show.
  ASSERT_TRUE(next.SetLength(size));
  EXPECT_EQ(next.Data(), former) << "the block was not reused; the check below proves nothing";
  EXPECT_TRUE(ZeroFrom(next, 0));
}

// Only bytes that ever lay inside the length are wiped when a block goes:
// those an in-place decode left past the new length count too.
TEST(ByteStream, BytesADecodeLeftPastTheLengthAreWipedWithTheBlock) {
  const int32_t size = 2 << 20;
  std::string text;
  for (int32_t i = 0; i < size / 4; ++i) text += "w8PD";  // 0xC3 0xC3 0xC3
  const uint8_t* former = nullptr;
  {
    ByteStream s = FromText(text);
    ASSERT_TRUE(s.Base64DecodeInPlace(false));
    ASSERT_EQ(s.Length(), size / 4 * 3);
    // Confirms that a leftover character really lies in the last byte, half a megabyte past the
    // decoded length, before the block is given back.
    ASSERT_EQ(s.Data()[size - 1], 'D');
    former = s.Data();
  }
  ByteStream next;
  ASSERT_TRUE(next.SetLength(size));
  EXPECT_EQ(next.Data(), former) << "the block was not reused; the check below proves nothing";
  EXPECT_TRUE(ZeroFrom(next, 0));
}

TEST(ByteStream, ReadAndPeek) {
  ByteStream s = FromText("abcdef");
  char buf[16] = {};
  // A negative count means nothing to Read, but Peek below takes it as all that remains.
  EXPECT_EQ(s.Read(buf, -1), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Peek(buf, 2), 2);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(s.Peek(buf, -1), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(s.Read(buf, 100), 2);
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Peek(buf, 1), 0);
  EXPECT_EQ(s.ReadByteOrEnd(), -1);

  ByteStream t = FromText("\xF0z");
  uint8_t b = 0;
  char c = 0;
  // The byte must come back as 240. Were it sign-extended, 0xFF would turn into -1 and look like
  // the end of the stream.
  EXPECT_EQ(t.ReadByteOrEnd(), 0xF0);
  EXPECT_TRUE(t.ReadByte(c));
  EXPECT_EQ(c, 'z');
  EXPECT_FALSE(t.ReadByte(b));
}

TEST(ByteStream, CopyToMovesTheRestOrACount) {
  std::string big(1234, '\0');
  // Stepping by 7 runs through all 256 byte values before repeating, so a copy shifted by a few
  // bytes would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ByteStream src = FromText(big);
  ASSERT_TRUE(src.Seek(0, 100));
  ByteStream dst = FromText("head");
  ASSERT_TRUE(dst.Seek(2, 0));
  // A count of -1 copies from the source's position to its end, here 1234 - 100 = 1134 bytes, and
  // moves both positions.
  EXPECT_TRUE(src.CopyTo(dst, -1));
  EXPECT_EQ(src.Position(), 1234);
  EXPECT_EQ(dst.Position(), 4 + 1134);
  EXPECT_EQ(Content(dst), "head" + big.substr(100));

  ASSERT_TRUE(src.Seek(0, 10));
  ByteStream part;
  EXPECT_TRUE(src.CopyTo(part, 3));
  EXPECT_EQ(Content(part), big.substr(10, 3));
  EXPECT_EQ(src.Position(), 13);
  ASSERT_TRUE(src.Seek(2, -2));
  ByteStream tail;
  // Asking for more than remains is not an error: the last two bytes are copied and the call
  // succeeds.
  EXPECT_TRUE(src.CopyTo(tail, 50));
  EXPECT_EQ(Content(tail), big.substr(1232));
}

// The position of 4 plays no part here. The count goes in as a request and comes back as the
// number of bytes given; 0, negative and too large requests all yield the whole content. The
// caller must free the block with delete[].
TEST(ByteStream, CopyOutTakesBytesFromTheStart) {
  ByteStream s = FromText("abcdef");
  ASSERT_TRUE(s.Seek(0, 4));
  struct Case {
    int32_t asked, given;
  };
  for (Case c : {Case{0, 6}, Case{3, 3}, Case{99, 6}, Case{-1, 6}}) {
    uint8_t* block = nullptr;
    int32_t count = c.asked;
    EXPECT_TRUE(s.CopyOut(block, count));
    EXPECT_EQ(count, c.given);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), count),
              std::string("abcdef").substr(0, c.given));
    delete[] block;
  }
}

TEST(ByteStream, RemoveAtPositionZeroesTheFreedTail) {
  ByteStream s = FromText("abcdefg");
  ASSERT_TRUE(s.Seek(0, 2));
  // Dropping "cde" moves "fg" down and leaves the position alone. The comparison below reads seven
  // bytes, past the new length of 4, to see the three vacated ones cleared.
  EXPECT_TRUE(s.RemoveAtPosition(3));
  EXPECT_EQ(Content(s), "abfg");
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), 7),
            std::string("abfg\0\0\0", 7));
  // Just two bytes follow the position, and a request for three is refused instead of being cut
  // down.
  EXPECT_FALSE(s.RemoveAtPosition(3));
  EXPECT_FALSE(s.RemoveAtPosition(-1));
  EXPECT_TRUE(s.RemoveAtPosition(2));
  EXPECT_EQ(Content(s), "ab");

  ByteStream null;
  EXPECT_FALSE(null.RemoveAtPosition(0));
}

TEST(ByteStream, FindReturnsTheFirstMatchAtOrAfterStart) {
  ByteStream s = FromText("abcabcab");
  int32_t at = -1;
  EXPECT_TRUE(s.Find("ca", 2, 0, at));
  EXPECT_EQ(at, 2);
  EXPECT_TRUE(s.Find("ca", 2, 3, at));
  EXPECT_EQ(at, 5);
  EXPECT_TRUE(s.Find("ab", 2, 6, at));
  EXPECT_EQ(at, 6);
  at = -1;
  // From the last byte on, a match of two bytes cannot fit. The failed searches leave the output
  // at -1, as checked at the end.
  EXPECT_FALSE(s.Find("ab", 2, s.Length() - 1, at));
  EXPECT_FALSE(s.Find("cc", 2, 0, at));
  EXPECT_FALSE(s.Find("a", 1, -1, at));
  EXPECT_FALSE(s.Find("a", 0, 0, at));
  EXPECT_FALSE(s.Find(nullptr, 1, 0, at));
  EXPECT_FALSE(ByteStream().Find("a", 1, 0, at));
  EXPECT_EQ(at, -1);
}

TEST(ByteStream, Base64DecodesInPlace) {
  struct Case {
    std::string in;
    bool terminate;
    std::string out;
  };
  // Characters such as spaces and line ends are skipped, and "=" ends the decoding: "TW=Fu" gives
  // only "M", as the four bits left over from "TW" are dropped. The requested terminator counts
  // towards the length, but empty input stays empty.
  const Case cases[] = {
      {"TWFu", false, "Man"},
      {"TWFu", true, std::string("Man\0", 4)},
      {"TW=Fu", false, "M"},
      {"TW=Fu", true, std::string("M\0", 2)},
      {"TW\r\n F\tu", false, "Man"},
      {"TWE=", false, "Ma"},
      {"AP/+", false, std::string("\x00\xFF\xFE", 3)},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    ByteStream s = FromText(c.in);
    // The position is put at the end first, because decoding must cover the whole content
    // regardless and finish at position 0.
    s.Seek(2, 0);
    EXPECT_TRUE(s.Base64DecodeInPlace(c.terminate));
    EXPECT_EQ(Content(s), std::string(c.out.data(), c.out.size())) << c.in;
    EXPECT_EQ(s.Position(), 0);
  }
  ByteStream none;
  EXPECT_TRUE(none.Base64DecodeInPlace(true));
  EXPECT_EQ(none.Length(), 0);
}

TEST(ByteStream, QuotedPrintableDecodesInPlace) {
  struct Case {
    std::string in, out;
  };
  // An "=" before a line end joins the lines, and "=00" puts a real zero byte in the middle.
  // Broken escapes are kept as they stand. A raw zero byte in the input ends the decoding, so
  // "ab", zero, "cd" yields "ab". Each result gains a terminator that counts in its length.
  const Case cases[] = {
      {"a=3Db=\r\nc=00d", std::string("a=bc\0d\0", 7)},
      {"=ZZ", std::string("=ZZ\0", 4)},
      {"x=4", std::string("x=4\0", 4)},
      {"=0x", std::string("=0x\0", 4)},
      {"=e9=E9", std::string("\xE9\xE9\0", 3)},
      {std::string("ab\0cd", 5), std::string("ab\0", 3)},
  };
  for (const Case& c : cases) {
    ByteStream s = FromText(c.in);
    EXPECT_TRUE(s.QuotedPrintableDecodeInPlace());
    EXPECT_EQ(Content(s), c.out) << c.in;
    EXPECT_EQ(s.Position(), 0);
  }

  ByteStream empty;
  // Reserved but unfilled memory decodes to a single byte, the terminator.
  ASSERT_TRUE(empty.Reserve(8));
  EXPECT_TRUE(empty.QuotedPrintableDecodeInPlace());
  EXPECT_EQ(Content(empty), std::string("\0", 1));
}

TEST(ByteStream, QuotedPrintableGrowsForTheTerminator) {
  // A stream built from a range has no spare byte: the terminator needs
  // one more.
  ByteStream s = FromText("plain");
  ASSERT_EQ(s.Capacity(), 5);
  EXPECT_TRUE(s.QuotedPrintableDecodeInPlace());
  EXPECT_EQ(Content(s), std::string("plain\0", 6));
  EXPECT_GE(s.Capacity(), 6);
}

TEST(ByteStream, WipeZeroesTheWholeBlockAndKeepsTheShape) {
  ByteStream s = FromText("secret");
  s.Seek(0, 2);
  s.Wipe();
  // Wiping changes the bytes alone; length and position stay as they were.
  EXPECT_EQ(s.Length(), 6);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(Content(s), std::string(6, '\0'));
}

}  // namespace
