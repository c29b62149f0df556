// Every text and template the choice pages and the details sheet use is in
// the program's tables: a missing one would leave a label or a box empty.

#include <gtest/gtest.h>

#include "ui/dialogs/StringTexts.h"
#include "ui/winlayer/DialogTemplate.h"

namespace {

// Looks up strings and dialog templates by number and fails with the number of the one that is
// missing. No window or engine is needed, since both tests only read tables. Beyond mere presence,
// the first test pins the wording of three texts that are filled in later, and the second pins the
// initial state of a few controls.
TEST(ChoicePageTextsTest, EveryStringThePagesUseLoads) {
  const UINT ids[] = {6006, 6007, 6008, 6009, 6011, 6012, 6019, 6020, 6021, 6098, 6099, 6100, 6101, 6102, 6103,
                      6104, 6105, 6106, 6107, 6108, 6109, 6121, 6131, 6132, 6134, 6140, 6141, 6142, 6143, 6144,
                      6145, 6146, 6148, 6149, 6150, 6151, 6152, 6153, 6154, 6155, 6156, 6159, 6181, 6195, 6198,
                      6210, 6211, 6222, 6223, 6233, 6241, 6254, 6255, 6256, 6266, 6270, 6284, 6287, 6289, 6294,
                      6295, 6300, 6312, 6315, 6318, 7029, 7039, 7040, 7043};
  for (UINT id : ids) EXPECT_FALSE(StringText(id).empty()) << id;
  // Texts whose exact form the pages build on.
  EXPECT_EQ(StringText(6109), "The available application data space on your device will be reduced by %1!d!K bytes. ");
  // In these inserts the number is the argument's position and the part between exclamation marks
  // its printf format. A text with other positions or formats would no longer match the arguments
  // passed to it.
  EXPECT_EQ(StringText(6255),
            "The application \"%1!s!\" cannot be loaded, because\nit requires the following applications that are "
            "not available:\n%2!s!");
  EXPECT_EQ(StringText(7043), "Total application space:  %1!s!");
}

TEST(ChoicePageTextsTest, EveryTemplateHoldsTheControlsItsPageUses) {
  // Each row pairs a dialog's number with the controls that must be found in its template.
  const std::pair<int, std::vector<int>> dialogs[] = {
      {7010, {8000, 8002, 8003, 8036, 8040, 8103, 8104, 8105, 8109}},
      {7011, {8039, 8067, 8006, 8008, 8095}},
      {7014, {8057, 8058, 8059, 8007, 8074, 8075, 8082, 8084, 8091, 8092, 8055, 8056, 8065, 8064, 8063, 8062}},
      {7015, {8018, 8019, 8020}},
      {7016, {8011, 8014}},
      {7017, {8009, 8010, 8013, 8016, 8094}},
      {7025, {8071, 8072, 8073, 8078}},
      {7027, {8086, 8088, 8096, 8097, 8099, 8102}},
      {7003, {8026, 8028, 8030, 8032, 8034, 8037}},
      {7018, {8004}},
      {102, {8093}}};
  for (const auto& [dialog, controls] : dialogs) {
    const winlayer::DialogTemplate* found = winlayer::FindDialogTemplate(dialog);
    // Stops the test instead of going on, because the loop below uses the pointer.
    ASSERT_NE(found, nullptr) << dialog;
    for (int control : controls) EXPECT_NE(found->Find(control), nullptr) << dialog << " " << control;
  }
  EXPECT_EQ(winlayer::FindDialogTemplate(7014)->Find(8007)->kind, "slider");
  // The states below are part of the template: the slider begins disabled, and the two controls
  // after it begin hidden.
  EXPECT_TRUE(winlayer::FindDialogTemplate(7014)->Find(8007)->Has("disabled"));
  EXPECT_TRUE(winlayer::FindDialogTemplate(7017)->Find(8094)->Has("hidden"));
  EXPECT_TRUE(winlayer::FindDialogTemplate(7011)->Find(8095)->Has("hidden"));
  EXPECT_EQ(winlayer::FindDialogTemplate(7018)->caption, u"Modules");
}

}  // namespace
