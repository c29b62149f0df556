/*
 * Pins down the path helpers of the DFTP client as plain functions from text to text. Encoding
 * turns a UTF-16 path into percent-escaped UTF-8 and decoding reverses it; the remaining helpers
 * check, join, split and lower-case paths without escapes.
 */
#include <gtest/gtest.h>

#include "device_connection/file_access/dftp/DftpPath.h"

namespace {

// Outer blanks go before the leading slash is added, so blank input becomes "/". A lone surrogate
// has no UTF-8 form and yields the word "invalid" in place of a path.
TEST(DftpPath, Encode) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"/store/my dir", "/store/my%20dir"},
      {u"", "/"},
      {u"  ", "/"},
      {u"store/a", "/store/a"},
      {u"  /a  ", "/a"},
      {u"/a\u00E9", "/a%C3%A9"},
      {u"/x\n1", "/x%0A1"},  // two digits, so the "1" stays itself
      {u"/-_.!~*'()\\", "/-_.!~*'()\\"},
      {u"/a%b", "/a%25b"},
      {std::u16string(u"/a") + char16_t(0xD800), "invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_dftp_path(c.in), c.out);
}

TEST(DftpPath, Decode) {
  EXPECT_EQ(decode_dftp_path("%41%42"), u"AB");
  // Broken escapes are dropped, not refused: "%4" at the end vanishes, the first "%" of "%%41" is
  // skipped and the second starts a good escape, and "%4G" leaves just the "G".
  EXPECT_EQ(decode_dftp_path("ab%4"), u"ab");
  EXPECT_EQ(decode_dftp_path("%%41"), u"A");
  EXPECT_EQ(decode_dftp_path("  /store/my%20dir "), u"/store/my dir");
  EXPECT_EQ(decode_dftp_path("/a%C3%A9"), u"/a\u00E9");
  EXPECT_EQ(decode_dftp_path("/x%0A1"), u"/x\n1");
  EXPECT_EQ(decode_dftp_path("/%FF"), u"");  // not UTF-8
  EXPECT_EQ(decode_dftp_path("/%4G"), u"/G");
}

TEST(DftpPath, RoundTrip) {
  // The second path holds a literal "%20". It survives only because encoding turns its "%" into
  // "%25".
  for (const std::u16string& p : {std::u16string(u"/store/home/\u00FCber 1.txt"), std::u16string(u"/\U0001F600%20"),
                                  std::u16string(u"/a\r\nb")})
    EXPECT_EQ(decode_dftp_path(encode_dftp_path(p)), p);
}

TEST(DftpPath, ValidityAndRawRoots) {
  EXPECT_TRUE(is_valid_device_file_name(u"/store/a b"));
  EXPECT_FALSE(is_valid_device_file_name(u"/store/a:b"));
  EXPECT_FALSE(is_valid_device_file_name(u"   "));
  for (const char16_t* bad : {u"<", u">", u"\"", u"\\", u"|", u"*", u"?"})
    EXPECT_FALSE(is_valid_device_file_name(std::u16string(u"/a") + bad));
  // Raw roots follow a stricter rule than file names: a blank inside, accepted in "/store/a b", is
  // refused here.
  EXPECT_TRUE(is_valid_raw_root(u"/SDCard"));
  EXPECT_FALSE(is_valid_raw_root(u"/store\r\nX"));
  EXPECT_FALSE(is_valid_raw_root(u"/my store"));
  EXPECT_FALSE(is_valid_raw_root(u""));
}

TEST(DftpPath, RootJoinSplit) {
  EXPECT_EQ(device_path_root(u"/store/a/b"), u"/store");
  EXPECT_EQ(device_path_root(u"store/a"), u"/store");
  EXPECT_EQ(device_path_root(u""), u"");
  EXPECT_EQ(join_device_path(u"/store/", u"/a"), u"/store/a");
  EXPECT_EQ(join_device_path(u"/", u"store"), u"/store");
  EXPECT_EQ(join_device_path(u"", u"a"), u"a");
  EXPECT_EQ(join_device_path(u"/d", u""), u"/d");
  std::u16string dir, name;
  split_device_path(u"/store/home/a.txt", &dir, &name);
  EXPECT_EQ(dir, u"/store/home");
  EXPECT_EQ(name, u"a.txt");
  // A trailing slash is ignored, so the last component is "home" and not an empty name.
  split_device_path(u"/store/home/", &dir, &name);
  EXPECT_EQ(dir, u"/store");
  EXPECT_EQ(name, u"home");
  // Without any slash there is nothing to split, and both outputs are cleared instead of keeping
  // the previous results.
  split_device_path(u"a.txt", &dir, &name);
  EXPECT_EQ(dir, u"");
  EXPECT_EQ(name, u"");
  EXPECT_EQ(last_device_path_component(u"/store/a.txt"), u"a.txt");
  EXPECT_EQ(last_device_path_component(u"/store/"), u"store");
  EXPECT_EQ(last_device_path_component(u"/"), u"/");
  EXPECT_EQ(last_device_path_component(u"ab"), u"");
  EXPECT_EQ(lower_device_path(u"/Store/HOME\u00C9"), u"/store/home\u00E9");
}

}  // namespace
