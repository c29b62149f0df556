// The program entry's front ends: the choice between the windows and the
// console, what each serves, and the forced load without a display.

#include <map>
#include <string>
#include <vector>

#include "loader/entry/VersionCheck.h"
#include "ui/frontends/WizardFrontEnds.h"
#include "ui/support/EngineDialogFixture.h"

namespace {

// The console's front ends: each call recorded.
class RecordingFrontEnds : public LoaderFrontEnds {
 public:
  // The comma operator records the call first and then yields the fixed answer. The answers are
  // failures or refusals, so a 0 from the version check cannot have come from this console.
  bool IsHostAvailable() override { return Call("IsHostAvailable"), false; }
  int LaunchExt(Loader&, const LoaderSettings&, const std::string&) override { return Call("LaunchExt"), 2; }
  int RunVersionCheckDialog(Loader&, bool, const DeviceConfig*) override { return Call("RunVersionCheckDialog"), 1; }
  int RunUpdateDialog(VersionCheckPackages&, int, const std::string&) override { return Call("RunUpdateDialog"), 2; }
  void RunLoaderWizard(Loader&, const WizardOptions& options) override {
    // A forced load is recorded under a name of its own, so the list of calls shows whether one
    // reached the console.
    Call(options.forcedLoadForm ? "RunLoaderWizard forced" : "RunLoaderWizard");
  }
  bool CreateModelessLoaderWizard(Loader&, const WizardOptions&) override {
    return Call("CreateModelessLoaderWizard"), false;
  }
  bool PreTranslateWizardMessage(const win::MSG&) override { return Call("PreTranslateWizardMessage"), false; }
  bool RunDeviceSwitchWizard(Loader&, const DeviceSwitchOptions&) override {
    return Call("RunDeviceSwitchWizard"), false;
  }
  int RunForceLoadServer(Loader&, const std::string&) override { return Call("RunForceLoadServer"), 2; }
  int RunRpcServer(Loader&, const RpcServerOptions&) override { return Call("RunRpcServer"), 2; }

  std::vector<std::string> calls;

 private:
  void Call(const char* name) { calls.push_back(name); }
};

class FrontEndsTest : public EngineDialogTest {
 protected:
  // The variables are kept in the fixture because the lookup returns pointers into them. A second
  // call replaces the map, and an environment made earlier then sees the new values too.
  DisplayEnvironment With(std::map<std::string, std::string> given) {
    variables = std::move(given);
    DisplayEnvironment environment;
    environment.variable = [this](const char* name) -> const char* {
      auto found = variables.find(name);
      return found == variables.end() ? nullptr : found->second.c_str();
    };
    // Local displays are looked for under the test's home, so an X server running on the machine
    // cannot change the outcome.
    environment.x11SocketFolder = std::string(std::getenv("LOADER_HOME")) + "/no-sockets";
    return environment;
  }

  std::map<std::string, std::string> variables;
  RecordingFrontEnds console;
};

TEST_F(FrontEndsTest, AGivenPlatformGetsTheWindows) {
  WizardFrontEnds ends(console, With({{"QT_QPA_PLATFORM", "offscreen"}}));
  // With the device already connected the version-check dialog ends at once with 0, so the test
  // needs no modal run. The console would have answered 1.
  ConnectFirst();
  EXPECT_EQ(ends.RunVersionCheckDialog(Engine(), false, nullptr), 0);
  EXPECT_TRUE(ends.UsesWindows());
  EXPECT_TRUE(log.Has("Front end: the wizard's windows (QT_QPA_PLATFORM is \"offscreen\")", 10));
  // What has no window here still goes to the console's.
  ends.RunForceLoadServer(Engine(), "");
  EXPECT_EQ(console.calls, (std::vector<std::string>{"RunForceLoadServer"}));
}

TEST_F(FrontEndsTest, WithoutADisplayTheConsoleServesAndAForcedLoadSaysItNeedsOne) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* reason;
  } cases[] = {
      {{}, "Front end: the console (no DISPLAY and no WAYLAND_DISPLAY)"},
      {{{"DISPLAY", ":99"}}, "Front end: the console (DISPLAY \":99\" does not answer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The console belongs to the fixture and outlives the pass, so the calls of the previous case
    // have to go before the exact comparison below.
    console.calls.clear();
    WizardFrontEnds ends(console, With(c.variables));
    EXPECT_FALSE(ends.UsesWindows());
    EXPECT_TRUE(log.Has(c.reason, 10));
    ends.RunLoaderWizard(Engine(), WizardOptions());
    // The 1 is the recording console's own answer, which shows that its result is handed back
    // unchanged.
    EXPECT_EQ(ends.RunVersionCheckDialog(Engine(), false, nullptr), 1);

    WizardOptions forced;
    forced.forcedLoadForm = true;
    forced.modalForm = true;
    // Capturing starts right before the forced load and ends right after it, so the text checked
    // is what that one call wrote.
    testing::internal::CaptureStderr();
    ends.RunLoaderWizard(Engine(), forced);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("a forced load needs a display"), std::string::npos) << said;
    EXPECT_TRUE(log.Has("A forced load needs a display", 10));
    EXPECT_EQ(Engine().finalResult, 3);  // left as it was: exit status 2
    // The forced load came last, yet the list ends with the version check: the front ends refused
    // it themselves and did not pass it to the console.
    EXPECT_EQ(console.calls, (std::vector<std::string>{"RunLoaderWizard", "RunVersionCheckDialog"}));
  }
}

}  // namespace
