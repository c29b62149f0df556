// The package details sheet over the scripted package database: its pages,
// the module and dependency rows with their columns, the bold headings and
// the one closing button.

#include <QtWidgets/QDialog>

#include "ui/dialogs/PackageDetailsSheet.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/winlayer/SystemMetrics.h"

using namespace winlayer;

namespace {

// Fills a scripted package database, opens the details sheet over it and reads the pages from
// inside the modal callback, while the sheet is up. Whatever the callback returns comes back from
// Show, so each test also checks that result. The packages must be set up before the sheet is
// built, as the number of pages already depends on the package's dependencies.
std::shared_ptr<DeviceModule> Module(const std::string& name, const char* version) {
  return std::make_shared<ScriptedModule>(name, ModuleVersion(version));
}

class DetailsSheetTest : public ChoicePageTest {
 protected:
  void SetUp() override {
    ChoicePageTest::SetUp();
    EngineWith(false, false);
  }
  // The reference to mail is used again after lib is made, so making a second package must not
  // move the first.
  ScriptedPackage& Mail() {
    ScriptedPackage& mail = Packages().Make("Mail");
    mail.texts[PackageItem::kVersion] = "4.1";
    mail.texts[PackageItem::kVendor] = "Orvanta";
    mail.hasSource = true;
    mail.location = "Registry";
    // The first module is the new one and the second the installed one; the list shows them the
    // other way round, installed in column 1 and new in column 2.
    mail.AddFile(Module("mail.cod", "4.1.0.2"), Module("mail.cod", "4.0.0.9"));
    mail.AddFile(Module("lib.cod", "2.0"), nullptr);
    mail.AddFile(nullptr, Module("old.cod", "1.0"));
    mail.AddFile(nullptr, nullptr);  // no name on either side: no row
    ScriptedPackage& lib = Packages().Make("Lib");
    lib.texts[PackageItem::kId] = "Lib";
    lib.values[3] = 3000;
    lib.AddFile(Module("libpart.cod", "1.2"), nullptr);
    // Lib matches the id set above, while no package has the id x.y, which gives the "Unavailable
    // application" entries.
    mail.dependencies = {{"Lib", true}, {"x.y", false}};
    return mail;
  }
  // Valid only after SetUp, which creates the engine.
  LoaderPackageDatabase& Database() { return *engine->GetPackageDatabase(); }
};

TEST_F(DetailsSheetTest, ThePagesShowThePackageItsModulesAndWhatItNeeds) {
  ScriptedPackage& mail = Mail();
  PackageDetailsSheet details(&mail, Database());
  ASSERT_EQ(details.Sheet().PageCount(), 3);
  // Without this flag a callback that never ran would skip its checks unnoticed.
  bool ran = false;
  TestDialogs().AnswerModal([&](QDialog& dialog) {
    ran = true;
    PropertySheet& sheet = details.Sheet();
    EXPECT_EQ(dialog.windowTitle(), "Mail Properties");
    EXPECT_FALSE(sheet.Frame().control(kApplyButton).Exists());
    // General: the texts, the location, one closing button.
    PageBase& general = *sheet.Page(0);
    EXPECT_EQ(general.control(8026).Text(), u"Mail");
    EXPECT_EQ(general.control(8037).Text(), u"4.1");
    EXPECT_EQ(general.control(8028).Text(), u"Orvanta");
    EXPECT_EQ(general.control(8030).Text(), u"");
    EXPECT_EQ(general.control(8034).Text(), u"Registry");
    EXPECT_FALSE(sheet.Frame().control(kCancelButton).IsVisible());
    // With Cancel hidden, OK moves into its place, so the single button stands where the last one
    // stood.
    EXPECT_EQ(sheet.Frame().control(kOkButton).Geometry(), sheet.Frame().control(kCancelButton).Geometry());

    // Modules: the package's files, then each dependency's heading and
    // files.
    sheet.SetCurSelId(7018);
    ListView* modules = sheet.Page(1)->control(8004).AsListView();
    EXPECT_NE(modules, nullptr);
    // An ASSERT cannot be used in a lambda that returns a value. Returning 0 ends the callback
    // early and also fails the check on Show's result.
    if (!modules) return 0;
    // The file without a module on either side leaves no row, so Mail gives three rows from four
    // files. A module that is not installed shows text 6151 in column 1; one with no new version
    // leaves column 2 empty.
    const std::vector<std::vector<std::u16string>> rows = {
        {u"mail.cod", u"4.0.0.9", u"4.1.0.2"},     {u"lib.cod", StringTextW(6151), u"2.0"},
        {u"old.cod", u"1.0", u""},              {u"Lib", u"", u""},
        {u"libpart.cod", StringTextW(6151), u"1.2"}, {u"Unavailable application  (x.y)", u"", u""}};
    EXPECT_EQ(modules->GetItemCount(), 6);
    // The second bound keeps the loop inside the six expected rows if the list holds more.
    for (int row = 0; row < modules->GetItemCount() && row < 6; ++row)
      for (int column = 0; column < 3; ++column)
        EXPECT_EQ(modules->GetItemText(row, column), rows[static_cast<size_t>(row)][static_cast<size_t>(column)])
            << row << " " << column;
    EXPECT_EQ(modules->GetItemIndent(4), GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(modules->GetItemIndent(0), 0);
    EXPECT_EQ(modules->GetColumnWidth(1), 96);
    EXPECT_EQ(modules->GetColumnWidth(2), 96);
    const int scroll = modules->GetCountPerPage() < 6 ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    // The name column takes what is left: 196 is the two columns of 96 plus 4, and a scroll bar's
    // width comes off as well when six rows do not fit on a page.
    EXPECT_EQ(modules->GetColumnWidth(0), modules->WindowWidth() - scroll - 196);
    // Headings have no item data and are drawn bold; module rows are not.
    auto* draw = static_cast<PackageModulesPage*>(sheet.Page(1));
    // Rows 3 and 5 are headings; row 0 is a module and shows that the bold font is not given to
    // every row.
    for (int row : {3, 5, 0}) {
      ListViewCustomDraw item;
      item.stage = CDDS_ITEMPREPAINT;
      item.row = row;
      item.param = modules->GetItemData(row);
      const unsigned answer = draw->OnCustomDraw(item);
      EXPECT_EQ(answer == CDRF_NEWFONT, row != 0) << row;
      EXPECT_EQ(item.font.bold(), row != 0) << row;
    }

    // Dependencies: names and sizes.
    sheet.SetCurSelId(102);
    ListView* needs = sheet.Page(2)->control(8093).AsListView();
    EXPECT_NE(needs, nullptr);
    if (!needs) return 0;
    EXPECT_EQ(needs->GetItemCount(), 2);
    EXPECT_EQ(needs->GetItemText(0, 0), u"Lib");
    // The 3000 stored in Lib's values[3] appears as 3 K. The unavailable package below has no size
    // to show.
    EXPECT_EQ(needs->GetItemText(0, 1), u"3 K");
    EXPECT_EQ(needs->GetItemText(1, 0), u"Unavailable application  (x.y)");
    EXPECT_EQ(needs->GetItemText(1, 1), u"");
    EXPECT_EQ(needs->GetColumnWidth(1), 75);
    // Filled like the modules list: 79 is the size column's 75 plus 4.
    EXPECT_EQ(needs->GetColumnWidth(0), needs->WindowWidth() - 79);
    return 1;
  });
  EXPECT_EQ(details.Show(nullptr), 1);
  EXPECT_TRUE(ran);
}

TEST_F(DetailsSheetTest, APackageWithoutRecordsHasTwoPagesAndEmptyLists) {
  ScriptedPackage& bare = Packages().Make("Bare");
  PackageDetailsSheet details(&bare, Database());
  // With no dependencies the third page is left out, not shown empty.
  EXPECT_EQ(details.Sheet().PageCount(), 2);
  TestDialogs().AnswerModal([&](QDialog&) {
    PropertySheet& sheet = details.Sheet();
    EXPECT_EQ(sheet.Page(0)->control(8034).Text(), u"");  // no source
    sheet.SetCurSelId(7018);
    ListView* modules = sheet.Page(1)->control(8004).AsListView();
    EXPECT_TRUE(modules && modules->GetItemCount() == 0);
    // Differs from the 1 of the other test, which shows that Show passes the answer on.
    return 2;
  });
  EXPECT_EQ(details.Show(nullptr), 2);
}

}  // namespace
