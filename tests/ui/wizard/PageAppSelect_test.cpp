// The application page on a real engine over the scripted package
// database: the rows it lists and their states, the total label, clicks
// and selection, the device-applications box, Add and Delete, the empty
// list, and the routing of Next.

#include <algorithm>

#include "device_config/DeviceConfig.h"
#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/support/FakeListView.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/wizard/pages/PageAppSelect.h"
#include "ui/wizard/pages/PageFinalResult.h"

using winlayer::BST_CHECKED;

namespace {

// Drives the application page through a recording list and a scripted package database, then reads
// back the rows, the labels, the buttons and the calls that reached the database. Packages are
// normally made before Open, because selecting page 7010 is what fills the list. Clicks go through
// the fake list and button presses through OnCommand, while boxes and file choices are answered in
// advance by the dialog service. Tests clear the recorded calls before the step they measure,
// since opening the page makes calls of its own.
class PageAppSelectTest : public ChoicePageTest {
 protected:
  // The wizard over the engine; `fake` puts the tree on the recording list.
  PageAppSelect& Open(bool fake = true, WizardOptions options = WizardOptions()) {
    // A test that needs another invocation mode builds the engine first, and it is then kept as it
    // is.
    if (!engine) EngineWith(false, false).SetInvocationMode(2);
    WizardTest::Open(options);
    PageAppSelect& page = PageOf<PageAppSelect>(7010);
    // The list is exchanged before the page is selected, or the first filling would go to the real
    // control.
    if (fake) page.UseListView(&list);
    wizard->SetCurSelId(7010);
    return page;
  }
  // By default a package has action 2, shown as Install, and 1024 bytes, shown as 1 K. It is not
  // selected until Preselect is called. Tests keep the returned reference and change the package
  // later, also after making others.
  ScriptedPackage& Make(const std::string& name, ScriptedPackage* parent = nullptr, int action = 2,
                        int size = 1024) {
    ScriptedPackage& package = Packages().Make(name, parent);
    package.texts[PackageItem::kId] = "net." + name;
    package.texts[PackageItem::kDescription] = name + " does things.";
    package.action = action;
    package.values[3] = size;
    return package;
  }
  // The row of a label, or -1.
  int Row(const std::u16string& label) const {
    // The first row with the label wins. Ask again after each change of the list, as rows move
    // when packages come and go.
    for (int row = 0; row < list.GetItemCount(); ++row)
      if (list.GetItemText(row, 0) == label) return row;
    return -1;
  }
  // An empty prefix matches every call. The match is on the beginning only, so "Select" also finds
  // SelectAllPackages.
  std::vector<std::string> Calls(const std::string& prefix = "") const {
    std::vector<std::string> calls;
    for (const std::string& call : rig.packages->calls)
      if (call.rfind(prefix, 0) == 0) calls.push_back(call);
    return calls;
  }

  FakeListView list;
};

TEST_F(PageAppSelectTest, RowsShowEachPackagesStateActionAndSize) {
  Make("Core", nullptr, 3, 1024).MakeMandatory();
  ScriptedPackage& mail = Make("Mail", nullptr, 2, 1025);
  mail.Preselect(true);
  Make("MailPart", &mail, 2, 10).Preselect(true);
  ScriptedPackage& hidden = Make("Hidden");
  hidden.flags[PackageItem::kHidden] = true;
  Make("UnderHidden", &hidden);
  Make("JavaApp").values[4] = 1;  // needs Java; nothing provides it
  Make("Old", nullptr, 4).Preselect(true);
  // An action the page has no word for: the row is listed, but its action cell stays empty.
  // Actions 2, 3 and 4 give Install, Update and Downgrade.
  Make("Odd", nullptr, 7);
  Packages().requiredBytes = 3000;
  PageAppSelect& page = Open();

  const std::vector<std::u16string> labels = {u"Core", u"Mail", u"MailPart", u"Old", u"Odd",
                                              u"Other required applications and libraries"};
  // Eight packages were made and five are listed. The hidden one, the one under it and the one
  // without Java are left out, and the sixth row sums up the required bytes.
  ASSERT_EQ(list.GetItemCount(), 6);
  for (int row = 0; row < 6; ++row) EXPECT_EQ(list.GetItemText(row, 0), labels[static_cast<size_t>(row)]) << row;
  // Core: checked and grey; Mail: checked and enabled, its item one deeper.
  EXPECT_EQ(list.GetItemImage(0), 5);
  EXPECT_EQ(list.GetItemText(0, 1), u"Update");
  EXPECT_EQ(list.GetItemText(0, 2), u"1 K");
  // Image 1 is a checked box and a grey row adds 4, which gives Core its 5.
  EXPECT_EQ(list.GetItemImage(1), 1);
  EXPECT_EQ(list.GetItemText(1, 1), u"Install");
  // Sizes are rounded up: 1025 bytes are one byte over 1 K and show as 2 K.
  EXPECT_EQ(list.GetItemText(1, 2), u"2 K");
  EXPECT_EQ(list.GetItemIndent(2), 1);
  EXPECT_EQ(list.GetItemText(3, 1), u"Downgrade");
  EXPECT_EQ(list.GetItemText(4, 1), u"");
  EXPECT_EQ(list.GetItemText(4, 2), u"0 K");  // not checked
  EXPECT_EQ(list.GetItemImage(5), 7);       // the information row: no box, grey
  EXPECT_EQ(list.GetItemText(5, 2), u"3 K");
  // All rows fit at 600 pixels: the rest goes to the first column.
  EXPECT_EQ(list.columnWidths, (std::vector<int>{416, 90, 90}));
  // A click on the mandatory box changes nothing.
  rig.packages->calls.clear();
  // A click on "box" tries to change the check, while one on "label" selects the row.
  list.Click(0, "box");
  EXPECT_TRUE(Calls("Select").empty());
  EXPECT_EQ(list.GetItemImage(0), 5);
  (void)page;
}

TEST_F(PageAppSelectTest, AJavaPackageTheLoadCannotServeStaysListedUncheckedAndGrey) {
  Make("Runtime", nullptr, 0).values[5] = 1;  // provides Java, not selected
  ScriptedPackage& app = Make("JavaApp");
  // In the test above, where no package provides Java, such a package is not listed at all. Here a
  // provider exists but is not selected, so the row stays and its description says what is
  // missing.
  app.values[4] = 1;
  app.Preselect(true);
  Open();
  const int row = Row(u"JavaApp");
  ASSERT_GE(row, 0);
  EXPECT_EQ(list.GetItemImage(row), 4);  // unchecked, grey
  EXPECT_EQ(list.GetItemText(row, 1), u"");
  // The package was preselected before the page opened, so the page itself must have taken the
  // selection back.
  EXPECT_EQ(app.GetSelection(), 0);  // deselected
  list.Click(row, "label");
  EXPECT_EQ(PageOf<PageAppSelect>(7010).control(8003).Text(),
            u"JavaApp does things.  [This package requires the Java Environment.]");
}

TEST_F(PageAppSelectTest, TheTotalNotesTheSpaceAnOlderDeviceGainsOrLacks) {
  Make("App");
  PageAppSelect& page = Open();
  Choice().SetDeviceFamily(1);
  // Two sectors of 65536 bytes hold 128 K. One byte takes one sector and leaves the other, 64 K
  // unused. 200000 bytes need four sectors, two more than there are, so 128 K are required. 131072
  // bytes fill both exactly and give no note. With a sector size of 0 there is nothing to count
  // in, so the note is left out as well.
  struct Case {
    uint32_t native, sector, appSectors;
    std::u16string text;
  } cases[] = {{1, 65536, 2, u"Total application space:  1 K  [64 K unused]"},
               {200000, 65536, 2, u"Total application space:  196 K  [128 K required]"},
               {131072, 65536, 2, u"Total application space:  128 K"},
               {1, 0, 2, u"Total application space:  1 K"}};
  for (const Case& c : cases) {
    Packages().nativeBytes = c.native;
    DeviceConfig& config = engine->GetDeviceConfigForPackages();
    config.SetParameter(DeviceConfig::kBytesPerSector, c.sector);
    config.SetParameter(DeviceConfig::kAppSectors, c.appSectors);
    page.UpdateItemStates();
    EXPECT_EQ(page.control(8103).Text(), c.text) << c.native << " " << c.sector;
  }
  // Only the data reason is set. The sizes must be asked for with that flag alone, as the two
  // kinds of erase are passed on separately.
  engine->SetAppDataEraseReason(2, true);
  page.UpdateItemStates();
  EXPECT_TRUE(Packages().sizesDataErased);
  EXPECT_FALSE(Packages().sizesAreaErased);
}

TEST_F(PageAppSelectTest, NoSystemSoftwareOnABootromConnectionListsNothing) {
  Make("App");
  // The engine is made here so that Open keeps it with mode 4 and does not make its own with mode
  // 2.
  EngineWith(false, false).SetInvocationMode(4);
  Choice().SetConnectionKind(Loader::kBootrom);
  PageAppSelect& page = Open();
  EXPECT_TRUE(log.Has("No system software found + bootrom connection -> cannot continue", 20));
  // The empty list's message rows, no buttons.
  EXPECT_EQ(list.GetItemCount(), 4);
  EXPECT_EQ(list.GetItemText(0, 0), StringTextW(6181));
  // With no buttons at all the user cannot go on from the empty list.
  EXPECT_EQ(wizard->WizButtons(), 0u);
  // A network share's run offers neither Add nor Delete.
  EXPECT_FALSE(page.control(8036).IsVisible());
  EXPECT_FALSE(page.control(8040).IsVisible());
}

TEST_F(PageAppSelectTest, AClickSelectsRefreshesOnceAndWritesOnlyTheCellsThatDiffer) {
  ScriptedPackage& mail = Make("Mail", nullptr, 2, 2048);
  ScriptedPackage& part = Make("Part", &mail, 2, 1024);
  Make("Other", nullptr, 2, 5000).Preselect(true);
  // The database's rule: a package's items follow it.
  Packages().onRefresh = [&] { part.Preselect(mail.GetSelection() != 0); };
  Open();
  list.journal.clear();
  // Both records are cleared after opening, so what follows counts only the effect of the click.
  rig.packages->calls.clear();
  list.Click(0, "box");
  // The exact list shows one refresh for the click, although two packages change.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Select Mail 1", "RefreshSelection"}));
  // Mail's and Part's checks and sizes changed; nothing else was written.
  EXPECT_EQ(list.Count("text"), 2);
  // An entry holds the row, the column and the new text. Only the size cells are rewritten; the
  // checks are images and the action texts stay the same.
  EXPECT_EQ(list.Count("text 0 2 2 K"), 1);
  EXPECT_EQ(list.Count("text 1 2 1 K"), 1);
  EXPECT_EQ(list.GetItemImage(1), 1);
}

TEST_F(PageAppSelectTest, SelectionShowsTheDescriptionAndEnablesTheButtonsItMay) {
  ScriptedPackage& mail = Make("Mail");
  mail.hasSource = true;
  ScriptedPackage& onDevice = Make("Resident");
  onDevice.hasSource = true;
  onDevice.onDevice = true;
  Make("Sourceless");
  ScriptedPackage& locked = Make("Locked");
  locked.hasSource = true;
  locked.canRemove = false;
  PageAppSelect& page = Open();
  // Delete needs a source, a package that is not on the device, and permission to remove. Mail
  // meets all three and each other row fails one of them, while Details is enabled for every row.
  struct Case {
    const char16_t* row;
    bool remove;
  } cases[] = {{u"Mail", true}, {u"Resident", false}, {u"Sourceless", false}, {u"Locked", false}};
  for (const Case& c : cases) {
    list.Click(Row(c.row), "label");
    SCOPED_TRACE(winlayer::NarrowAnsi(c.row));
    EXPECT_EQ(page.control(8003).Text(), std::u16string(c.row) + u" does things.");
    EXPECT_TRUE(page.control(8002).IsEnabled());
    EXPECT_EQ(page.control(8040).IsEnabled(), c.remove);
  }
  // Details opens the selected package's sheet over the page.
  list.Click(Row(u"Mail"), "label");
  page.OnCommand(8002, winlayer::BN_CLICKED);
  const auto sheets = TestDialogs().RecordsOf("modal");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].dialogTitle, "Mail Properties");

  // Row -1 stands for all rows, so this clears the selection everywhere and the page must empty
  // the description and disable both buttons.
  list.SetItemState(-1, 0, winlayer::LVIS_SELECTED);
  EXPECT_EQ(page.control(8003).Text(), u"");
  EXPECT_FALSE(page.control(8002).IsEnabled());
  EXPECT_FALSE(page.control(8040).IsEnabled());
}

TEST_F(PageAppSelectTest, TheDeviceApplicationsBoxFollowsTheJavaLevelAndListsTheDevicesOwn) {
  Make("App");
  ScriptedPackage& own = Make("OwnApp");
  // Make puts the package among the roots. It is the last one there, so it can be taken off the
  // end and listed as device-only instead; another Make in between would break this.
  Packages().roots.pop_back();
  Packages().deviceOnly.push_back(&own);
  PageAppSelect& page = Open();
  winlayer::Control box = page.control(8109);
  EXPECT_FALSE(box.IsEnabled());  // JVM level 0
  EXPECT_NE(box.GetCheck(), BST_CHECKED);

  engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kJVMLevel, 1);
  Packages().systemPart = true;
  engine->SetListDeviceApplications(true);
  // The box was set up when the page opened. Activating the page again makes it read the Java
  // level and the stored choice anew.
  page.OnSetActive();
  EXPECT_TRUE(box.IsEnabled());
  EXPECT_EQ(box.GetCheck(), BST_CHECKED);

  rig.packages->calls.clear();
  page.OnCommand(8109, winlayer::BN_CLICKED);
  EXPECT_EQ(Calls("SelectAllPackages").size(), 1u);
  // The device's own application comes after App and is not indented, so it stands as a top-level
  // row.
  ASSERT_EQ(Row(u"OwnApp"), 1);
  EXPECT_EQ(list.GetItemIndent(1), 0);
  EXPECT_EQ(list.GetItemImage(1), 1);
  // Setting the check does not tell the page anything. The click is sent separately, and the
  // handler reads the new state of the box.
  box.SetCheck(winlayer::BST_UNCHECKED);
  page.OnCommand(8109, winlayer::BN_CLICKED);
  EXPECT_FALSE(engine->GetListDeviceApplications());
  EXPECT_EQ(Calls("DeselectAllPackages").size(), 1u);
  EXPECT_EQ(Row(u"OwnApp"), -1);
}

TEST_F(PageAppSelectTest, AddLoadsEachFileReportsFailuresAndSelectsTheNewPackage) {
  Make("Kept").Preselect(false);
  Make("Chosen").Preselect(true);
  PageAppSelect& page = Open();
  list.Click(Row(u"Chosen"), "label");

  // Cancel: nothing.
  rig.packages->calls.clear();
  // No file answer has been scripted, so the dialog ends as cancelled. Its request is still
  // recorded and can be checked.
  page.OnCommand(8036, winlayer::BN_CLICKED);
  auto files = TestDialogs().RecordsOf("open");
  ASSERT_EQ(files.size(), 1u);
  const winlayer::FileDialogRequest& request = files[0].request;
  EXPECT_TRUE(request.multiSelect);
  EXPECT_EQ(request.defaultExtension, "alx");
  EXPECT_EQ(request.flags, 0x881224u);
  EXPECT_EQ(request.filters, (std::vector<std::pair<std::string, std::string>>{
                                 {"Sorvane Files (*.alx;*.ali)", "*.alx;*.ali"}, {"All Files (*.*)", "*.*"}}));
  EXPECT_TRUE(Calls().empty());

  // Two files, the first failing.
  Packages().failingPaths = {"/d/x.alx"};
  // The reason and the error record together make up the box: the file name and the 7 turn up in
  // its text as the file and the line.
  Packages().loadPackageFileReason = 5;
  Packages().loadError = {"x.alx", "", 7};
  Packages().onLoad = [&](const std::string& path) {
    if (path == "/d/new.alx") Make("New");
  };
  // The failing file comes first, to show that its box does not stop the loading of the next one.
  TestDialogs().AnswerFile(std::vector<std::string>{"/d/x.alx", "/d/new.alx"});
  rig.packages->calls.clear();
  page.OnCommand(8036, winlayer::BN_CLICKED);
  auto boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Error in application information file \"x.alx\":\n\nThere is an XML syntax error on line 7");
  EXPECT_EQ(boxes[0].caption, u"Error");
  EXPECT_EQ(boxes[0].style, 0x30u);
  // Only the four preparing calls are picked out. Comparing them exactly shows that they ran once
  // for the whole choice, not once for each file.
  std::vector<std::string> steps;
  for (const std::string& call : Calls())
    if (call == "SelectPackageSources" || call == "DescribeDeviceModules" || call == "MatchPackagesToGroups" ||
        call == "PreserveDeviceModules")
      steps.push_back(call);
  EXPECT_EQ(steps, (std::vector<std::string>{"SelectPackageSources", "DescribeDeviceModules",
                                             "MatchPackagesToGroups", "PreserveDeviceModules"}));
  EXPECT_EQ(list.GetItemImage(Row(u"Kept")), 0);
  EXPECT_EQ(list.GetItemImage(Row(u"Chosen")), 1);
  // Nothing in the test selects New; the page does so because it has just been added. Kept and
  // Chosen keep their states through the rebuilt list.
  EXPECT_EQ(list.GetItemImage(Row(u"New")), 1);
  EXPECT_EQ(list.GetNextItem(-1, winlayer::LVNI_SELECTED), Row(u"New"));
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);

  // A file that brings nothing new: the incompatibility box, the previous
  // row selected again.
  list.Click(Row(u"Kept"), "label");
  Packages().failingPaths.clear();
  // Clears the earlier box, so that the count below is about this file alone. Its path is not the
  // one onLoad watches for, so the load succeeds without adding a package.
  TestDialogs().Reset();
  TestDialogs().AnswerFile(std::vector<std::string>{"/d/again.alx"});
  page.OnCommand(8036, winlayer::BN_CLICKED);
  boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, StringTextW(6121));
  EXPECT_EQ(boxes[0].style, 0x30u);
  EXPECT_EQ(list.GetNextItem(-1, winlayer::LVNI_SELECTED), Row(u"Kept"));
}

TEST_F(PageAppSelectTest, DeleteAsksAndTakesThePackageOffTheList) {
  ScriptedPackage& first = Make("First");
  first.hasSource = true;
  // Left unchecked on purpose. The list is built again after the removal, and that must not bring
  // back a default check.
  Make("Unchecked").Preselect(false);
  ScriptedPackage& mail = Make("Mail");
  mail.hasSource = true;
  mail.Preselect(true);
  PageAppSelect& page = Open();
  list.Click(Row(u"Mail"), "label");

  TestDialogs().AnswerBox(win::IDNO);
  page.OnCommand(8040, winlayer::BN_CLICKED);
  auto boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Confirm Application Removal");
  // Yes and No with the warning icon. The first round answers No, and the package must not be
  // unregistered.
  EXPECT_EQ(boxes[0].style, 0x34u);
  EXPECT_EQ(boxes[0].text,
            u"Are you sure you want to remove this application from the list?\n\n        Mail\n\nNote: To remove an "
            u"application from your device, clear the check box beside the application. Click Next.");
  EXPECT_TRUE(Calls("UnregisterPackage").empty());

  TestDialogs().AnswerBox(win::IDYES);
  page.OnCommand(8040, winlayer::BN_CLICKED);
  EXPECT_EQ(Calls("UnregisterPackage"), (std::vector<std::string>{"UnregisterPackage Mail"}));
  EXPECT_EQ(Row(u"Mail"), -1);
  EXPECT_EQ(list.GetItemImage(Row(u"Unchecked")), 0);  // load actions kept
  // The last package went: the row now last is selected.
  EXPECT_EQ(list.GetNextItem(-1, winlayer::LVNI_SELECTED), list.GetItemCount() - 1);

  // A package another needs is never offered.
  first.required = true;
  list.Click(Row(u"First"), "label");
  TestDialogs().Reset();
  // The command is sent directly and not through the button, so the handler itself has to refuse,
  // without even asking.
  page.OnCommand(8040, winlayer::BN_CLICKED);
  EXPECT_EQ(TestDialogs().Count("box"), 0u);
}

TEST_F(PageAppSelectTest, AnEmptyListUnderNoCancelEndsTheWizardWith19) {
  WizardOptions options;
  options.noCancel = true;
  // No package is made in this test, so the list is empty from the start.
  EngineWith(false, false).SetInvocationMode(2);
  WizardTest::Open(options);
  PageAppSelect& page = PageOf<PageAppSelect>(7010);
  page.UseListView(&list);
  wizard->SetCurSelId(7010);
  auto boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, StringTextW(6121));
  // The text is the same as for an added file that brings nothing new, but here it is an error
  // with OK alone and it ends the wizard, where the other is a warning.
  EXPECT_EQ(boxes[0].style, 0x10u);
  EXPECT_EQ(engine->finalResult, 19);
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  // The engine and the final page both carry 19 here.
  EXPECT_EQ(wizard->FinalResult().Result(), 19);
  // The message rows were still written to the list, although the wizard has already moved on to
  // the final page.
  EXPECT_EQ(list.GetItemText(3, 0), StringTextW(6266));
}

}  // namespace
