/*
 * Checks how FormattedStream writes and reads text for a peer whose accepted encodings arrive as a
 * capability list. A field is a type byte, a length and the value; setting 0x80 in the type byte
 * says that the value opens with an encoding byte. The low half of that byte selects the encoding,
 * and upper bits carry flags that the stream gathers while reading and repeats when writing.
 * Single strings, string pairs and raw decoding are tested first with exact bytes, then random
 * records of all tagged kinds make a round trip.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/streams/FormattedStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Content(const ByteStream& s) { return Bytes(s.Data(), s.Data() + s.Length()); }

ByteStream StreamOf(const Bytes& b) {
  return ByteStream(b.data(), static_cast<int32_t>(b.size()));
}

// Takes ownership of the array and returns its text. Null becomes a visible marker, so that a
// missing string cannot pass for an empty one.
std::u16string Owned(char16_t* text) {
  std::unique_ptr<char16_t[]> hold(text);
  return text ? std::u16string(text) : std::u16string(u"<null>");
}

TEST(FormattedStreamText, WideStringEncodingFollowsThePeer) {
  struct Case {
    const char* name;
    Bytes caps;  // empty: no list at all
    std::u16string text;
    Bytes expected;
  };
  // Text that fits Windows-1252 stays plain whatever the list says. Otherwise the shorter encoding
  // wins: two Chinese characters take 4 bytes in UTF-16, high byte first, against 6 in UTF-8.
  // Three Cyrillic letters take 6 either way, and the tie goes to UTF-8 even though the list names
  // just UTF-16. With no usable entry, characters outside Windows-1252 become "?".
  const Case cases[] = {
      {"no list: plain with ?", {}, u"a\u0416b", {0x05, 0x03, 'a', '?', 'b'}},
      {"Windows-1252 text stays plain", {0x00, 0x01}, u"\u20AC\u00E9",
       {0x05, 0x02, 0x80, 0xE9}},
      {"UTF-16 listed, Cyrillic is not longer in UTF-8", {0x01}, u"\u0416\u0417\u0418",
       {0x85, 0x07, 0x00, 0xD0, 0x96, 0xD0, 0x97, 0xD0, 0x98}},
      {"UTF-16 listed, CJK is shorter in UTF-16", {0x01}, u"\u4E2D\u6587",
       {0x85, 0x05, 0x01, 0x4E, 0x2D, 0x65, 0x87}},
      {"only UTF-8 listed", {0x10}, u"\u4E2D",
       {0x85, 0x04, 0x00, 0xE4, 0xB8, 0xAD}},
      {"unknown entries allow nothing", {0x02, 0x0F}, u"\u0416", {0x05, 0x01, '?'}},
      {"plain line ends become CR", {}, u"\na\r\nb\nc\r", {0x05, 0x07, 13, 'a', 13, 'b', 13, 'c', 13}},
      {"UTF-8 line ends become LF", {0x00}, u"\u0416\r\nx\r",
       {0x85, 0x06, 0x00, 0xD0, 0x96, 10, 'x', 10}},
  };
  for (const Case& c : cases) {
    ByteStream caps = StreamOf(c.caps);
    ByteStream out;
    // An empty list in the table stands for passing no list at all.
    FormattedStream f(out, c.caps.empty() ? nullptr : &caps);
    ASSERT_TRUE(f.WriteTaggedWideString(5, c.text)) << c.name;
    EXPECT_EQ(Content(out), c.expected) << c.name;
  }
  ByteStream out;
  FormattedStream f(out);
  // The cast picks the pointer overload. The refusal comes before any output, so no lone type byte
  // is left in the stream.
  EXPECT_FALSE(f.WriteTaggedWideString(5, static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(out.Length(), 0);
}

TEST(FormattedStreamText, EncodedReadsGatherPeerFlags) {
  // Three fields follow one another. The first has the unknown encoding 2 with flag 0x20, the
  // second holds nothing but its encoding byte, and the third is UTF-8 with flags 0x50.
  ByteStream in = StreamOf({0x85, 0x02, 0x22, 'x', 0x85, 0x01, 0x22, 0x85, 0x03, 0x50, 0xD0, 0x96});
  FormattedStream f(in);
  std::u16string text = u"stale";
  // The read fails, but it empties the old text, keeps the flag and steps over the whole field, so
  // the next read starts at the second one.
  EXPECT_FALSE(f.ReadTaggedWideString(5, text));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(f.PeerFlags(), 0x20);
  // With no text behind the encoding byte the result is an empty string, even though encoding 2 is
  // unknown.
  EXPECT_TRUE(f.ReadTaggedWideString(5, text));
  EXPECT_EQ(text, u"");
  char16_t* wide = nullptr;
  ASSERT_TRUE(f.ReadTaggedWideString(5, wide));
  EXPECT_EQ(Owned(wide), u"\u0416");
  // Flags add up over the fields: 0x20 from the first two and 0x50 from the third make 0x70.
  EXPECT_EQ(f.PeerFlags(), 0x70);

  // A new capability list keeps the flags, and written encoding bytes carry
  // them.
  ByteStream caps = StreamOf({0x00});
  f.SetCapabilities(&caps);
  EXPECT_EQ(f.PeerFlags(), 0x70);
  ByteStream flagged = StreamOf({0x81, 0x01, 0x30});
  FormattedStream h(flagged, &caps);
  ASSERT_TRUE(h.ReadTaggedWideString(1, text));
  EXPECT_EQ(h.PeerFlags(), 0x30);
  ASSERT_TRUE(h.WriteTaggedWideString(2, u"\u0416"));
  // The first field takes three bytes, and the write lands right behind it. The encoding byte is
  // 0x30: UTF-8 is 0, combined with the flags gathered from the read.
  EXPECT_EQ(Bytes(flagged.Data() + 3, flagged.Data() + flagged.Length()),
            (Bytes{0x82, 0x03, 0x30, 0xD0, 0x96}));
}

TEST(FormattedStreamText, WideStringReadFailures) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Lengths are stored in groups of seven bits, high group first. 0x8F, 0xFF, 0xFF, 0xFF, 0x7F
  // fills all 32 bits, which is -1 as a signed number and must be refused.
  const Case cases[] = {
      {"type differs", {0x06, 0x01, 'a'}},
      {"truncated value", {0x05, 0x04, 'a'}},
      {"no length", {0x05}},
      {"unknown encoding", {0x85, 0x02, 0x05, 'a'}},
      {"negative length", {0x05, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    ByteStream in = StreamOf(c.bytes);
    FormattedStream f(in);
    char16_t* text = nullptr;
    EXPECT_FALSE(f.ReadTaggedWideString(5, text)) << c.name;
    EXPECT_EQ(text, nullptr);
  }
}

TEST(FormattedStreamText, EncodedTextsDecode) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::u16string text;
  };
  // A zero character ends the text early, while the rest of the value still belongs to the field.
  // An odd last byte in UTF-16 is taken as a high byte, so 0x41 becomes U+4100. Where the encoding
  // byte has 0x80 set, two further header bytes are passed over before the text; if they use up
  // the value, the text is empty.
  const Case cases[] = {
      {"plain Windows-1252", {0x05, 0x03, 0x93, 'x', 0x94}, u"\u201Cx\u201D"},
      {"plain stops at a zero byte", {0x05, 0x03, 'a', 0, 'b'}, u"a"},
      {"UTF-8 stops at a zero byte", {0x85, 0x05, 0x00, 0xD0, 0x96, 0x00, 'z'}, u"\u0416"},
      {"UTF-16 stops at a zero unit", {0x85, 0x07, 0x01, 0x04, 0x16, 0, 0, 0, 'z'}, u"\u0416"},
      {"UTF-16 odd byte pairs with a zero", {0x85, 0x04, 0x01, 0x04, 0x16, 0x41}, u"\u0416\u4100"},
      {"extended header skipped", {0x85, 0x06, 0x80, 0x07, 0x00, 'h', 'i', 0}, u"hi"},
      {"header fills the value", {0x85, 0x03, 0x80, 0x07, 0x09}, u""},
      {"empty plain", {0x05, 0x00}, u""},
      {"empty encoded", {0x85, 0x00}, u""},
  };
  for (const Case& c : cases) {
    ByteStream in = StreamOf(c.bytes);
    FormattedStream f(in);
    std::u16string text;
    ASSERT_TRUE(f.ReadTaggedWideString(5, text)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(FormattedStreamText, StringPairs) {
  struct Case {
    const char* name;
    Bytes caps;
    const char16_t* first;
    const char16_t* second;
    Bytes expected;
    std::u16string readFirst, readSecond;
  };
  // The two texts share one encoding and are parted by one zero, two bytes wide in UTF-16. One
  // character outside Windows-1252 therefore moves both texts out of the plain form. Here UTF-16
  // wins whenever it is listed, unlike for single strings, where the shorter form decides. Equal
  // texts are stored once and the second reads back as null; a null first text leaves just the
  // separator in front.
  const Case cases[] = {
      {"plain pair", {}, u"ab", u"cd", {0x03, 0x05, 'a', 'b', 0, 'c', 'd'}, u"ab", u"cd"},
      {"equal texts once", {}, u"ab", u"ab", {0x03, 0x02, 'a', 'b'}, u"ab", u"<null>"},
      {"no second", {0x01}, u"\u0416", nullptr, {0x83, 0x03, 0x01, 0x04, 0x16}, u"\u0416", u"<null>"},
      {"UTF-16 preferred", {0x00, 0x01}, u"\u0416", u"x",
       {0x83, 0x07, 0x01, 0x04, 0x16, 0, 0, 0, 'x'}, u"\u0416", u"x"},
      {"UTF-8 when UTF-16 is not allowed", {0x00}, u"a", u"\u0416",
       {0x83, 0x05, 0x00, 'a', 0, 0xD0, 0x96}, u"a", u"\u0416"},
      {"null first", {}, nullptr, u"cd", {0x03, 0x03, 0, 'c', 'd'}, u"<null>", u"cd"},
      {"plain narrows with ?", {}, u"\u0416", u"b", {0x03, 0x03, '?', 0, 'b'}, u"?", u"b"},
  };
  for (const Case& c : cases) {
    ByteStream caps = StreamOf(c.caps);
    ByteStream out;
    FormattedStream f(out, c.caps.empty() ? nullptr : &caps);
    ASSERT_TRUE(f.WriteTaggedStringPair(3, c.first, c.second)) << c.name;
    EXPECT_EQ(Content(out), c.expected) << c.name;
    out.Seek(0, 0);
    char16_t* a = nullptr;
    char16_t* b = nullptr;
    // No type is passed in: the call accepts whichever type byte comes first and takes from it
    // whether the value is encoded.
    ASSERT_TRUE(f.ReadStringPair(a, b)) << c.name;
    EXPECT_EQ(Owned(a), c.readFirst) << c.name;
    EXPECT_EQ(Owned(b), c.readSecond) << c.name;
  }
}

TEST(FormattedStreamText, StringPairReadsTheExtraByteAndFailures) {
  ByteStream in = StreamOf({0x83, 0x05, 0x10, 0x07, 'a', 0, 'b'});
  FormattedStream f(in);
  char16_t* a = nullptr;
  char16_t* b = nullptr;
  uint8_t extra = 0;
  // When the third argument is given, one byte between the encoding byte and the first text is
  // handed back separately, here 0x07.
  ASSERT_TRUE(f.ReadStringPair(a, b, &extra));
  EXPECT_EQ(extra, 0x07);
  EXPECT_EQ(Owned(a), u"a");
  EXPECT_EQ(Owned(b), u"b");
  EXPECT_EQ(f.PeerFlags(), 0x10);

  const std::vector<Bytes> bad = {
      {0x83, 0x01, 0x00},              // only the encoding byte
      {0x03, 0x00},                    // nothing at all
      {0x83, 0x03, 0x80, 0x07, 0x09},  // header fills the value
      {0x03, 0x04, 'a'},               // truncated
  };
  for (const Bytes& bytes : bad) {
    ByteStream s = StreamOf(bytes);
    FormattedStream g(s);
    // Cleared for every case, so that a pointer from an earlier read cannot hide what this one
    // did.
    a = b = nullptr;
    EXPECT_FALSE(g.ReadStringPair(a, b)) << testing::PrintToString(bytes);
    EXPECT_EQ(a, nullptr);
  }
  ByteStream one = StreamOf({0x03, 0x01, 'z'});
  FormattedStream g(one);
  EXPECT_FALSE(g.ReadStringPair(a, b, &extra));  // the extra byte leaves nothing
  ByteStream unknown = StreamOf({0x83, 0x03, 0x05, 'a', 'b'});
  FormattedStream h(unknown);
  // An unknown encoding makes this call succeed with both texts null, whereas ReadTaggedWideString
  // reports failure for it. Callers have to check the pointers too.
  ASSERT_TRUE(h.ReadStringPair(a, b));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

TEST(FormattedStreamText, DecodeText) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint8_t code;
    bool lineEnds;
    std::u16string text;
  };
  // Code 0 is UTF-8, 1 is UTF-16 and 255 is Windows-1252; an unknown code or invalid UTF-8 gives
  // null. An odd last byte of UTF-16 is dropped here, not padded as in a tagged read. When line
  // ends are converted, a lone CR, a lone LF and a CR LF pair each become one CR LF.
  const Case cases[] = {
      {"UTF-8", {'a', 0xD0, 0x96}, 0, false, u"a\u0416"},
      {"invalid UTF-8 gives null", {0xC0, 0x80}, 0, false, u"<null>"},
      {"UTF-16", {0x04, 0x16, 0x00, 0x41, 0x42}, 1, false, u"\u0416A"},
      {"Windows-1252", {0x80, 0xE9}, 255, false, u"\u20AC\u00E9"},
      {"unknown code", {'a'}, 7, false, u"<null>"},
      {"line ends to CR LF", {'\n', 'a', '\r', 'b', '\r', '\n', 'c', '\r'}, 255, true,
       u"\r\na\r\nb\r\nc\r\n"},
      {"line ends kept", {'a', '\n'}, 0, false, u"a\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Owned(FormattedStream::DecodeText(c.bytes.data(),
                                                static_cast<int32_t>(c.bytes.size()),
                                                c.code, c.lineEnds)),
              c.text)
        << c.name;
  }
  uint8_t any = 'a';
  // A count of zero still returns an allocated empty string, so null is left to mean failure.
  EXPECT_EQ(Owned(FormattedStream::DecodeText(&any, 0, 0, false)), u"");
  EXPECT_EQ(FormattedStream::DecodeText(nullptr, 3, 0, false), nullptr);
}

TEST(FormattedStreamText, Utf8AndWindows1252Values) {
  ByteStream out;
  FormattedStream f(out);
  // CR LF shrinks to LF before the length is taken, which makes it 4: two bytes for the letter,
  // one for the LF and one for "b". WriteUtf8 below adds its text without a length.
  ASSERT_TRUE(f.WriteUtf8Value(u"\u0416\r\nb"));
  ASSERT_TRUE(f.WriteUtf8(u"x"));
  EXPECT_FALSE(f.WriteUtf8Value(nullptr));
  EXPECT_EQ(Content(out), (Bytes{0x04, 0xD0, 0x96, 0x0A, 'b', 'x'}));

  ByteStream in = StreamOf({0x03, 0x93, 0x94, 0x00, 0x01, 'q'});
  FormattedStream g(in);
  char16_t* text = nullptr;
  // The zero byte ends the text after two characters, yet all three bytes are consumed; otherwise
  // the next read would take that zero for a length.
  ASSERT_TRUE(g.ReadTextValueAsWide(text));
  EXPECT_EQ(Owned(text), u"\u201C\u201D");
  ASSERT_TRUE(g.ReadTextValueAsWide(text));
  EXPECT_EQ(Owned(text), u"q");
}

TEST(FormattedStreamText, EncodeForPeerLongTexts) {
  // Long texts go through heap buffers of the right size, whatever the form.
  std::u16string cjk(5000, u'\u6587');
  ByteStream caps = StreamOf({0x00});
  ByteStream out;
  FormattedStream f(out, &caps);
  std::string bytes;
  // A start value that is no encoding, so the check below shows that the call really set the code.
  uint8_t code = 0xEE;
  ASSERT_TRUE(f.EncodeForPeer(cjk.c_str(), true, bytes, code));
  EXPECT_EQ(code, FormattedStream::kEncodingUtf8);
  // Each character takes three bytes in UTF-8. UTF-16 would need 10000 bytes in all but is not on
  // the list.
  EXPECT_EQ(bytes.size(), 15000u);
  ASSERT_TRUE(f.WriteTaggedWideString(9, cjk));
  out.Seek(0, 0);
  std::u16string back;
  ASSERT_TRUE(f.ReadTaggedWideString(9, back));
  EXPECT_EQ(back, cjk);
}

// Random records of every tagged kind, under every capability list, read
// back exactly as written.
TEST(FormattedStreamText, TaggedFieldsRoundTrip) {
  // The fixed seed produces the same records on each run, so a failure can be repeated.
  std::mt19937 random(20261217);
  // All of these exist in Windows-1252, so without a capability list nothing turns into "?".
  // Neither set holds line ends or zero characters, which writing or reading would alter.
  const std::u16string plainChars = u"aZ09 .?\u00E9\u00FF\u20AC\u2122\u0152";
  const std::u16string wideChars = u"aZ\u00E9\u20AC\u0416\u044F\u4E2D\u6587\U0001F600\u05D0";
  const std::vector<Bytes> capLists = {{}, {0x00}, {0x01}, {0x00, 0x01}};
  for (const Bytes& capList : capLists) {
    const bool anyEncoding = !capList.empty();
    auto randomText = [&](size_t maxLength) {
      const std::u16string& chars = anyEncoding ? wideChars : plainChars;
      std::u16string text;
      size_t n = random() % maxLength;
      for (size_t i = 0; i < n; ++i) text.push_back(chars[random() % chars.size()]);
      // Keep surrogate pairs whole.
      for (size_t i = 0; i < text.size(); ++i) {
        // Characters are drawn one UTF-16 unit at a time, which can split U+1F600 into halves. A
        // high half forces its partner into the next place or is removed at the end of the text,
        // and a low half on its own becomes "x".
        if (text[i] == 0xD83D) {
          if (i + 1 < text.size())
            text[i + 1] = 0xDE00;
          else
            text.pop_back();
        } else if (text[i] == 0xDE00 && (i == 0 || text[i - 1] != 0xD83D)) {
          text[i] = u'x';
        }
      }
      return text;
    };
    ByteStream caps = StreamOf(capList);
    for (int round = 0; round < 50; ++round) {
      ByteStream out;
      FormattedStream f(out, anyEncoding ? &caps : nullptr);
      struct Field {
        int kind;
        uint8_t type;
        uint64_t number;
        std::u16string text;
        std::u16string text2;
        Bytes bytes;
      };
      std::vector<Field> fields;
      for (int i = 0; i < 12; ++i) {
        // Types stay below 0x70, which leaves bit 0x80 free to mark encoded values.
        Field field{static_cast<int>(random() % 9), static_cast<uint8_t>(random() % 0x70),
                    (uint64_t{random()} << 32) | random(), randomText(40), randomText(8), {}};
        // The random shift spreads the numbers over all magnitudes; unshifted, nearly all would
        // need the longest form.
        if (field.kind == 2) field.number >>= random() % 64;
        // A pair with nothing in it cannot be read back.
        if (field.kind == 8 && field.text.empty()) field.text.push_back(u'p');
        // Up to 299 bytes, so that some lengths pass 127 and no longer fit in a single group of
        // seven bits.
        for (size_t b = random() % 300; b > 0; --b) field.bytes.push_back(static_cast<uint8_t>(random()));
        switch (field.kind) {
          case 0: ASSERT_TRUE(f.WriteTaggedByte(field.type, static_cast<uint8_t>(field.number))); break;
          // The last argument is chosen at random and not recorded: the reader must get the same
          // number back either way.
          case 1: ASSERT_TRUE(f.WriteTaggedInt(field.type, static_cast<uint32_t>(field.number), random() % 2)); break;
          case 2: ASSERT_TRUE(f.WriteTaggedInt64(field.type, field.number)); break;
          case 3: ASSERT_TRUE(f.WriteTaggedUInt16(field.type, static_cast<uint16_t>(field.number))); break;
          case 4: ASSERT_TRUE(f.WriteTaggedUInt32(field.type, static_cast<uint32_t>(field.number))); break;
          // The mask keeps the number within 31 bits; the comparison on the reading side applies
          // the same one.
          case 5: ASSERT_TRUE(f.WriteTaggedVarUInt(field.type, static_cast<uint32_t>(field.number) & 0x7FFFFFFF)); break;
          case 6: ASSERT_TRUE(f.WriteTaggedBytes(field.type, field.bytes)); break;
          case 7: ASSERT_TRUE(f.WriteTaggedWideString(field.type, field.text)); break;
          case 8: ASSERT_TRUE(f.WriteTaggedStringPair(field.type, field.text.c_str(), field.text2.c_str())); break;
        }
        fields.push_back(field);
      }
      // The same object reads what it wrote, so the stream has to go back to the start first.
      out.Seek(0, 0);
      for (Field& field : fields) {
        uint8_t peeked = 0xFF;
        // Peeking must leave the type byte in place, as the reads below check it again. It reports
        // the bare type, without the bit for encoded values.
        f.PeekType(peeked);
        ASSERT_EQ(peeked, field.type);
        switch (field.kind) {
          case 0: { uint8_t v; ASSERT_TRUE(f.ReadTaggedByte(field.type, v)); EXPECT_EQ(v, static_cast<uint8_t>(field.number)); break; }
          case 1: { uint32_t v; ASSERT_TRUE(f.ReadTaggedInt(field.type, v)); EXPECT_EQ(v, static_cast<uint32_t>(field.number)); break; }
          // The width of the variable picks the overload: 64 bits here, 32 bits in the case above.
          case 2: { uint64_t v; ASSERT_TRUE(f.ReadTaggedInt(field.type, v)); EXPECT_EQ(v, field.number); break; }
          case 3: { uint32_t v; ASSERT_TRUE(f.ReadTaggedUInt16(field.type, v)); EXPECT_EQ(v, static_cast<uint16_t>(field.number)); break; }
          case 4: { uint32_t v; ASSERT_TRUE(f.ReadTaggedUInt32(field.type, v)); EXPECT_EQ(v, static_cast<uint32_t>(field.number)); break; }
          case 5: { uint32_t v; ASSERT_TRUE(f.ReadTaggedVarUInt(field.type, v)); EXPECT_EQ(v, static_cast<uint32_t>(field.number) & 0x7FFFFFFF); break; }
          case 6: { Bytes v; ASSERT_TRUE(f.ReadTaggedBytes(field.type, v)); EXPECT_EQ(v, field.bytes); break; }
          case 7: { std::u16string v; ASSERT_TRUE(f.ReadTaggedWideString(field.type, v)); EXPECT_EQ(v, field.text); break; }
          case 8: {
            char16_t* a = nullptr;
            char16_t* b = nullptr;
            ASSERT_TRUE(f.ReadStringPair(a, b));
            // The pair may return null for a text with nothing in it, so null and empty are
            // treated alike here.
            std::u16string first = a ? Owned(a) : u"";
            std::u16string second = b ? Owned(b) : u"";
            EXPECT_EQ(first, field.text);
            // A second text equal to the first is not stored twice and comes back as missing.
            EXPECT_EQ(second, field.text2 == field.text ? u"" : field.text2);
            break;
          }
        }
      }
      // With no bytes left over, each read consumed exactly what its write produced.
      EXPECT_EQ(out.Remaining(), 0);
    }
  }
}

}  // namespace
