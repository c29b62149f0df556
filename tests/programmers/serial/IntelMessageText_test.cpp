/*
 * Turns message ids and their insert arrays into text and compares the result with the wording a
 * user would read. The fixture registers the program's strings first, because the lookups depend
 * on them. The cases cover typed inserts, missing arguments, the id suffix, ids with equal texts
 * and the substitution of old program names.
 */
#include "programmers/serial/IntelMessageText.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/ResourceInstance.h"

namespace {

class IntelMessageTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }
};

// An insert is a plain integer that may carry a pointer, so the string behind it has to outlive
// the formatting call.
FlintmarkMessageArgument Text(const char* text) { return reinterpret_cast<FlintmarkMessageArgument>(text); }

TEST_F(IntelMessageTextTest, InsertsAreTypedByTheirSpecs) {
  struct Case {
    uint32_t id;
    std::vector<FlintmarkMessageArgument> arguments;
    bool known;
    const char* text;
  };
  const Case cases[] = {
      {0xC0000046, {3}, true, "Unable to open serial port COM3."},
      {0xC000001F,
       {Text("a.dll"), Text("b.dll"), Text("net"), 1, 2},
       true,
       "Incompatible API: 'a.dll'. 'b.dll' requires API 'net' 1.2 or better"},
      {0xC0000044, {5, 0, 1, 0xFFFFFFFFu}, true,
       "This device requires OS Version 5.0.1.-1, or better. Please contact customer support."},
      {0x40000017, {Text("app.dll")}, true, "Loading module \"app.dll\""},
      {0x4000000C, {}, true, "Verifying CRCs"},
      // A text insert that is not there, or not readable, formats nothing.
      {0x40000017, {0}, true, ""},
      {0x40000017, {Text(reinterpret_cast<const char*>(16))}, true, ""},
      // Ids without a text: the library's retry codes among them.
      {0x80000002, {}, false, ""},
      {0xC0000006, {}, false, ""},
      {0x12345678, {}, false, ""},
  };
  for (const Case& c : cases) {
    // The old content shows that the output is overwritten even when the id is unknown and the
    // call returns false.
    std::string text = "left over";
    EXPECT_EQ(GetIntelMessageText(&text, c.id, c.arguments.empty() ? nullptr : c.arguments.data(), false), c.known)
        << std::hex << c.id;
    EXPECT_EQ(text, c.text) << std::hex << c.id;
  }
}

TEST_F(IntelMessageTextTest, TextsWithInsertsNeedArguments) {
  std::string text;
  // The result tells whether the id is known, not whether anything was formatted: true comes with
  // an empty text here.
  EXPECT_TRUE(GetIntelMessageText(&text, 0xC0000046, nullptr, false));
  EXPECT_EQ(text, "");
}

TEST_F(IntelMessageTextTest, SuffixCarriesTheId) {
  std::string text;
  ASSERT_TRUE(GetIntelMessageText(&text, 0xC0000009, nullptr, true));
  EXPECT_EQ(text, "Out of memory. [I:C0000009]");
}

TEST_F(IntelMessageTextTest, RepeatedIdsShareTheirText) {
  // The two ids have separate string numbers, 6064 and 6065, whose texts happen to be equal.
  EXPECT_EQ(FindIntelMessageString(0xC000002F), 6064);
  EXPECT_EQ(FindIntelMessageString(0xC0000030), 6065);
  std::string first, second;
  GetIntelMessageText(&first, 0xC000002F, nullptr, false);
  GetIntelMessageText(&second, 0xC0000030, nullptr, false);
  EXPECT_EQ(first, "Unable to write to the device.");
  EXPECT_EQ(first, second);
}

TEST_F(IntelMessageTextTest, OldModelProgramNamesBecomeTheirImageNames) {
  // The first pair matches nothing and is passed over, the second replaces one occurrence, and
  // then the search ends. Otherwise "Prog" would still have hit the second Prog950.exe.
  SetOldModelNames({{"Unused.exe", "Never.bin"}, {"Prog950.exe", "Os950.bin"}, {"Prog", "Other.bin"}});
  const FlintmarkMessageArgument arguments[] = {Text("Prog950.exe and Prog950.exe")};
  std::string text;
  GetIntelMessageText(&text, 0xC0000040, arguments, false);
  // The name table outlives the call, so it is emptied before the check to keep it out of other
  // tests.
  SetOldModelNames({});
  EXPECT_EQ(text, "Os950.bin and Prog950.exe cannot be opened for reading.");
}

}  // namespace
