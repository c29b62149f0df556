// Next on the application page: missing dependencies, the programmers'
// problems and warnings, the erase reasons it sets, and the page it chooses.

#include "device_config/DeviceConfig.h"
#include "platform/window/MessageBox.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/support/FakeListView.h"
#include "ui/wizard/pages/PageAppSelect.h"
#include "ui/wizard/pages/PageFinalResult.h"

namespace {

// Calls OnWizardNext directly and checks what it returns: -1 keeps the page, any other number is
// the dialog to go to. Open builds the engine, one preselected package and the sheet, and stops on
// page 7010. A test then changes the problems, the packages or the engine's flags and calls Next,
// often several times. Those settings and the erase reasons last from one call to the next, so the
// order of the steps within a test matters.
class AppSelectNextTest : public ChoicePageTest {
 protected:
  PageAppSelect& Open(WizardOptions options = WizardOptions(), bool mail = false, bool provision = false) {
    Loader::Arguments arguments;
    arguments.provision = provision;
    EngineWith(mail, false, arguments).SetInvocationMode(2);
    Packages().Make("App").Preselect(true);
    WizardTest::Open(options);
    PageAppSelect& page = PageOf<PageAppSelect>(7010);
    // The fake list has to be in place before the page is selected, so that the rows go into it.
    page.UseListView(&list);
    wizard->SetCurSelId(7010);
    // Drops whatever was recorded while opening, so that OnlyBox counts just the boxes shown by
    // Next.
    TestDialogs().Reset();
    return page;
  }
  std::vector<LoadProblem>& Problems() { return rig.programmers->java.validateProblems; }
  // A missing box gives a blank record, so the caller's checks fail in the ordinary way and no
  // empty vector is indexed.
  ScriptedDialogService::Shown OnlyBox() {
    auto boxes = TestDialogs().RecordsOf("box");
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? ScriptedDialogService::Shown() : boxes[0];
  }
  FakeListView list;
};

TEST_F(AppSelectNextTest, MissingDependenciesAreNamedAndKeepThePage) {
  PageAppSelect& page = Open();
  ScriptedPackage& app = *Packages().Find("App");
  // The flag says whether the dependency was found. Only Lib1 and Lib2 may appear in the text
  // below.
  app.dependencies = {{"Lib1", false}, {"Found", true}, {"Lib2", false}};
  Packages().unsatisfied = &app;
  EXPECT_EQ(page.OnWizardNext(), -1);
  const auto box = OnlyBox();
  EXPECT_EQ(box.caption, u"Invalid Configuration");
  EXPECT_EQ(box.style, 0x10u);
  EXPECT_EQ(box.text,
            u"The application \"App\" cannot be loaded, because\nit requires the following applications that are not "
            u"available:\n\n      Lib1\n      Lib2");
  EXPECT_NE(wizard->CurrentDialogId(), 7012);
}

TEST_F(AppSelectNextTest, UnderNoCancelTheBoxesCancelEndsTheWizardAsCancelled) {
  WizardOptions options;
  options.noCancel = true;
  PageAppSelect& page = Open(options);
  Packages().unsatisfied = Packages().Find("App");
  TestDialogs().AnswerBox(win::IDCANCEL);
  EXPECT_EQ(page.OnWizardNext(), -1);
  // Retry and Cancel with the error icon. Without noCancel the same box has style 0x10, which is
  // OK alone.
  EXPECT_EQ(OnlyBox().style, 0x15u);
  EXPECT_EQ(engine->finalResult, 6);
  // Next still returns -1, because the handler has moved the sheet to the final page itself. The
  // engine's result 6 and the page's 11 are separate codes for the same ending.
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(wizard->FinalResult().Result(), 11);
}

TEST_F(AppSelectNextTest, AProgrammersErrorIsShownAndKeepsThePage) {
  PageAppSelect& page = Open();
  // The resize problem comes before the error on purpose. It must not be applied, although it is
  // met first.
  Problems() = {LoadProblem(8, 3, nullptr, nullptr), LoadProblem(7, 0, nullptr, "T")};
  EXPECT_EQ(page.OnWizardNext(), -1);
  const auto box = OnlyBox();
  EXPECT_EQ(box.text, u"T");
  EXPECT_EQ(box.caption, u"Invalid Configuration");
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0u);  // the error stops before the second pass
}

TEST_F(AppSelectNextTest, ThunkChangesAndAcceptedWarningsGoOn) {
  PageAppSelect& page = Open();
  Problems() = {LoadProblem(8, 3, nullptr, nullptr), LoadProblem(12, 0, nullptr, "W")};
  TestDialogs().AnswerBox(win::IDYES);
  EXPECT_EQ(page.OnWizardNext(), 7011);
  const auto box = OnlyBox();
  EXPECT_EQ(box.caption, u"Warning");
  // Yes and No with the warning icon, and No as the default button, so a bare Enter does not
  // accept the warning.
  EXPECT_EQ(box.style, 0x134u);
  EXPECT_EQ(box.text, u"W\r\n\r\nDo you wish to continue?");
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0x40u);
  uint32_t thunk = 0;
  EXPECT_TRUE(wizard->NewConfiguration().GetParameter(DeviceConfig::kThunkSectors, &thunk));
  EXPECT_EQ(thunk, 3u);

  // A reason set before stays the only one; No keeps the page.
  engine->SetAppAreaEraseReason(0x40, false);
  engine->SetAppAreaEraseReason(0x08, true);
  TestDialogs().Reset();
  TestDialogs().AnswerBox(win::IDNO);
  EXPECT_EQ(page.OnWizardNext(), -1);
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0x08u);
}

TEST_F(AppSelectNextTest, TheRouteFollowsShrinkAdvancedFamilyProvisioningAndBackup) {
  PageAppSelect& page = Open();
  // A selection that does not fit: the shrink page, with the sectors kept.
  Problems() = {LoadProblem(1, 2100, nullptr, nullptr)};
  EXPECT_EQ(page.OnWizardNext(), 7015);
  EXPECT_EQ(wizard->requiredAppSectors, 2100);
  // Advanced: the storage page of the family.
  wizard->advancedChosen = true;
  // The problem set above is still there and would lead to 7015, so this also shows that the
  // advanced choice comes before the shrink page.
  for (auto [family, next] : {std::pair{1, 7014}, std::pair{2, 7017}, std::pair{3, 7017}}) {
    Choice().SetDeviceFamily(family);
    EXPECT_EQ(page.OnWizardNext(), next) << family;
  }
  wizard->advancedChosen = false;
  Problems().clear();

  // An ARM device whose system software changes erases data and area.
  Choice().SetDeviceFamily(2);
  ScriptedPackage& system = Packages().Make("System");
  system.flags[PackageItem::kSystem] = true;
  system.action = 3;
  // With no advanced choice and no problems left, the road goes straight on to 7011, and the erase
  // reasons are the only trace of the system change.
  EXPECT_EQ(page.OnWizardNext(), 7011);
  EXPECT_TRUE(engine->HasAppDataEraseReason(4));
  EXPECT_TRUE(engine->HasAppAreaEraseReason(0x40));
  // Data erased and a backup possible: the backup page.
  engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  // The data erase reason from the previous call is still set. Only the backup flag has changed,
  // and it turns 7011 into 7025.
  EXPECT_EQ(page.OnWizardNext(), 7025);
  EXPECT_TRUE(engine->CanOfferBackup());
}

TEST_F(AppSelectNextTest, ProvisioningIsOfferedWhenTheDefaultSessionCannotBeMade) {
  // Written before Open, so that the engine starts with this state in place.
  WriteState("{\"interactive\": true}");  // the default profile needs the user
  PageAppSelect& page = Open(WizardOptions(), true, true);
  engine->SetAppDataEraseReason(2, true);
  EXPECT_TRUE(engine->ShouldOfferProvisioning());
  EXPECT_EQ(page.OnWizardNext(), 7027);
  EXPECT_FALSE(engine->IsMailProvisioningEnabled());
}

}  // namespace
