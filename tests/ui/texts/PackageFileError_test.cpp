/*
 * Checks the messages for errors in an application information file, which are built from string
 * resources, an error code and a record of file, module and line. A message is a heading naming
 * the file, followed by the text for the code. The program's strings are registered before each
 * test, and one test puts a language module's table in their place for a while.
 */
#include "ui/texts/PackageFileError.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/ResourceInstance.h"

namespace {

class PackageFileErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }
};

TEST_F(PackageFileErrorTest, MessagesTakeTheFileModuleAndLine) {
  PackageFileErrorRecord error{"x.alx", "m.cod", 7};
  std::string text;
  ASSERT_TRUE(FormatPackageFileError(&text, 5, error));
  EXPECT_EQ(text, "Error in application information file \"x.alx\":\n\nThere is an XML syntax error on line 7");
  ASSERT_TRUE(FormatPackageFileError(&text, 10, error));
  EXPECT_EQ(text, "Error in application information file \"x.alx\":\n\nThe module \"m.cod\" is missing or damaged");
  ASSERT_TRUE(FormatPackageFileError(&text, 11, error));
  // The text for code 11 uses neither the module nor the line, so only the part after the
  // heading's blank line is compared.
  EXPECT_EQ(text.substr(text.find("\n\n") + 2), "No other tag types are permitted after a <component> tag");
  const std::string heading = "Error in application information file \"x.alx\":\n\n";
  for (int code = 1; code <= 11; ++code) {
    ASSERT_TRUE(FormatPackageFileError(&text, code, error)) << code;
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // message begins with the heading.
    EXPECT_EQ(text.rfind(heading, 0), 0u) << code;
    EXPECT_GT(text.size(), heading.size()) << code;
  }
}

TEST_F(PackageFileErrorTest, CodesOutsideTheTableGiveNoText) {
  PackageFileErrorRecord error{"x.alx", "", 1};
  for (int code : {0, 12, -1, 1000}) {
    // The old content shows that a failed call empties the output instead of leaving it alone.
    std::string text = "left over";
    EXPECT_FALSE(FormatPackageFileError(&text, code, error)) << code;
    EXPECT_EQ(text, "") << code;
  }
  EXPECT_FALSE(FormatPackageFileError(nullptr, 5, error));
}

TEST_F(PackageFileErrorTest, LanguageTextWithWrongInsertGivesNoText) {
  static int languageModule;
  // The heading's %1 can be filled but the line text asks for a third insert, so the whole message
  // fails and no half message is left.
  platform::RegisterStringTable(&languageModule, {{6129, u"Datei %1!s!: "}, {6122, u"Zeile %3!d!"}});
  SetResourceInstance(&languageModule);
  std::string text = "left over";
  const bool formatted = FormatPackageFileError(&text, 5, PackageFileErrorRecord{"x.alx", "", 7});
  SetResourceInstance(nullptr);
  platform::UnregisterStringTable(&languageModule);
  EXPECT_FALSE(formatted);
  EXPECT_EQ(text, "");
}

}  // namespace
