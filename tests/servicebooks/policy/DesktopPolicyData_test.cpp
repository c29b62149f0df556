/*
 * Checks the readers of desktop policy in its three forms: tagged binary data, a policy set file
 * that wraps such data in a 40-byte header, and text with one rule per line. The two rule parsers
 * fill a PolicyRuleList, and the tests compare names and values in the order they were read.
 * Damaged input must not produce a half-read rule, while rules read before the damage stay.
 */
#include "servicebooks/policy/DesktopPolicyData.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "servicebooks/policy/DesktopPolicySetFile.h"
#include "servicebooks/policy/PolicyText.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// "name=value" per rule, groups left out (desktop data has none).
std::vector<std::string> Parse(const std::string& hex) {
  const Bytes data = Hex(hex);
  PolicyRuleList rules;
  // The name passed here is the one given to the rule with tag 51, which is why the table expects
  // "ShowProduct" for it.
  ParseDesktopPolicyData(data.data(), data.size(), "ShowProduct", rules);
  std::vector<std::string> out;
  for (const auto& rule : rules) {
    EXPECT_TRUE(rule.group.empty()) << rule.name;
    out.push_back(rule.name + "=" + rule.value);
  }
  return out;
}

using Rules = std::vector<std::string>;

// A rule is a tag, a length and a value, and integers have their high byte first: 01 2C is 300.
// Tag FF carries its own name before the value. Tags 64 and 71 hold groups of sub-rules, where the
// same number can mean different rules: 04 is a timeout in one and a URL in the other. An unknown
// tag such as 61 is passed over by its length.
TEST(DesktopPolicyDataTest, RulesByTag) {
  const struct {
    const char* data;
    Rules rules;
  } cases[] = {
      {"56 01 01", {"AutoBackupEnabled=true"}},
      {"56 01 00", {"AutoBackupEnabled=false"}},
      {"57 02 01 2C", {"AutoBackupFrequency=300"}},
      {"57 00", {"AutoBackupFrequency=0"}},
      {"52 08 FF FF FF FF FF FF FF FF", {"ForceLoadCount=18446744073709551615"}},
      {"50 02 48 69", {"MessagePrompt=Hi"}},
      {"51 01 01", {"ShowProduct=true"}},
      {"FF 03 61 62 63 01 78", {"abc=x"}},
      {"FF 00 01 78", {}},
      {"64 03 04 01 05", {"DesktopPasswordTimeout=5"}},
      {"64 03 0E 01 01", {"AlowDesktopReport=true"}},
      {"64 06 09 01 75 10 01 01", {"CheckForUpdateURL=u", "ForceSorvaneUpdate=true"}},
      {"71 03 05 01 00", {"UserCanDisableAutomaticRNGInitialization=false"}},
      {"71 03 04 01 75", {"RandomSourceURL=u"}},
      {"61 02 AA BB 56 01 01", {"AutoBackupEnabled=true"}},
      {"56 01 01 57", {"AutoBackupEnabled=true"}},
      {"", {}},
      {"56", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.data), c.rules) << c.data;
  }
}

// Whether reading goes on depends on whether the next rule can still be found. A nine-byte integer
// is too long for 64 bits but its length is sound, so the rule after it is read; a length running
// past the data ends the reading.
TEST(DesktopPolicyDataTest, BadLengthsStoreNothingHalfRead) {
  const struct {
    const char* data;
    Rules rules;
  } cases[] = {
      {"50 05 41", {}},                                  // value past the data
      {"50 86 80 80 80 80 01 41", {}},                   // six length groups
      {"64 05 04 09 01", {}},                            // group past the data
      {"64 04 04 05 01 56 01 01", {}},                   // sub-rule past its group
      {"64 02 04 80 56 01 01", {"AutoBackupEnabled=true"}},  // the group ends, the data goes on
      {"52 09 01 02 03 04 05 06 07 08 09 56 01 01", {"AutoBackupEnabled=true"}},  // integer too long
      {"57 01 05 FF 01", {"AutoBackupFrequency=5"}},    // the name's value past the data
      {"FF 01 61 05 78", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.data), c.rules) << c.data;
  }
}

TEST(DesktopPolicyDataTest, PolicySetFileHeader) {
  const Bytes data = Hex("56 01 01");
  const Bytes file = FormatDesktopPolicySet(7, std::string(40, 'N'), data.data(), data.size());
  // The header takes 40 bytes (8 for sizes and number, 32 for the name), followed by the three
  // bytes of data.
  ASSERT_EQ(file.size(), 43u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Hex("28 00 01 00 07 00 00 00"));
  EXPECT_EQ(file[8 + 30], 'N');
  // The 40-letter name is cut to 31 so that the last byte of its space is a NUL.
  EXPECT_EQ(file[8 + 31], 0);

  DesktopPolicySet set;
  ASSERT_TRUE(ParseDesktopPolicySet(file.data(), file.size(), set));
  EXPECT_EQ(set.number, 7u);
  EXPECT_EQ(set.name, std::string(31, 'N'));
  EXPECT_EQ(set.data, data);

  // A name without NUL in its 32 bytes is cut at 31.
  Bytes full = file;
  // Overwrites the NUL as well, so a reader looking for the end of the name would run on into the
  // data unless it stops at the space's limit.
  for (int i = 8; i < 40; ++i) full[i] = 'M';
  ASSERT_TRUE(ParseDesktopPolicySet(full.data(), full.size(), set));
  EXPECT_EQ(set.name, std::string(31, 'M'));

  // The header size must be exactly 40; even 41, which the file is long enough for, is refused.
  for (uint16_t header : {0, 8, 39, 41, 0xFFFF}) {
    Bytes bad = file;
    bad[0] = static_cast<uint8_t>(header);
    bad[1] = static_cast<uint8_t>(header >> 8);
    EXPECT_FALSE(ParseDesktopPolicySet(bad.data(), bad.size(), set)) << header;
  }
  EXPECT_FALSE(ParseDesktopPolicySet(file.data(), 39, set));
}

TEST(DesktopPolicyDataTest, PolicyTextLines) {
  const std::string text =
      "Limit {Mail} = 5\r\n"
      "A=1\\\n"
      "2\n"
      "; x=1\n"
      ";x=1\n"
      "[S]\n"
      "=5\n"
      "no equals\n"
      "  \tLong = a \\\n b\\\n c \n"
      "TimeStamp=T1";
  PolicyRuleList rules;
  ParsePolicyText(text.data(), text.size(), rules);
  // Only Limit, A, Long and TimeStamp count. Comment lines are dropped even though they hold an
  // equals sign, as are the section line, the line without a name and the one without an equals
  // sign.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].name, "Limit");
  EXPECT_EQ(rules[0].group, "Mail");
  EXPECT_EQ(rules[0].value, "5");
  EXPECT_EQ(rules[1].name, "A");
  EXPECT_EQ(rules[1].group, "Default");
  EXPECT_EQ(rules[1].value, "1\r\n2");
  // A backslash at the end of a line joins the next one with CR LF. Blanks before the backslash
  // stay, while those at the start of the next line and the end of the value go.
  EXPECT_EQ(rules[2].value, "a \r\nb\r\nc");
  EXPECT_EQ(rules[3].name, "TimeStamp");
  EXPECT_EQ(rules[3].value, "T1");
}

}  // namespace
