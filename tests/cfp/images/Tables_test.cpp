/*
 * Pins down the rules of three helpers: a list of named regions, a parser for lines of name and
 * value, and checksum and version functions. Each test uses its own local objects and shares no
 * state. The region list is changed and read back, the parser is fed well-formed and malformed
 * text, and the checksums are set, checked and then disturbed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfp/images/tables/ApiTable.h"
#include "cfp/images/tables/ImageChecksums.h"
#include "cfp/images/tables/NamedRegionList.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/RecordingNotifier.h"

namespace {

using namespace QOR_CFP;

TEST(NamedRegionListTest, UniqueNamesAndSortedReads) {
  NamedRegionList list;
  // Added out of order on purpose. Names compare byte by byte, so "A" sorts before "a", and the
  // two are different names.
  for (const char* name : {"b", "A", "a"}) ASSERT_EQ(list.Add(NamedMemoryRegion(MemoryRegion(1, 2), name)), kOk);
  EXPECT_EQ(list.GetSorted(0)->GetName(), "A");
  EXPECT_EQ(list.GetSorted(1)->GetName(), "a");
  EXPECT_EQ(list.GetSorted(2)->GetName(), "b");
  EXPECT_EQ(list.GetSorted(3), nullptr);
  // Adding a name that exists replaces its region: the start changes from 1 to 7 and the count
  // stays at 3.
  ASSERT_EQ(list.Add(NamedMemoryRegion(MemoryRegion(7, 3), "A")), kOk);
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(list.Find("A")->GetStart(), 7u);
  EXPECT_EQ(list.GetSorted(0)->GetName(), "A");
  // Removing an unknown name counts as success.
  EXPECT_EQ(list.Remove("zz"), kOk);
  EXPECT_EQ(list.Remove("a"), kOk);
  EXPECT_FALSE(list.Contains("a"));
  EXPECT_TRUE(list.Contains("b"));
}

TEST(ApiTableTest, ParsesNameValuePairs) {
  ApiTable table(ApiTable::Export);
  const char text[] = "A 0000001F\r\nB 00000020\r\n";
  // The length leaves out the literal's terminating NUL.
  ASSERT_EQ(table.Parse(text, sizeof text - 1), kOk);
  ASSERT_EQ(table.GetEntries().size(), 2u);
  EXPECT_EQ(table.Find("A")->value, 0x1Fu);
  EXPECT_EQ(table.Find("B")->value, 0x20u);
  EXPECT_EQ(table.Find("b"), nullptr);
  cfp_test::RecordingNotifier notifier;
  table.Print(&notifier, 2);
  EXPECT_EQ(notifier.printed, "API Table: Export Table\n    Number of APIs:    2\n\n");

  struct Case {
    std::string text;
    int result;
  };
  // Texts that parse give one entry each. The explicit length of 7 in the last case is needed,
  // since the string would otherwise stop at its NUL.
  const Case cases[] = {
      {"A  0000001F\n", kFormatError},       // two spaces: an empty value
      {"A\x01 0000001F\n", kFormatError},    // a non-printable byte
      {"", kFormatError},                    // empty text
      {"A zz\n", kFormatError},              // no hexadecimal digit
      {"A 1\nB", kOk},                       // a name without value ends the text
      {std::string("A 1\0B 2", 7), kOk},     // the text ends at its NUL
  };
  for (const Case& c : cases) {
    ApiTable t(ApiTable::Import);
    EXPECT_EQ(t.Parse(c.text.c_str(), static_cast<uint32_t>(c.text.size())), c.result) << c.text;
    if (c.result == kOk) {
      EXPECT_EQ(t.GetEntries().size(), 1u) << c.text;
    }
  }
  ApiTable longName(ApiTable::Failure);
  const std::string line = std::string(100, 'n') + " 5";
  ASSERT_EQ(longName.Parse(line.c_str(), static_cast<uint32_t>(line.size())), kOk);
  // Names are cut to 79 characters, not refused, and the value after the long name is still read.
  EXPECT_EQ(longName.GetEntries()[0].name.size(), 79u);
  EXPECT_EQ(longName.LoadFile("/nonexistent/api"), kOpenFailed);
}

TEST(ImageChecksumsTest, OnesComplementSums) {
  alignas(4) uint8_t data[8] = {1, 0, 2, 0};
  // The halfwords 1 and 2 add up to 3, whose complement is 0xFFFC. Passing the second as the
  // checksum field leaves it out: the sum is 1 and the result 0xFFFE.
  EXPECT_EQ(ComputeChecksum16(data, 4, nullptr), 0xFFFC);
  auto* field16 = reinterpret_cast<uint16_t*>(data + 2);
  EXPECT_EQ(ComputeChecksum16(data, 4, field16), 0xFFFE);
  SetChecksum16(data, 4, field16);
  EXPECT_TRUE(CheckChecksum16(data, 4, field16));

  alignas(4) uint8_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = static_cast<uint8_t>(0xF0 + i);
  auto* field32 = reinterpret_cast<uint32_t*>(words + 8);
  const uint32_t before = SetChecksum32(words, 15, field32);
  EXPECT_TRUE(CheckChecksum32(words, 15, field32));
  // The stored value does not depend on what the field held.
  EXPECT_EQ(SetChecksum32(words, 15, field32), before);
  // One changed bit is noticed. Line by line the same change is undone afterwards, so the copy
  // made next holds good data.
  words[3] ^= 0x10;
  EXPECT_FALSE(CheckChecksum32(words, 15, field32));
  words[3] ^= 0x10;
  alignas(4) uint8_t shifted[20] = {};
  std::memcpy(shifted + 1, words, 16);
  // The bytes are the same as those that passed, but they start at an odd address, which makes the
  // check fail.
  EXPECT_FALSE(CheckChecksum32(shifted + 1, 15, reinterpret_cast<uint32_t*>(shifted + 9)));

  // The three low bytes are converted from BCD, so 12, 34 and 56 become 0x0C, 0x22 and 0x38. The
  // top byte is kept as it is, which 0xFF in the next check shows.
  EXPECT_EQ(DecodeBcdVersion(0x01123456), 0x010C2238u);
  EXPECT_EQ(DecodeBcdVersion(0xFF999999), 0xFF636363u);
}

}  // namespace
