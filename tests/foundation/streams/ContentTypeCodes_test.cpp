/*
 * Checks the compact binary form of content types. WriteTaggedContentType puts out a type byte, a
 * length and then a code each for the parts before and after the slash, with 255 announcing a part
 * spelled out as a length and its characters. ReadContentType starts at the length and turns the
 * codes back into text in a new array owned by the caller. The tests also cover a variant form
 * with its own code pairs, malformed input, and the related mode codes.
 */
#include "foundation/streams/ContentTypeCodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/streams/FormattedStream.h"

namespace {

// Copies the content from its start, whatever the position.
std::vector<uint8_t> Bytes(const ByteStream& stream) {
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Length());
}

// Writes a content type with type byte 0x21, then reads it back.
struct RoundTrip {
  bool written = false;
  std::vector<uint8_t> bytes;
  bool read = false;
  std::string text;
  bool variant = false;
};

RoundTrip WriteAndRead(const char* contentType, bool variant = false) {
  RoundTrip r;
  ByteStream stream;
  FormattedStream writer(stream);
  r.written = writer.WriteTaggedContentType(0x21, contentType, variant);
  r.bytes = Bytes(stream);
  // Nothing can be read back after a refused write, so read stays false and text stays empty.
  if (!r.written) return r;
  stream.Seek(0, 1);  // skip the type byte
  FormattedStream reader(stream);
  char* text = nullptr;
  r.read = reader.ReadContentType(text, r.variant);
  // Takes ownership of the reader's array at once; on failure the pointer is still null and
  // nothing is freed.
  std::unique_ptr<char[]> owned(text);
  if (r.read) r.text = owned.get();
  return r;
}

TEST(ContentTypeCodes, WrittenFormsAndRoundTrips) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
    // The length byte counts what follows it. For "text/x-vcard" that is one code, the 255, a size
    // byte and seven characters, 10 in all; "/plain" has an empty first part and takes 2+2+5 = 9.
    // Coded parts read back in lower case, and a lone trailing ";" is dropped.
    const char* readBack;
  } cases[] = {
      {"Text/HTML", {0x21, 0x02, 0x02, 0x02}, "text/html"},
      {"text/x-vcard", {0x21, 10, 2, 255, 7, 'x', '-', 'v', 'c', 'a', 'r', 'd'}, "text/x-vcard"},
      {"model/vrml", {0x21, 13, 255, 5, 'm', 'o', 'd', 'e', 'l', 255, 4, 'v', 'r', 'm', 'l'}, "model/vrml"},
      {"/plain", {0x21, 9, 255, 0, 255, 5, 'p', 'l', 'a', 'i', 'n'}, "/plain"},
      {"image/png;", {0x21, 6, 5, 255, 3, 'p', 'n', 'g'}, "image/png"},
      {"application/vnd.qor.html", {0x21, 2, 3, 3}, "application/vnd.qor.html"},
      {"MESSAGE/rfc822", {0x21, 2, 4, 2}, "message/rfc822"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RoundTrip r = WriteAndRead(c.text);
    ASSERT_TRUE(r.written);
    EXPECT_EQ(r.bytes, c.bytes);
    ASSERT_TRUE(r.read);
    EXPECT_EQ(r.text, c.readBack);
    EXPECT_FALSE(r.variant);
  }
}

TEST(ContentTypeCodes, ParametersFollowTheCodes) {
  RoundTrip r = WriteAndRead("text/plain; charset=us-ascii");
  ASSERT_TRUE(r.written);
  ASSERT_GE(r.bytes.size(), 2u);
  EXPECT_EQ(r.bytes[1], 19);  // 2 + the 17 characters after ";"
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.text, "text/plain; charset=us-ascii");
}

TEST(ContentTypeCodes, RefusedTexts) {
  // The part after the slash is required, while an empty part before it is accepted, as "/plain"
  // above shows.
  for (const char* text : {"text/", "text", "/"}) {
    SCOPED_TRACE(text);
    ByteStream stream;
    FormattedStream writer(stream);
    EXPECT_FALSE(writer.WriteTaggedContentType(1, text, false));
  }
  ByteStream stream;
  FormattedStream writer(stream);
  EXPECT_FALSE(writer.WriteTaggedContentType(1, nullptr, false));
}

TEST(ContentTypeCodes, VariantForms) {
  // The variant swaps in another pair of codes, 8 and 1 in place of the ordinary ones, and the
  // reader reports this through its flag.
  RoundTrip plain = WriteAndRead("text/plain", true);
  EXPECT_EQ(plain.bytes, (std::vector<uint8_t>{0x21, 2, 8, 1}));
  EXPECT_TRUE(plain.read);
  EXPECT_EQ(plain.text, "text/plain");
  EXPECT_TRUE(plain.variant);

  RoundTrip html = WriteAndRead("text/html", true);
  EXPECT_EQ(html.bytes, (std::vector<uint8_t>{0x21, 2, 8, 2}));
  EXPECT_FALSE(html.read);  // written only

  RoundTrip xhtml = WriteAndRead("application/xhtml+xml", true);
  EXPECT_EQ(xhtml.bytes, (std::vector<uint8_t>{0x21, 2, 9, 4}));
  EXPECT_FALSE(xhtml.read);
}

// The declared length must hold two parts and must also be present in the stream. In the "negative
// remainder" case the length of 2 is used up by 255 and the size byte, so the character "a"
// already lies beyond it.
TEST(ContentTypeCodes, ReaderRejectsBadValues) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"length 1", {1, 2}},
      {"unknown pair", {2, 2, 9}},
      {"minor code past the table", {2, 6, 2}},
      {"text runs past the length", {3, 255, 5, 'm'}},
      {"negative remainder", {2, 255, 1, 'a', 2}},
      {"truncated", {4, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream stream;
    FormattedStream writer(stream);
    ASSERT_TRUE(writer.WriteBytes(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
    stream.Seek(0, 0);
    FormattedStream reader(stream);
    // A marker address that is not read through: after a failed read it must still be there, so
    // callers can rely on their pointer being untouched.
    char* text = reinterpret_cast<char*>(0x1);
    bool variant = false;
    EXPECT_FALSE(reader.ReadContentType(text, variant));
    EXPECT_EQ(text, reinterpret_cast<char*>(0x1));
  }
}

TEST(ContentTypeCodes, WideReaderWidensFromWindows1252) {
  ByteStream stream;
  FormattedStream writer(stream);
  // 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so the expected
  // U+20AC tells the two apart.
  ASSERT_TRUE(writer.WriteTaggedContentType(7, "text/x-caf\xE9; q=\x80", false));
  stream.Seek(0, 1);
  FormattedStream reader(stream);
  char16_t* text = nullptr;
  bool variant = true;
  ASSERT_TRUE(reader.ReadContentTypeAsWide(text, variant));
  std::unique_ptr<char16_t[]> owned(text);
  EXPECT_EQ(std::u16string(owned.get()), u"text/x-caf\u00E9; q=\u20AC");
  EXPECT_FALSE(variant);
}

TEST(ContentTypeCodes, ModeCodes) {
  ByteStream simple;
  FormattedStream a(simple);
  EXPECT_TRUE(a.WriteTaggedModeCode(0x30, "NONE", false, 0));
  EXPECT_EQ(Bytes(simple), (std::vector<uint8_t>{0x30, 0x01, 0x00}));

  ByteStream nested;
  FormattedStream b(nested);
  // The 7 counts all bytes after it. The number 300 comes last, as size 2 followed by groups of
  // seven bits, high group first: 0x82, 0x2C is 2 * 128 + 44.
  EXPECT_TRUE(b.WriteTaggedModeCode(0x30, "yk-mixed", true, 300));
  EXPECT_EQ(Bytes(nested),
            (std::vector<uint8_t>{0x30, 0x07, 0x01, 0x01, 0x01, 0x02, 0x02, 0x82, 0x2C}));

  ByteStream refused;
  FormattedStream c(refused);
  EXPECT_FALSE(c.WriteTaggedModeCode(0x30, "other", false, 0));
  EXPECT_FALSE(c.WriteTaggedModeCode(0x30, "other", true, 0));
  EXPECT_FALSE(c.WriteTaggedModeCode(0x30, nullptr, false, 0));
  // The mode is checked before anything goes out, so a refusal leaves not even the type byte
  // behind.
  EXPECT_EQ(refused.Length(), 0);
}

TEST(ContentTypeCodes, ValueSizeAndKeywords) {
  // Code 255 requires a text for that part, and a missing one makes the size 0. The last call
  // gives 9, the same as the length byte written for "/plain" above.
  EXPECT_EQ(ContentTypeValueSize(nullptr, 255, "x", 255, nullptr), 0u);
  EXPECT_EQ(ContentTypeValueSize("text", 2, nullptr, 255, nullptr), 0u);
  EXPECT_EQ(ContentTypeValueSize("", 255, "plain", 255, ""), 9u);
  EXPECT_TRUE(KeywordEquals("html", "HTML", 4));
  EXPECT_FALSE(KeywordEquals("html", "HTMLX", 5));
  // The length given must equal the keyword's own; a matching prefix is not enough.
  EXPECT_FALSE(KeywordEquals("html", "htm", 3));
}

}  // namespace
