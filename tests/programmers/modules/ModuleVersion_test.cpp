/*
 * Pins down how version texts are parsed, compared, formatted and built from numbers. Fixed tables
 * cover the known cases, including hardware ids and texts without any number. A randomised test
 * then checks that the ordering used for sorted containers is consistent with itself and, where
 * the two can be compared, with Compare.
 */
#include "programmers/modules/ModuleVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(ModuleVersionTest, ParsesPartsAndLetters) {
  ModuleVersion v("4.2.0.56b");
  ASSERT_EQ(v.PartCount(), 4);
  EXPECT_EQ(v.SignificantCount(), 4);
  EXPECT_FALSE(v.IsHardwareId());
  const uint16_t parts[] = {4, 2, 0, 56};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v.Part(i), parts[i]);
  // A letter is stored as its place in the alphabet, so "b" is 2 and 0 means none. An upper-case
  // letter counts the same.
  EXPECT_EQ(v.PartLetter(3), 2);
  EXPECT_EQ(v.PartLetter(2), 0);
  EXPECT_EQ(v.Format(-1, 0), "4.2.0.56b");
  EXPECT_EQ(v.Format(-1, ModuleVersion::kNoLetters), "4.2.0.56");
  EXPECT_EQ(v.Text(), "4.2.0.56b");
  // Only the first character after the number counts, blanks skipped.
  EXPECT_EQ(ModuleVersion("1.2 B").PartLetter(1), 2);
  EXPECT_EQ(ModuleVersion("1.2 (b)").PartLetter(1), 0);
}

TEST(ModuleVersionTest, ParseStopsAtNonDigitsAndEightParts) {
  EXPECT_EQ(ModuleVersion("1.x.3").PartCount(), 1);
  ModuleVersion nine("1.2.3.4.5.6.7.8.9");
  // The ninth number is dropped, so the last stored part, at index 7, is 8.
  EXPECT_EQ(nine.PartCount(), 8);
  EXPECT_EQ(nine.Part(7), 8);
  EXPECT_EQ(ModuleVersion("beta").PartCount(), 0);
  // Parts are 16 bits wide and a larger number wraps: 70000 - 65536 = 4464.
  EXPECT_EQ(ModuleVersion("70000").Part(0), 70000 & 0xFFFF);
  uint16_t parts[8];
  // The fourth argument is the room for parts and the last one the number base: no room gives no
  // parts, and base 16 reads "ff" as 255.
  EXPECT_EQ(ParseVersionString("1.2", parts, nullptr, 0, 10), 0);
  EXPECT_EQ(ParseVersionString("ff.10", parts, nullptr, 8, 16), 2);
  EXPECT_EQ(parts[0], 0xFF);
}

TEST(ModuleVersionTest, CompareTable) {
  struct Case {
    const char* left;
    int leftCount;
    const char* right;
    int expected;
  } cases[] = {
      {"4.2", -1, "4.2.0.0", 0},
      {"4.2", -1, "4.2.0.1", 1},
      {"4.2.1", -1, "4.2.0.9", 2},
      {"4.2.0.56a", -1, "4.2.0.56", 2},
      {"4.2.0.56", -1, "4.2.0.56a", 1},
      {"4.2.0.56", 3, "4.2.0", 0},
      {"4.2.0.56", 3, "4.2.0.1", 1},
      {"0x04001503", -1, "0x04001503", 0},
      {"0x04001503", -1, "0x04001504", 3},
      {"0x04001503", -1, "1.0", 1},
      {"1.0", -1, "0x04001503", 2},
      {"0x04001503", -1, "beta", 2},
      {"beta", -1, "0x04001503", 1},
      {"beta", -1, "beta", 0},
      {"beta", -1, "gamma", 3},
      {"beta", -1, "1.0", 1},
  };
  for (const Case& c : cases) {
    ModuleVersion left(c.left, c.leftCount), right(c.right);
    EXPECT_EQ(left.Compare(right), c.expected) << c.left << " vs " << c.right;
    EXPECT_EQ(left.Equals(right), c.expected == 0);
    // IsAtLeast and IsLess are not opposites: for result 3, as with two different hardware ids,
    // both are true.
    EXPECT_EQ(left.IsAtLeast(right), c.expected != 1);
    EXPECT_EQ(left.IsLess(right), c.expected == 1 || c.expected == 3);
  }
}

TEST(ModuleVersionTest, FormatForms) {
  // The count of 3 only limits what is significant; the fourth part stays stored, and kAllParts
  // shows it again.
  ModuleVersion three("4.2.0.56", 3);
  EXPECT_EQ(three.Format(-1, 0), "4.2.0");
  EXPECT_EQ(three.Format(-1, ModuleVersion::kAllParts), "4.2.0.56");
  EXPECT_EQ(three.Format(2, 0), "4.2");

  ModuleVersion id("0x04001503");
  EXPECT_TRUE(id.IsHardwareId());
  // A hardware id is kept as two 16-bit halves, 0x0400 and 0x1503, and the plain form prints them
  // in hex with a blank between.
  EXPECT_EQ(id.Part(0), 0x0400);
  EXPECT_EQ(id.Part(1), 0x1503);
  EXPECT_EQ(id.Format(-1, ModuleVersion::kHardwareIdHex), "0x04001503");
  EXPECT_EQ(id.Format(-1, 0), "0400 1503");

  // The mask has ffff for each significant part and 0000 for the rest: two of three parts count
  // here.
  EXPECT_EQ(ModuleVersion("4.2.1", 2).Format(-1, ModuleVersion::kMask), "ffff.ffff.0000");
  EXPECT_EQ(ModuleVersion("5.0.0.0").Format(-1, ModuleVersion::kDropTrailingZeros), "5");
  EXPECT_EQ(ModuleVersion("0.0").Format(-1, ModuleVersion::kDropTrailingZeros), "0");
  EXPECT_EQ(ModuleVersion("beta").Format(-1, 0), "beta");
  EXPECT_EQ(ModuleVersion("1.2").Format(6, 0), "1.2");
}

TEST(ModuleVersionTest, NumericSetters) {
  // Each byte is one part, highest byte first, and a count of 0 makes all four significant.
  ModuleVersion packed = ModuleVersion::FromPacked(0x01020304, 0);
  EXPECT_EQ(packed.Format(-1, 0), "1.2.3.4");
  EXPECT_EQ(packed.SignificantCount(), 4);
  EXPECT_EQ(packed.Text(), "1.2.3.4");
  EXPECT_EQ(ModuleVersion::FromPacked(0x04020F11, 2).Format(-1, ModuleVersion::kAllParts), "4.2.15.17");

  // A second word of 0xFFFFFFFF marks the first one as a hardware id. With any other value, as in
  // the next case, the second word holds the leading parts: 0x00010002 and 0x00030004 give
  // 1.2.3.4.
  ModuleVersion id = ModuleVersion::FromDwords(0x04001503, 0xFFFFFFFF, 4);
  EXPECT_TRUE(id.IsHardwareId());
  EXPECT_EQ(id.Text(), "0x04001503");
  EXPECT_EQ(id.Compare(ModuleVersion("0x04001503")), 0);

  ModuleVersion wide = ModuleVersion::FromDwords(0x00030004, 0x00010002, 0);
  EXPECT_FALSE(wide.IsHardwareId());
  EXPECT_EQ(wide.Text(), "1.2.3.4");

  ModuleVersion cleared("1.2");
  cleared.Assign(nullptr);
  EXPECT_EQ(cleared.SignificantCount(), 0);
  EXPECT_EQ(cleared.Text(), "");
}

// Random values of every kind: versions with and without letters, hardware
// ids and texts without parts, from a small alphabet so that ties occur.
ModuleVersion RandomValue(std::mt19937& rng) {
  // Out of five draws, 0 gives a hardware id, 1 a bare text and the other three a dotted version.
  switch (rng() % 5) {
    case 0:
      return ModuleVersion::FromDwords(rng() % 3, 0xFFFFFFFF, 0);
    case 1: {
      static const char* texts[] = {"alpha", "beta", "gamma", ""};
      return ModuleVersion(texts[rng() % 4]);
    }
    default: {
      std::string text;
      int parts = 1 + static_cast<int>(rng() % 5);
      for (int i = 0; i < parts; ++i) {
        if (i) text += ".";
        text += std::to_string(rng() % 3);
        if (rng() % 6 == 0) text += static_cast<char>('a' + rng() % 2);
      }
      // One version in four gets an explicit count from 0 to 4, which may be zero or exceed the
      // parts present.
      int significant = rng() % 4 == 0 ? static_cast<int>(rng() % 5) : -1;
      return ModuleVersion(text.c_str(), significant);
    }
  }
}

bool HasLetters(const ModuleVersion& v) {
  for (int i = 0; i < v.SignificantCount(); ++i)
    if (v.PartLetter(i)) return true;
  return false;
}

TEST(ModuleVersionTest, KeyLessIsStrictWeakOrderAgreeingWithCompare) {
  // A fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937 rng(33);
  std::vector<ModuleVersion> values;
  for (int i = 0; i < 10000; ++i) values.push_back(RandomValue(rng));
  ModuleVersionKeyLess less;
  auto equivalent = [&](const ModuleVersion& a, const ModuleVersion& b) { return !less(a, b) && !less(b, a); };
  for (size_t i = 0; i < values.size(); ++i) {
    const ModuleVersion& a = values[i];
    // Testing all triples of 10000 values would take too long. The multipliers share no factor
    // with 10000, so b and c each run through every value once, in a scattered order.
    const ModuleVersion& b = values[(i * 7919 + 13) % values.size()];
    const ModuleVersion& c = values[(i * 104729 + 5) % values.size()];
    ASSERT_FALSE(less(a, a));
    ASSERT_FALSE(less(a, b) && less(b, a));
    if (less(a, b) && less(b, c)) {
      ASSERT_TRUE(less(a, c));
    }
    // Equivalence must carry over as well; a merely partial order would fail here, and std::sort
    // relies on it.
    if (equivalent(a, b) && equivalent(b, c)) {
      ASSERT_TRUE(equivalent(a, c));
    }
    // Texts without parts are left out because Compare can call them different without an order,
    // as "beta" and "gamma" in the table above.
    if (a.SignificantCount() > 0 && b.SignificantCount() > 0 && !HasLetters(a) && !HasLetters(b)) {
      int compare = a.Compare(b);
      // Only two different hardware ids are not comparable among these.
      if (compare == 3) {
        ASSERT_TRUE(a.IsHardwareId() && b.IsHardwareId());
        continue;
      }
      bool agrees = compare == 0 ? equivalent(a, b) : compare == 1 ? less(a, b) : less(b, a);
      ASSERT_TRUE(agrees) << a.Text() << " " << b.Text() << " compare " << compare;
    }
  }
  // A sort with it must not break, and sorts equal versions together.
  std::sort(values.begin(), values.end(), less);
  for (size_t i = 1; i < values.size(); ++i) ASSERT_FALSE(less(values[i], values[i - 1]));
}

}  // namespace
