/*
 * Checks where resource strings are read from. The program's own table is the default source;
 * SetResourceInstance puts another module in its place, and null brings the program back. The
 * choice is global, so the fixture registers the program strings before each test and resets the
 * source after it.
 */
#include "foundation/text/ResourceInstance.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/module/Module.h"

namespace {

class ResourceInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }
  void TearDown() override { SetResourceInstance(nullptr); }
};

TEST_F(ResourceInstanceTest, TheProgramTableHoldsTheProgrammersTexts) {
  EXPECT_EQ(GetResourceInstance(), win::GetModuleHandleA(nullptr));
  const UINT ids[] = {6161, 6162, 6166, 6167, 6168, 6183, 6187, 6235, 6257, 6261,
                      6262, 6274, 6278, 6281, 6282, 6321, 6322, 6325, 6403};
  std::string text;
  for (UINT id : ids) EXPECT_GT(LoadResourceString(id, &text), 0u) << id;

  // The result is the length of the text, 27 here; an unknown id gives 0 and empties the output.
  EXPECT_EQ(LoadResourceString(6162, &text), 27u);
  EXPECT_EQ(text, "Loading application modules");
  LoadResourceString(6278, &text);
  EXPECT_EQ(text, "The application \"%1!s!\" cannot be loaded because\nsome required files are not available.");
  std::u16string wide;
  LoadResourceStringW(6403, &wide);
  // rfind with position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(wide.rfind(u"The Sorvane could not connect to your Driftwhale\u00AE device. Try the following actions:\n1. ",
                       0),
            0u);
  EXPECT_EQ(wide.substr(wide.size() - 16), u"\n4. Click Retry.");
  EXPECT_EQ(LoadResourceString(1, &text), 0u);
  EXPECT_EQ(text, "");
}

TEST_F(ResourceInstanceTest, ALanguageLibraryTakesThePlaceOfTheProgram) {
  // The address of this variable serves as the module handle; its value is not used.
  int language = 0;
  platform::RegisterStringTable(&language, {{6162, u"Chargement des modules"}});
  SetResourceInstance(&language);
  EXPECT_EQ(GetResourceInstance(), &language);
  std::string text;
  EXPECT_EQ(LoadResourceString(6162, &text), 22u);
  EXPECT_EQ(text, "Chargement des modules");
  // No falling back to the program's own texts.
  EXPECT_EQ(LoadResourceString(6161, &text), 0u);

  SetResourceInstance(nullptr);
  LoadResourceString(6162, &text);
  EXPECT_EQ(text, "Loading application modules");
  platform::UnregisterStringTable(&language);
}

}  // namespace
