/*
 * Checks how a record stores typed fields and finds them again, and how text becomes field bytes.
 * Two ways of searching run side by side: a cursor, moved by the first and next searches and
 * cleared by appends and removals, and a mark on each field, which makes a field come up once per
 * pass. Appended fields are already marked, so a pass over them starts with unmark_all. The later
 * tests cover sizes, copies, the name a DatabaseInfo takes from its type-1 field, and the encoding
 * chosen for a text.
 */
#include "backup/records/DatabaseRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/records/FieldText.h"
#include "foundation/streams/ByteStream.h"
#include "platform/codepage/CodePage.h"

namespace {

// A missing field gives an empty vector, just like a field of length 0, so use it only where that
// difference does not matter.
std::vector<uint8_t> Bytes(const DatabaseRecordField* f) {
  return f ? std::vector<uint8_t>(f->data, f->data + f->length) : std::vector<uint8_t>{};
}

TEST(DatabaseRecordFields, SearchesWalkTypesMarksAndOccurrences) {
  DatabaseRecord r;
  EXPECT_EQ(r.find_first_field(255), nullptr);
  DatabaseRecordField* a = r.add_field(4, "a", 1, false);
  r.add_field(7, "x", 1, false);
  DatabaseRecordField* b = r.add_field(4, "b", 1, false);
  // 255 stands for any type, so this finds the first field whatever it is.
  EXPECT_EQ(r.find_first_field(255), a);
  r.add_field(9, nullptr, 0, false);
  EXPECT_EQ(r.find_next_field(255), nullptr) << "an append clears the cursor";
  EXPECT_EQ(r.find_first_field(4), a);
  EXPECT_EQ(r.find_next_field(4), b);
  EXPECT_EQ(r.find_next_field(4), nullptr);

  // Fields are marked while appended; unmark_all starts a pass.
  EXPECT_EQ(r.find_field(4, -1), nullptr);
  r.unmark_all();
  EXPECT_EQ(r.find_field(4, -1), a);
  EXPECT_EQ(r.find_field(4, -1), b);
  EXPECT_EQ(r.find_field(4, -1), nullptr);
  r.unmark_all();
  EXPECT_EQ(r.find_field(4, -1), a);
  // A positive number picks that occurrence, counted from 1, whether it is marked or not. That is
  // why 0 finds nothing and 3 is past the two fields of type 4.
  EXPECT_EQ(r.find_field(4, 2), b);
  EXPECT_EQ(r.find_field(4, 0), nullptr);
  EXPECT_EQ(r.find_field(4, 3), nullptr);

  // Sets the cursor on the type-7 field; removing a null field then removes the one under the
  // cursor.
  EXPECT_EQ(r.find_first_field(7)->data[0], 'x');
  EXPECT_TRUE(r.remove_field(nullptr));
  EXPECT_EQ(r.field_count(), 3);
  EXPECT_FALSE(r.remove_field(nullptr)) << "the removal cleared the cursor";
  DatabaseRecordField stranger;
  // A field that is not in this record is refused and nothing changes.
  EXPECT_FALSE(r.remove_field(&stranger));
  EXPECT_TRUE(r.remove_field(b));
  EXPECT_TRUE(r.remove_field(r.find_first_field(9)));
  r.add_field(5, "c", 1, false);  // the last-field pointer survived removals at the end
  EXPECT_EQ(r.field_count(), 2);
  EXPECT_EQ(r.find_first_field(255), a);
  EXPECT_EQ(r.find_next_field(255)->type, 5);
  EXPECT_EQ(r.add_field_copy(nullptr), nullptr);
}

TEST(DatabaseRecordFields, SetDataAndGetFieldData) {
  DatabaseRecordField f;
  // The last argument asks for a terminating zero, which counts in the length: no data gives
  // length 1, and without it length 0.
  EXPECT_TRUE(f.set_data(3, nullptr, 0, true));
  EXPECT_EQ(f.length, 1);
  EXPECT_EQ(f.data[0], 0);
  EXPECT_TRUE(f.set_data(3, nullptr, 0, false));
  EXPECT_EQ(f.length, 0);
  // A length without data is refused before anything is changed, so the type stays 3 and not 8.
  EXPECT_FALSE(f.set_data(8, nullptr, 2, false));
  EXPECT_EQ(f.type, 3);
  ASSERT_TRUE(f.set_data(3, "abcdef", 6, false));
  const uint8_t* kept = f.data;
  ASSERT_TRUE(f.set_data(3, "xy", 2, true));
  EXPECT_EQ(f.data, kept) << "a large enough buffer is reused";
  EXPECT_EQ(Bytes(&f), (std::vector<uint8_t>{'x', 'y', 0}));

  DatabaseRecord r;
  r.add_field(2, "0123456789", 10, false);
  r.unmark_all();
  // A field of 10 bytes goes into a buffer of 4. With truncation allowed, 4 bytes are copied and
  // the size stays 4. Without it, only the needed size of 10 comes back and the buffer starts with
  // a zero.
  struct Case {
    bool truncate;
    uint32_t sizeOut;
    std::string copied;
    bool truncatedOut;
  };
  for (const Case& c : {Case{true, 4, "0123", true}, Case{false, 10, "", false}}) {
    r.unmark_all();
    // One byte more than the size passed in, so that a write past the end shows up in buffer[4].
    char buffer[5] = {'?', '?', '?', '?', '?'};
    uint32_t size = 4;
    bool truncate = c.truncate;
    ASSERT_TRUE(r.get_field_data(2, reinterpret_cast<uint8_t*>(buffer), &size, &truncate));
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_EQ(truncate, c.truncatedOut);
    EXPECT_EQ(std::string(buffer, c.copied.size()), c.copied);
    if (c.copied.empty()) {
      EXPECT_EQ(buffer[0], 0);
    }
    EXPECT_EQ(buffer[4], '?') << "never past the buffer";
    EXPECT_FALSE(r.get_field_data(2, reinterpret_cast<uint8_t*>(buffer), &size, &truncate)) << "handed out once";
  }
  r.unmark_all();
  uint32_t size = 0;
  // A null buffer only asks for the length. The field is then marked like any other that was
  // handed out, so another unmark_all is needed before the next read.
  EXPECT_TRUE(r.get_field_data(2, nullptr, &size, nullptr));
  EXPECT_EQ(size, 10u);
  r.unmark_all();
  char text[6];
  size = sizeof text;
  bool truncate = true;
  ASSERT_TRUE(r.get_type2_text(text, &size, &truncate));
  // The terminator takes one of the 6 bytes, leaving room for five characters.
  EXPECT_STREQ(text, "01234");
}

TEST(DatabaseRecordFields, StorageSizeAndCopies) {
  DatabaseRecord r;
  EXPECT_EQ(r.storage_size(), 22);
  r.add_field(1, "abc", 3, false);
  r.add_field(2, "0123456789", 10, false);
  // The fixed 22, then 4 + 3 and 4 + 10 for the two fields.
  EXPECT_EQ(r.storage_size(), 43);
  r.unique_id = 0x01020304;
  r.handle = 5;
  r.dirty = 1;
  r.version = 2;
  r.encoded = 1;
  DatabaseRecord copy(r);
  EXPECT_EQ(copy.storage_size(), 43);
  EXPECT_EQ(copy.unique_id, 0x01020304u);
  EXPECT_EQ(copy.handle, 5);
  EXPECT_EQ(copy.dirty, 1);
  EXPECT_EQ(copy.version, 2);
  EXPECT_EQ(copy.encoded, 1);
  // The original's fields are still marked from being appended, so it is asked by occurrence,
  // while the copy can be searched for unmarked ones at once.
  EXPECT_EQ(Bytes(copy.find_field(2, -1)), Bytes(r.find_field(2, 1))) << "copies start unmarked";
  DatabaseRecord fresh;
  EXPECT_EQ(fresh.handle, 0xFFFF);
  fresh = r;
  EXPECT_EQ(fresh.field_count(), 2);
  EXPECT_EQ(fresh.handle, 5);

  DatabaseInfo info;
  EXPECT_EQ(info.id, -1);
  info.id = 3;
  info.version = 1;
  info.reserved_value = 7;
  info.record_count = 9;
  info.set_flags(1);
  // A type-1 field is stored like the others and also fills name. Copying and assigning have to
  // carry over both, the field and the name.
  info.add_field(1, "Messages", 8, false);
  info.add_field(2, "src", 3, false);
  EXPECT_STREQ(info.name, "Messages");
  EXPECT_TRUE(info.is_read_only());
  DatabaseInfo copied(info);
  EXPECT_EQ(copied.id, 3);
  EXPECT_EQ(copied.reserved_value, 7u);
  EXPECT_EQ(copied.record_count, 9u);
  EXPECT_EQ(copied.flags, 1);
  EXPECT_STREQ(copied.name, "Messages");
  EXPECT_EQ(Bytes(copied.find_field(2, -1)), (std::vector<uint8_t>{'s', 'r', 'c'}));
  DatabaseInfo assigned;
  assigned = info;
  EXPECT_STREQ(assigned.name, "Messages");
  EXPECT_NE(assigned.find_field(1, -1), nullptr);
}

TEST(DatabaseRecordFields, NamesStayWithin32Bytes) {
  struct Case {
    std::string value;
    std::string name;
  };
  const std::string n31(31, 'n'), n32(32, 'n'), n40(40, 'n');
  // The name has 32 bytes including its terminator, so 31 characters fit. Values of 32 and 40 are
  // cut to 31, and a value that brings its own zero as byte 32 loses nothing.
  for (const Case& c : {Case{"Calendar", "Calendar"}, Case{n31, n31}, Case{n31 + std::string(1, '\0'), n31},
                        Case{n32, n31}, Case{n40, n31}}) {
    DatabaseInfo info;
    info.add_field(1, c.value.data(), static_cast<uint32_t>(c.value.size()), false);
    EXPECT_EQ(std::string(info.name), c.name) << c.value.size();
    EXPECT_EQ(info.name[31], 0);
    DatabaseInfo viaCopy;
    // Adding a copy of a field has to set the name under the same limit as adding raw bytes.
    viaCopy.add_field_copy(info.find_first_field(1));
    EXPECT_EQ(std::string(viaCopy.name), c.name);
  }
}

TEST(DatabaseRecordTextFields, EncodingsChosenByMask) {
  struct Case {
    std::u16string text;
    uint8_t mask;
    uint8_t type;
    std::vector<uint8_t> bytes;
  };
  // Text that fits the single-byte code page keeps type 6. Otherwise the type gains 0x80 and the
  // first byte tells the form: 0 for UTF-8, 1 for UTF-16 with the high byte first. With mask 7 the
  // shorter form wins: the Greek word takes 6 bytes against 10, the two Japanese characters 4
  // against 6.
  const Case cases[] = {
      {u"M\u00fcller", 0x07, 6, {0x4D, 0xFC, 0x6C, 0x6C, 0x65, 0x72}},
      {u"\u03a9mega", 0x07, 0x86, {0x00, 0xCE, 0xA9, 0x6D, 0x65, 0x67, 0x61}},
      {u"\u65e5\u672c", 0x07, 0x86, {0x01, 0x65, 0xE5, 0x67, 0x2C}},
      {u"\u65e5\u672c", 0x06, 0x86, {0x01, 0x65, 0xE5, 0x67, 0x2C}},
      {u"\u03a9", 0x04, 0x86, {0x01, 0x03, 0xA9}},
      {std::u16string{char16_t(0xD800), u'a'}, 0x05, 6, {0x3F, 0x61}},
      // The system ANSI code page (UTF-8 here) for masks 0 and 1.
      {u"M\u00fc", 0x01, 6, {0x4D, 0xC3, 0xBC}},
  };
  for (const Case& c : cases) {
    DatabaseRecord r;
    DatabaseRecordField* f = r.add_text_field(6, c.text.c_str(), -1, c.mask, false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, c.type);
    EXPECT_EQ(Bytes(f), c.bytes);
  }
  DatabaseRecord r;
  r.add_text_field(6, u"\u03a9mega", -1, 0x07, false);
  r.unmark_all();
  // The text was stored as type 0x86, which a search for 6 misses. Only find_field with true as
  // its last argument finds it.
  EXPECT_EQ(r.find_first_field(6), nullptr);
  EXPECT_EQ(r.find_field(6, -1, false), nullptr);
  EXPECT_NE(r.find_field(6, -1, true), nullptr);
  // A length counts units: only the first two are encoded, with a terminator.
  DatabaseRecordField* cut = r.add_text_field(4, u"abcdef", 2, 0x07, true);
  EXPECT_EQ(Bytes(cut), (std::vector<uint8_t>{'a', 'b', 0}));
}

TEST(DatabaseRecordTextFields, EncodeReportsLossAndSurrogates) {
  ByteStream out;
  int encoding = 0;
  bool lossy = false;
  EXPECT_FALSE(EncodeFieldText(u"a", -1, out, nullptr, &lossy, 7));
  // Loss is not a failure: the call returns true and tells of it only through the flag.
  ASSERT_TRUE(EncodeFieldText(u"\u03a9", -1, out, &encoding, &lossy, 0x01));
  EXPECT_EQ(encoding, 1);
  EXPECT_TRUE(lossy);
  std::string be;
  bool surrogate = false;
  EXPECT_TRUE(WideToUtf16BigEndian(u"\U0001F600", -1, &be, &surrogate));
  EXPECT_TRUE(surrogate);
  // The last byte is zero, so the expected string needs its length given or it would end after
  // three bytes.
  EXPECT_EQ(be, std::string("\xD8\x3D\xDE\x00", 4));
  // A high surrogate at the end of the text has nothing to pair with, so the conversion fails.
  EXPECT_FALSE(WideToUtf16BigEndian(std::u16string{char16_t(0xDBFF)}.c_str(), 1, &be, &surrogate));
  EXPECT_TRUE(WideToUtf16BigEndian(std::u16string{char16_t(0xDC00)}.c_str(), 1, &be, &surrogate)) << "lone low passes";
  std::string narrow;
  bool defaulted = true;
  // Null text counts as empty: the call succeeds and sets the flag back to false, though it came
  // in as true.
  EXPECT_TRUE(WideToCodePage(nullptr, -1, &narrow, 1252, &defaulted));
  EXPECT_TRUE(narrow.empty());
  EXPECT_FALSE(defaulted);
}

}  // namespace
