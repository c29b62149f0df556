// The device-switch slot of the windows' front ends: the wizard run
// modally with the entry's options and gone before it answers whether the
// loader wizard must follow; the console's form without a display.

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <map>
#include <string>

#include "ui/frontends/WizardFrontEnds.h"
#include "ui/support/EngineDialogFixture.h"
#include "ui/switchwizard/MigrationWizard.h"

namespace {

// The console's device-switch form, recorded; every other front end is
// not expected here.
class ConsoleSwitch : public LoaderFrontEnds {
 public:
  bool IsHostAvailable() override { return false; }
  int LaunchExt(Loader&, const LoaderSettings&, const std::string&) override { return 2; }
  int RunVersionCheckDialog(Loader&, bool, const DeviceConfig*) override { return 1; }
  int RunUpdateDialog(VersionCheckPackages&, int, const std::string&) override { return 2; }
  void RunLoaderWizard(Loader&, const WizardOptions&) override {}
  bool CreateModelessLoaderWizard(Loader&, const WizardOptions&) override { return false; }
  bool PreTranslateWizardMessage(const win::MSG&) override { return false; }
  bool RunDeviceSwitchWizard(Loader&, const DeviceSwitchOptions& options) override {
    ++switches;
    kind = options.kind;
    return false;
  }
  int RunForceLoadServer(Loader&, const std::string&) override { return 2; }
  int RunRpcServer(Loader&, const RpcServerOptions&) override { return 2; }
  int switches = 0, kind = -1;
};

class DeviceSwitchFrontEndTest : public EngineDialogTest {
 protected:
  DisplayEnvironment Display(const char* platform) {
    DisplayEnvironment environment;
    platform_ = platform ? platform : "";
    environment.variable = [this](const char* name) -> const char* {
      return std::string(name) == "QT_QPA_PLATFORM" && !platform_.empty() ? platform_.c_str() : nullptr;
    };
    environment.x11SocketFolder = std::string(std::getenv("LOADER_HOME")) + "/no-sockets";
    return environment;
  }
  // Runs `inside` once the wizard's modal loop runs, with the wizard (the
  // engine's sink meanwhile). Its first page's lookups may run nested
  // loops before: those are waited out.
  void Inside(std::function<void(MigrationWizard&)> inside) {
    QTimer::singleShot(0, [this, inside] {
      auto* wizard = dynamic_cast<MigrationWizard*>(Engine().GetSink());
      if (!wizard || !wizard->Window() || QApplication::activeModalWidget() != wizard->Window()) {
        Inside(inside);
        return;
      }
      inside(*wizard);
    });
  }

  ConsoleSwitch console;
  std::string platform_;
};

TEST_F(DeviceSwitchFrontEndTest, WithADisplayTheWizardRunsModallyAndSaysWhetherToLoadUpdates) {
  WizardFrontEnds ends(console, Display("offscreen"));
  ConnectParams source;
  source.kind = ConnectParams::kUsb;
  source.pin = 0x2A3B4C5D;
  DeviceSwitchOptions options;
  options.caption = "X";
  options.kind = 1;
  options.source = &source;
  options.autoCloseDelay = 30;
  Inside([&](MigrationWizard& wizard) {
    EXPECT_TRUE(wizard.IsModal());
    EXPECT_EQ(wizard.m_flow, 1);
    EXPECT_EQ(wizard.m_sourceDevice.pin, 0x2A3B4C5Du);
    EXPECT_EQ(wizard.m_autoCloseDelay, 30);
    EXPECT_EQ(wizard.Window()->windowTitle().toStdU16String(), u"Switch Device Wizard - X");
    // Yes on the update page.
    wizard.m_systemUpdatesAvailable = true;
    wizard.SetCurSelId(MigrationWizard::kUpdatePage);
    wizard.PressButton(winlayer::PSBTN_NEXT);
  });
  EXPECT_TRUE(ends.RunDeviceSwitchWizard(Engine(), options));
  EXPECT_EQ(Engine().GetSink(), nullptr);
  EXPECT_EQ(Engine().finalResult, 6);
  EXPECT_EQ(console.switches, 0);

  // Cancelled: no loader wizard follows.
  Inside([](MigrationWizard& wizard) { wizard.PressButton(winlayer::PSBTN_CANCEL); });
  EXPECT_FALSE(ends.RunDeviceSwitchWizard(Engine(), options));
  EXPECT_EQ(Engine().GetSink(), nullptr);
}

TEST_F(DeviceSwitchFrontEndTest, WithoutADisplayTheConsolesFormServes) {
  WizardFrontEnds ends(console, Display(nullptr));
  DeviceSwitchOptions options;
  options.kind = 2;
  EXPECT_FALSE(ends.RunDeviceSwitchWizard(Engine(), options));
  EXPECT_EQ(console.switches, 1);
  EXPECT_EQ(console.kind, 2);
}

}  // namespace
