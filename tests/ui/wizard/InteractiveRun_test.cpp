// An interactive load in one process, on the simulated device managers
// with the scripted programmers and package plan: from the welcome page to
// the final page, and the same road through the back-level page.

#include "device_config/PackageItem.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/PageFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"

namespace {

class InteractiveRunTest : public PageTest {
 protected:
  // Welcome, port and reading pages as the user goes through them; the
  // page shown after the read.
  int ConnectAndRead(std::vector<int>& pages) {
    Open();
    pages.push_back(wizard->CurrentDialogId());
    wizard->PressButton(winlayer::PSBTN_NEXT);
    pages.push_back(wizard->CurrentDialogId());
    wizard->PressButton(winlayer::PSBTN_NEXT);
    EXPECT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7009; }));
    pages.push_back(wizard->CurrentDialogId());
    EXPECT_TRUE(WaitUntil([&] { return timers.Fire(wizard->Handle(), LoaderWizard::kReadConfigTimer); }));
    pages.push_back(wizard->CurrentDialogId());
    return wizard->CurrentDialogId();
  }
  // From the application page to the final page.
  void SelectAndLoad(std::vector<int>& pages) {
    wizard->PressButton(winlayer::PSBTN_NEXT);
    pages.push_back(wizard->CurrentDialogId());
    wizard->PressButton(winlayer::PSBTN_FINISH);
    pages.push_back(wizard->CurrentDialogId());
    EXPECT_TRUE(WaitUntil([&] { return timers.Fire(wizard->Handle(), LoaderWizard::kWriteDoneTimer); }));
    pages.push_back(wizard->CurrentDialogId());
  }
  void Plan(bool downgrade) {
    ScriptedPackage& app = rig.packages->Make("App");
    app.action = PackageItem::kUpdated;
    app.values[3] = 4096;
    app.Preselect(true);
    LoaderPackageDatabase::PackageChange change;
    change.name = downgrade ? "System" : "App";
    change.kind = downgrade ? PackageItem::kDowngraded : PackageItem::kUpdated;
    change.system = downgrade;
    rig.packages->changes = {change};
  }
};

TEST_F(InteractiveRunTest, ALoadRunsFromTheWelcomePageToTheFinalPage) {
  Handheld("a", 0x2A0F31);
  Engine();
  ScriptJavaConnect();
  Plan(false);
  std::vector<int> pages;
  ConnectAndRead(pages);
  SelectAndLoad(pages);
  EXPECT_EQ(pages, (std::vector<int>{7006, 7007, 7009, 7010, 7011, 7013, 7012}));
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kTitle).Text(), StringTextW(6092));
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0u);
  wizard->PressButton(winlayer::PSBTN_FINISH);
  EXPECT_EQ(engine->finalResult, 0);
}

TEST_F(InteractiveRunTest, ANewerSystemOnTheDevicePassesTheBackLevelPageAndKeepsIt) {
  Handheld("a", 0x2A0F31);
  Engine();
  ScriptJavaConnect();
  Plan(true);
  std::vector<int> pages;
  EXPECT_EQ(ConnectAndRead(pages), 7016);
  rig.packages->calls.clear();
  wizard->PressButton(winlayer::PSBTN_NEXT);  // keep the device's system applications
  pages.push_back(wizard->CurrentDialogId());
  const std::vector<std::string>& calls = rig.packages->calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDevicePackageConfiguration"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SelectAllPackages"), calls.end());
  SelectAndLoad(pages);
  EXPECT_EQ(pages, (std::vector<int>{7006, 7007, 7009, 7016, 7010, 7011, 7013, 7012}));
  EXPECT_FALSE(engine->HasAppAreaEraseReason(0x08));
  wizard->PressButton(winlayer::PSBTN_FINISH);
  EXPECT_EQ(engine->finalResult, 0);
}

}  // namespace
