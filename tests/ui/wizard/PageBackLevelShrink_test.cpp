// The back-level and insufficient-space pages: the choice each records in
// the engine and in the new configuration.

#include "device_config/DeviceConfig.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/wizard/pages/PageBackLevel.h"
#include "ui/wizard/pages/PageFSShrink.h"
#include "ui/wizard/pages/PageFinalResult.h"

#include <optional>

namespace {

// Each test starts from a wizard opened on an engine in invocation mode 2. A test shows one page,
// ticks a choice through Check, calls the page's Next or Back handler directly, and then reads the
// outcome from the engine, the log and the wizard's new configuration.
class BackLevelShrinkTest : public ChoicePageTest {
 protected:
  void SetUp() override {
    ChoicePageTest::SetUp();
    EngineWith(false, false).SetInvocationMode(2);
    WizardTest::Open();
  }
  // A Win32 button sends no click notification when its check state is set by code, so the state
  // is set first and the page is told afterwards. In that order the handler already sees the new
  // choice.
  void Check(winlayer::PageBase& page, int id) {
    page.control(id).SetCheck(winlayer::BST_CHECKED);
    page.OnCommand(id, winlayer::BN_CLICKED);
  }
  // A parameter that was not written reads as 0xFFFFFFFF, which tells it apart from one written as
  // 0. A stored 0xFFFFFFFF would look missing, so tests must not use that value.
  static uint32_t Parameter(const DeviceConfig& config, int id) {
    uint32_t value = 0;
    return config.GetParameter(id, &value) ? value : 0xFFFFFFFFu;
  }
};

TEST_F(BackLevelShrinkTest, KeepingTheSystemApplicationsRebuildsTheDatabaseAndTheConfiguration) {
  PageBackLevel& page = Show<PageBackLevel>(7016);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);
  EXPECT_EQ(page.control(8011).GetCheck(), winlayer::BST_CHECKED);
  // These two go into the engine's package configuration, not the wizard's. The hardware ID comes
  // back in the expected "Reload 0x4001503 0", and the 1000 sectors must turn up in the new
  // configuration.
  engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kTotalSectors, 1000);
  // The hook writes 777 during the last expected call, BuildResultingDeviceConfig. Finding it in
  // NewConfiguration() later shows that the built configuration is the one the wizard kept.
  Packages().buildResulting = [](DeviceConfig& config) { config.SetParameter(DeviceConfig::kAppSectors, 777); };
  // Calls made while the wizard opened and the page was shown are dropped, so the list holds only
  // what Next causes.
  rig.packages->calls.clear();
  EXPECT_EQ(page.OnWizardNext(), 0);
  EXPECT_TRUE(log.Has("Leave system applications unchanged", 20));
  std::vector<std::string> calls;
  // The trailing space matters: only entries starting with "Select " are left out, while
  // "SelectPackageSources" and "SelectAllPackages" stay in the sequence. The comparison below is
  // exact, in order as well as content.
  for (const std::string& call : rig.packages->calls)
    if (call.rfind("Select ", 0) != 0) calls.push_back(call);
  EXPECT_EQ(calls, (std::vector<std::string>{"SetDevicePackageConfiguration", "InitPackageSources",
                                             "Reload 0x4001503 0", "SelectPackageSources", "DescribeDeviceModules",
                                             "MatchPackagesToGroups", "PreserveDeviceModules", "SelectAllPackages",
                                             "BuildResultingDeviceConfig"}));
  ASSERT_NE(rig.packages->configuration, nullptr);
  EXPECT_EQ(Parameter(wizard->NewConfiguration(), DeviceConfig::kAppSectors), 777u);
  EXPECT_EQ(Parameter(wizard->NewConfiguration(), DeviceConfig::kTotalSectors), 1000u);
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0u);

  // Replacing them erases the application area; the next activation
  // recommends keeping them again.
  Check(page, 8014);
  EXPECT_EQ(page.OnWizardNext(), 0);
  EXPECT_TRUE(log.Has("Downgrade device system applications", 20));
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0x08u);
  // Leaving for 7010 and returning activates the page again, which must put the tick back on 8011
  // although 8014 was the last choice.
  wizard->SetCurSelId(7010);
  wizard->SetCurSelId(7016);
  EXPECT_EQ(page.control(8011).GetCheck(), winlayer::BST_CHECKED);
  EXPECT_EQ(page.control(8014).GetCheck(), winlayer::BST_UNCHECKED);
}

TEST_F(BackLevelShrinkTest, TheShrinkPageOffersNextOnlyForTheLargerArea) {
  PageFSShrink& page = Show<PageFSShrink>(7015);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK);
  Check(page, 8019);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  // Check ticks 8018 alone, so the cleared 8019 tested below shows that the other choice was
  // undone without the test doing it.
  Check(page, 8018);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK);
  EXPECT_EQ(page.control(8019).GetCheck(), winlayer::BST_UNCHECKED);
  EXPECT_EQ(page.OnWizardBack(), 7010);
}

TEST_F(BackLevelShrinkTest, TheReductionIsShownInKilobytesAndNeverWraps) {
  // The reduction is the missing sectors times the sector size: (2100 - 2000) * 512 / 1024 gives
  // 50K. In the second case 1900 - 2000 is negative, which unsigned arithmetic would turn into a
  // huge number, and the page must show 0K.
  struct Case {
    int required;
    uint32_t current, sector;
    std::u16string text;
  } cases[] = {
      {2100, 2000, 512, u"The available application data space on your device will be reduced by 50K bytes. "},
      {1900, 2000, 512, u"The available application data space on your device will be reduced by 0K bytes. "}};
  for (const Case& c : cases) {
    wizard->requiredAppSectors = c.required;
    engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kAppSectors, c.current);
    engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kBytesPerSector, c.sector);
    PageFSShrink& page = Show<PageFSShrink>(7015);
    EXPECT_EQ(page.control(8020).Text(), c.text);
    // Moving off the page makes the next round's Show a fresh activation, which has to produce the
    // text from the new values.
    wizard->SetCurSelId(7010);
  }
}

TEST_F(BackLevelShrinkTest, EnlargingTheAreaWritesTheSizesOrEndsAnUnworkableRun) {
  // What is left for the file system is the total minus the required sectors. 3000 - 2100 = 900
  // passes the minimum of 150, and 2200 - 2100 = 100 does not. With no total stored it counts as
  // 0, giving -2100, which must fail even against a minimum of 0, so the comparison has to be
  // signed.
  struct Case {
    std::optional<uint32_t> total;
    int required;
    uint32_t minimum;
    bool written;
    std::string line;  // the unworkable line's numbers
  } cases[] = {{3000, 2100, 150, true, ""},
               {2200, 2100, 150, false, "reduced to 100, minimum is 150"},
               {std::nullopt, 2100, 0, false, "reduced to -2100, minimum is 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.required);
    wizard->SetCurSelId(7015);
    PageFSShrink& page = PageOf<PageFSShrink>(7015);
    DeviceConfig config;
    if (c.total) config.SetParameter(DeviceConfig::kTotalSectors, *c.total);
    config.SetParameter(DeviceConfig::kMinFileSysSectors, c.minimum);
    // A fresh configuration replaces the one from the previous round. Otherwise the sizes written
    // by the first case would still be there when the failing cases check that nothing was
    // written.
    wizard->NewConfiguration() = config;
    wizard->requiredAppSectors = c.required;
    // The successful case sets data erase reason 2, so it is cleared before each round to keep the
    // check meaningful.
    engine->SetAppDataEraseReason(2, false);
    Check(page, 8019);
    const intptr_t answer = page.OnWizardNext();
    const DeviceConfig& result = wizard->NewConfiguration();
    if (c.written) {
      EXPECT_EQ(answer, 0);
      EXPECT_EQ(Parameter(result, DeviceConfig::kAppSectors), 2100u);
      EXPECT_EQ(Parameter(result, DeviceConfig::kFileSysSectors), 900u);
      EXPECT_TRUE(engine->HasAppDataEraseReason(2));
    } else {
      // Answering -1 from a Win32 wizard's Next keeps the sheet from advancing by itself. The page
      // has already moved the wizard to 7012 with result 7.
      EXPECT_EQ(answer, -1);
      EXPECT_TRUE(log.Has("Configuration is unworkable: filesystem too small (apps require it be " + c.line, 1));
      EXPECT_EQ(Parameter(result, DeviceConfig::kAppSectors), 0xFFFFFFFFu);
      EXPECT_EQ(Parameter(result, DeviceConfig::kFileSysSectors), 0xFFFFFFFFu);
      EXPECT_FALSE(engine->HasAppDataEraseReason(2));
      EXPECT_EQ(wizard->CurrentDialogId(), 7012);
      EXPECT_EQ(wizard->FinalResult().Result(), 7);
    }
  }
}

}  // namespace
