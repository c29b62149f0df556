/*
 * Hands XML bodies straight to the DFTP body parsers and checks what they return, with no device
 * or transport behind them. The fixture's List passes a body, a base path and a recording root
 * table to parse_listing_body, so a test sees both the parsed entries and what the parser told or
 * asked the table. Encryption and file system state bodies have parsers of their own and are
 * called directly. COM is initialised before each test body and released after it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device_connection/file_access/dftp/DftpBodies.h"
#include "platform/com/Apartment.h"

namespace {

// Stands in for the root table and remembers how it was used. It answers DFO_HIDDEN for any root,
// so that flag on a root whose listing has no attrib shows that the parser took the table's
// answer.
class RecordingRoots : public dftp_root_table {
 public:
  void record_mass_storage_support(const std::u16string& root, bool supported) override { support[root] = supported; }
  uint32_t root_attribute_bits(const std::u16string& root) override {
    // A list rather than a set: a second question about the same root would show up as an extra
    // element.
    asked.push_back(root);
    return bits;
  }
  std::map<std::u16string, bool> support;
  std::vector<std::u16string> asked;
  uint32_t bits = DFO_HIDDEN;
};

class DftpBodies : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED))); }
  void TearDown() override { win::CoUninitialize(); }

  // Fails the test softly when the parser's result differs from expectOk, printing the body, and
  // still returns the entries written so far.
  std::vector<device_file_object> List(const std::string& body, const char16_t* base, bool stat = false,
                                       bool expectOk = true) {
    std::vector<device_file_object> entries;
    EXPECT_EQ(parse_listing_body(body, &entries, base, stat, &roots), expectOk) << body;
    return entries;
  }
  RecordingRoots roots;
};

// Copies up to the terminating null, so EXPECT_EQ compares text and not array addresses.
std::u16string S(const WCHAR* text) { return text; }

// With the base "/" the root elements become entries and the directory element is passed over. A
// name counts the same with or without its leading slash: "/store" and "SDCard" give the full
// paths "/store" and "/SDCard".
TEST_F(DftpBodies, RootListing) {
  auto entries = List(
      "<list><root><name>/store</name><totalsize>1000</totalsize><usedsize>300</usedsize>"
      "<maxfilesize>50</maxfilesize><supportms>0</supportms><attrib>R</attrib></root>"
      "<root><name>SDCard</name><totalsize>10</totalsize><supportms>1</supportms></root>"
      "<directory><name>skipped</name></directory></list>",
      u"/");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(S(entries[0].name), u"store");
  EXPECT_EQ(S(entries[0].directory), u"/");
  EXPECT_EQ(S(entries[0].full_path), u"/store");
  // The attrib element settles the flags alone; the table's DFO_HIDDEN is not mixed in.
  EXPECT_EQ(entries[0].flags, DFO_ROOT | DFO_READ_ONLY);
  EXPECT_EQ(entries[0].total_size, 1000u);
  // Total less used: 1000 - 300.
  EXPECT_EQ(entries[0].free_size, 700u);
  EXPECT_EQ(entries[0].max_file_size, 50u);
  // No attrib: the root table's bits, asked once for that root only.
  EXPECT_EQ(entries[1].flags, DFO_ROOT | DFO_HIDDEN);
  // This root reports a total of 10 but no used size, and free space then stays 0 instead of
  // becoming 10.
  EXPECT_EQ(entries[1].free_size, 0u);
  EXPECT_EQ(roots.asked, std::vector<std::u16string>{u"/SDCard"});
  EXPECT_EQ(roots.support, (std::map<std::u16string, bool>{{u"/store", false}, {u"/SDCard", true}}));
}

// Below the top level it is the other way round: file and directory elements count and root
// elements are ignored. The two files with a missing or empty name are dropped, which leaves three
// entries.
TEST_F(DftpBodies, DirectoryListing) {
  auto entries = List(
      "<list><totalsize>500</totalsize><usedsize>200</usedsize>"
      "<file><name>a.txt</name><size>12</size><lastmod>86400</lastmod><attrib>RH</attrib></file>"
      "<directory><name>sub/</name><attrib>X</attrib></directory>"
      "<file><name>z</name><lastmod>0</lastmod></file>"
      "<file><size>1</size></file><file><name></name></file>"
      "<root><name>ignored</name></root></list>",
      u"/store/home");
  ASSERT_EQ(entries.size(), 3u);
  // Directories first, then files, each in document order.
  EXPECT_EQ(S(entries[0].name), u"sub");
  // The slash at the end of "sub/" is cut from the name, and attrib X turns into DFO_PLAIN.
  EXPECT_EQ(entries[0].flags, DFO_DIRECTORY | DFO_PLAIN);
  EXPECT_EQ(S(entries[1].full_path), u"/store/home/a.txt");
  EXPECT_EQ(entries[1].flags, DFO_FILE | DFO_READ_ONLY | DFO_HIDDEN);
  EXPECT_EQ(entries[1].size, 12u);
  // lastmod counts seconds from 1970, while the entry holds 100-nanosecond ticks from 1601. The
  // 11644473600 seconds between the two epochs are added before scaling by ten million.
  EXPECT_EQ(entries[1].modification_time, (86400ULL + 11644473600ULL) * 10000000ULL);
  EXPECT_NE(entries[1].modification_text[0], 0);
  // A lastmod of 0 means no time is known, so it is not converted to the 1970 date and its text
  // stays empty.
  EXPECT_EQ(entries[2].modification_time, 0u);
  EXPECT_EQ(entries[2].modification_text[0], 0);
  for (const auto& e : entries) {
    // The sizes stand once at list level and are copied to each entry; free is 500 - 200.
    EXPECT_EQ(e.total_size, 500u);
    EXPECT_EQ(e.free_size, 300u);
  }
  // File "z" has no attrib either, yet the table is not consulted, because it holds bits for roots
  // only.
  EXPECT_TRUE(roots.asked.empty());
}

TEST_F(DftpBodies, UnusableAndLongNamesAreSkipped) {
  std::string body = "<list>";
  // The first ten names are refused and "ok" is kept. Escapes are resolved before the check, so
  // "a&#9;b" is refused for its tab. A refused name costs only its own entry, not the whole
  // listing.
  for (const char* name : {".", "..", "a:b", "a&lt;b", "a\\b", "a|b", "a*b", "a?b", "a&quot;b", "a&#9;b", "ok"})
    body += std::string("<file><name>") + name + "</name></file>";
  // A full path of "/d/" and 261 characters is 264 long and fits; one more does not.
  body += "<file><name>" + std::string(261, 'k') + "</name></file>";
  body += "<file><name>" + std::string(262, 's') + "</name></file></list>";
  auto entries = List(body, u"/d/");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(S(entries[0].name), u"ok");
  // The base already ends in a slash and no second one is put in, or this path would reach 265
  // characters and be skipped.
  EXPECT_EQ(S(entries[1].full_path).size(), 264u);
}

// In the stat form the name element carries the full path and the entry's name is its last
// component. A directory element whose path is just a root is flagged DFO_ROOT, not DFO_DIRECTORY.
TEST_F(DftpBodies, StatForm) {
  auto entries = List("<list><directory><name>/store</name><attrib>H</attrib></directory></list>", u"/", true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(S(entries[0].name), u"store");
  EXPECT_EQ(entries[0].flags, DFO_ROOT | DFO_HIDDEN);
  entries = List("<list><file><name>/store/home/a.txt</name><size>3</size></file></list>", u"/store/home/", true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(S(entries[0].name), u"a.txt");
  EXPECT_EQ(S(entries[0].full_path), u"/store/home/a.txt");
  EXPECT_EQ(entries[0].flags, DFO_FILE);
  EXPECT_TRUE(roots.asked.empty());
}

TEST_F(DftpBodies, RefusedBodies) {
  // The declaration and comment cases are well-formed XML and are still refused, as is a root
  // element other than list. In the last case 0xC3 opens a two-byte sequence that "<" cannot
  // finish.
  const char* bad[] = {
      "",
      "<list>",
      "<?xml version=\"1.0\"?><list/>",
      "<!-- c --><list/>",
      "<!DOCTYPE list [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><list><file><name>&x;</name></file></list>",
      "<files/>",
      "<list><file><name>\xC3</name></file></list>",  // not UTF-8
  };
  for (const char* body : bad) List(body, u"/d", false, false);
}

TEST_F(DftpBodies, EntityExpansionIsBounded) {
  // A billion-laughs shape in the body: refused by the doctype rule or by
  // the parser's limits; never expanded into memory.
  std::string body = "<!DOCTYPE list [<!ENTITY a \"xxxxxxxxxx\">";
  // Each of the nine entities from b to j repeats the one before it ten times, so &j; stands for
  // 10 * 10^9, or ten billion, characters.
  for (char c = 'b'; c <= 'j'; ++c) {
    body += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) body += std::string("&") + static_cast<char>(c - 1) + ";";
    body += "\">";
  }
  body += "]><list><file><name>&j;</name></file></list>";
  List(body, u"/d", false, false);
}

// The element text gives the flag: 1 and 7 give 1, 0 and "no" give 0. The attribute gives the
// media value without regard to case: yes is 2, no is 1, missing or unknown is 0. Bytes after the
// closing tag do not matter.
TEST_F(DftpBodies, Encryption) {
  struct Case {
    std::string body;
    bool ok;
    uint8_t encrypted;
    uint32_t media;
  } cases[] = {
      {"<encryptionmode encryptmedia=\"YES\">1</encryptionmode>", true, 1, 2},
      {"<encryptionmode encryptmedia=\"no\">0</encryptionmode>", true, 0, 1},
      {"<encryptionmode>7</encryptionmode>", true, 1, 0},
      {"<encryptionmode encryptmedia=\"maybe\">no</encryptionmode>", true, 0, 0},
      {"<encryptionmode>1</encryptionmode>\x01garbage<", true, 1, 0},
      {"<other>1</other>", false, 9, 9},
      {"junk", false, 9, 9},
  };
  for (const Case& c : cases) {
    // No accepted case yields 9, so finding it afterwards proves that a refused body leaves both
    // outputs alone.
    uint8_t encrypted = 9;
    uint32_t media = 9;
    EXPECT_EQ(parse_encryption_body(c.body, &encrypted, &media), c.ok) << c.body;
    EXPECT_EQ(encrypted, c.encrypted) << c.body;
    EXPECT_EQ(media, c.media) << c.body;
  }
}

TEST_F(DftpBodies, FileSystemStates) {
  std::string body = "<filesystemstate>";
  body += "<filesystem><root>" + std::string(300, 'r') + "</root><state>7</state></filesystem>";
  body += "<filesystem><root>/skipped</root></filesystem>";
  // Of 18 elements the one without a state is dropped, and the 16 records fill up before "/r15"
  // gets a place. State comes before root here, so the order of the children must not matter.
  for (int i = 0; i < 16; ++i)
    body += "<filesystem><state>" + std::to_string(i % 3) + "</state><root>/r" + std::to_string(i) + "</root></filesystem>";
  body += "</filesystemstate>";
  device_file_system_states states{};
  ASSERT_TRUE(parse_filesystem_state_body(body, &states));
  EXPECT_EQ(states.count, 16u);
  // State 7 is not passed through but stored as 0xFFFF, while 0 and 2 are kept as they are.
  EXPECT_EQ(states.records[0].state, 0xFFFFu);
  // An overlong root is cut to 264 characters, unlike an overlong path in a listing, which loses
  // its entry.
  EXPECT_EQ(S(states.records[0].root), std::u16string(264, u'r'));
  EXPECT_EQ(states.records[1].state, 0u);
  EXPECT_EQ(S(states.records[1].root), u"/r0");
  EXPECT_EQ(states.records[15].state, 2u);
  // The long root took record 0, so "/r14" lands in record 15 with state 14 % 3 = 2.
  EXPECT_EQ(S(states.records[15].root), u"/r14");
  EXPECT_FALSE(parse_filesystem_state_body("<list/>", &states));
}

}  // namespace
