/*
 * Checks how result codes map to string ids and how those ids load as text, including the one text
 * that has a web address put into it. The address comes from a registry value, or from a built-in
 * default when the value is missing or empty. The fixture therefore clears that value around each
 * test, and the tests set it when they need it.
 */
#include "ui/texts/TaskAndResultTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "ui/texts/MakerWebAddress.h"

namespace {

class ResultTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterProgramStrings());
    ClearAddress();
  }
  // The registry value outlives the fixture object, so it is removed here too and cannot reach a
  // later test.
  void TearDown() override { ClearAddress(); }
  static void ClearAddress() {
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_ALL_ACCESS);
    key.DeleteValue("MakerWebAddress");
  }
  static std::string Text(int id) {
    std::string text;
    LoadResourceString(static_cast<UINT>(id), &text);
    return text;
  }
};

// An id of 0 means the code has no text. Several codes may share one id, as 27 and 4024 both give
// 6395.
TEST_F(ResultTextsTest, ResultCodesWithoutTextOfTheirOwnGiveZero) {
  const struct {
    int code, id;
  } cases[] = {{0, 0},       {6, 0},       {7, 0},       {13, 0},      {4105, 6093}, {1, 6093},
               {5, 6185},    {11, 6315},   {25, 6383},   {27, 6395},   {4024, 6395}, {4022, 6384},
               {26, 6384},   {4004, 6407}, {4017, 6391}, {4102, 6408}, {4213, 6236}, {4008, 6360},
               {22, 7049},   {23, 7046},   {24, 7047},   {4020, 0},    {4100, 0},    {-5, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetResultStringId(c.code), c.id) << "code " << c.code;
  // Sweeps the whole range so that each id the mapping gives can also be loaded, including ids
  // missing from the table above.
  for (int code = 0; code <= 4300; ++code) {
    const int id = GetResultStringId(code);
    if (id != 0) {
      EXPECT_FALSE(LoadResultText(id).empty()) << "code " << code;
    }
  }
}

TEST_F(ResultTextsTest, NoPlannedUpdatesMessageNamesTheMakersAddress) {
  const std::string text = LoadResultText(6383);
  EXPECT_EQ(text.find("%1"), std::string::npos);
  // The message must end with the address and a full stop; the extra 1 taken off the start
  // position is for that stop.
  EXPECT_EQ(text.substr(text.size() - std::string(kDefaultMakerWebAddress).size() - 1),
            std::string(kDefaultMakerWebAddress) + ".");

  RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.SetString("MakerWebAddress", "https://maker.test/devices"));
  const std::string set = LoadResultText(6383);
  EXPECT_NE(set.find("visit our web site at https://maker.test/devices."), std::string::npos) << set;

  // An empty value counts as missing.
  ASSERT_TRUE(key.SetString("MakerWebAddress", ""));
  EXPECT_EQ(GetMakerWebAddress(), kDefaultMakerWebAddress);
}

TEST_F(ResultTextsTest, OtherTextsLoadUnchangedAndUnknownIdsGiveNothing) {
  EXPECT_EQ(LoadResultText(6315), "The loading operation was cancelled by the user.");
  EXPECT_EQ(LoadResultText(0), "");
  EXPECT_EQ(LoadResultText(59999), "");
}

TEST_F(ResultTextsTest, LanguageTextWithWrongInsertGivesNothing) {
  static int languageModule;
  // Text 6383 asks for a second insert that it is not given and so comes back empty, while 6315
  // has no insert and loads as it stands.
  platform::RegisterStringTable(&languageModule, {{6383, u"Visit %2!s!."}, {6315, u"Abgebrochen."}});
  SetResourceInstance(&languageModule);
  const std::string broken = LoadResultText(6383);
  const std::string plain = LoadResultText(6315);
  SetResourceInstance(nullptr);
  platform::UnregisterStringTable(&languageModule);
  EXPECT_EQ(broken, "");
  EXPECT_EQ(plain, "Abgebrochen.");
}

}  // namespace
