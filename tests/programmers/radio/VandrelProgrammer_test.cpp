/*
 * Takes the radio programmer through connecting, reading, checking, loading and disconnecting with
 * no device, using the scripted factory in place of the real parts. A test sets the factory's
 * fields, connects, and compares the result code with the journal, the captured log and what the
 * sink was told. The checks that depend just on versions skip the connection and hand the
 * programmer a device version through SetVersionFromJVM. Settings for the radio have to be made
 * before connecting, because the link copies them when it is created.
 */
#include "programmers/radio/VandrelProgrammer.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "programmers/modules/RadioCarrier.h"
#include "programmers/modules/RadioImageName.h"
#include "programmers/radio/ScriptedEngineFactory.h"
#include "programmers/support/RecordingProgrammerSink.h"

namespace {

// The package's ARM OS module as the radio programmer sees it.
class ArmOS final : public DeviceModule, public RadioCarrier {
 public:
  // carries tells whether the OS image brings the radio software with it. companion is the radio
  // version the OS asks for, with 0 for no demand.
  ArmOS(bool carries, uint32_t companion) : carries_(carries), companion_(companion) { name_ = "os.bin"; }
  int GetType() const override { return kArm; }
  bool IsOS() const override { return true; }
  bool CarriesVandrelImage() const override { return carries_; }
  uint32_t GetRadioCompanionVersion() const override { return companion_; }

 private:
  bool carries_;
  uint32_t companion_;
};

// A package-side radio module of a given version.
class PackageRadio final : public VandrelModule {
 public:
  // Valid without any image behind it, since the tests need just its name and version. The packed
  // value holds one part in each byte: 0x01020305 is 1.2.3.5.
  explicit PackageRadio(uint32_t packed, const char* name = "radio.bin") {
    version_.SetPacked(packed, 4);
    name_ = name;
    valid_ = true;
  }
};

class VandrelProgrammerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected messages come from the program's string resources, which have to be registered
    // first.
    ASSERT_TRUE(RegisterProgramStrings());
    programmer_.sink = &sink_;
  }

  int ConnectUsb(const std::string& password = "") {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = 0x2100000A;
    params.deviceGuid = u"{guid}";
    params.password = password;
    return programmer_.Connect(params, 5);
  }
  // Searches everything logged since the test began; earlier rounds of a loop are included.
  bool LogHas(const std::string& text) {
    for (const std::string& line : log_.Texts())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // A radio-carrying device (hardware id ending in 5) with an ARM OS and,
  // when a version is given, a radio module.
  static DeviceConfig Target(std::shared_ptr<DeviceModule> arm, uint32_t radioVersion, uint32_t hardwareId = 0x505) {
    DeviceConfig target;
    target.SetParameter(DeviceConfig::kHardwareID, hardwareId);
    // A null module leaves the configuration without an ARM OS.
    if (arm) target.SetOSModule(arm);
    // Version 0 means no radio module at all, not a module of version 0.0.0.0.
    if (radioVersion) target.AddModule(std::make_shared<PackageRadio>(radioVersion));
    return target;
  }

  // Members are destroyed in reverse order, so the programmer and the link it may still hold go
  // before the factory whose journal they write to. The factory is installed for as long as the
  // fixture lives.
  ScriptedEngineFactory factory_;
  ScopedEngineFactory installed_{factory_};
  LogCapture log_;
  RecordingProgrammerSink sink_;
  VandrelProgrammer programmer_;
};

TEST_F(VandrelProgrammerTest, SerialRequestTouchesNoUsb) {
  ConnectParams params;
  params.kind = ConnectParams::kSerial;
  EXPECT_EQ(programmer_.Connect(params, 5), 2);
  // The empty journal shows that the request is turned down before a driver is even created.
  EXPECT_TRUE(factory_.journal.Calls().empty());
}

TEST_F(VandrelProgrammerTest, ConnectsThroughTheRadiosOwnChannel) {
  EXPECT_EQ(ConnectUsb(), 0);
  // The transport is created and opened first, then the engine is made for type 8 with no hardware
  // table. The link gets no engine and no tunnel flag, and the tunnel is opened last.
  const std::vector<std::string> expected = {
      "CreateUSBDriver", "Open GUID {guid} {guid}", "CreateCFP 8 0 0", "CreateRadioLink 0 0",
      "ConnectTunnel 10000 14000 19200 1",
  };
  EXPECT_EQ(factory_.journal.Calls(), expected);
  EXPECT_TRUE(programmer_.IsConnected());
  // One connection at a time; the first stays.
  factory_.journal.Clear();
  EXPECT_EQ(ConnectUsb(), 2);
  EXPECT_TRUE(factory_.journal.Calls().empty());
  EXPECT_TRUE(programmer_.IsConnected());
  EXPECT_EQ(programmer_.Disconnect(), 0);
  // The link is shut down while its transport is still open; the reverse order would leave it
  // nothing to talk through.
  EXPECT_EQ(factory_.journal.Calls(), (std::vector<std::string>{"Disconnect", "Close"}));
  // With the connection gone the result is 9, the same as for reading without one.
  EXPECT_EQ(programmer_.Disconnect(), 9);
}

TEST_F(VandrelProgrammerTest, ConnectionFailuresReleaseWhatWasMade) {
  struct Case {
    const char* name;
    bool transport, engine, radio;
    int openResult, tunnelResult;
    const char* log;
    bool closed;
  };
  // Each row fails one step later than the row before. The first two have no open transport, so no
  // Close may appear; from the engine on, the opened transport has to be closed again. Result
  // codes are logged in hexadecimal: 34 as 0x22 and 15 as 0xF.
  const Case cases[] = {
      {"no transport", false, true, true, 0, 0, "Unable to acquire USB interface", false},
      {"open refused", true, true, true, 34, 0, "Unable to open USB driver, result code 0x22", false},
      {"no engine", true, false, true, 0, 0, "", true},
      {"no radio loader", true, true, false, 0, 0, "Failed to create Vandrel loader instance", true},
      {"tunnel refused", true, true, true, 0, 15, "Operation failed (0xF): Unable to communicate", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a Close from an earlier round would satisfy the check at the end.
    factory_.journal.Clear();
    factory_.makeTransport = c.transport;
    factory_.makeEngine = c.engine;
    factory_.makeRadio = c.radio;
    factory_.openResult = c.openResult;
    factory_.radio.connectResult = c.tunnelResult;
    EXPECT_EQ(ConnectUsb(), 2);
    EXPECT_FALSE(programmer_.IsConnected());
    // The row without an engine expects no particular text, so its log is not looked at.
    if (*c.log) {
      EXPECT_TRUE(LogHas(c.log));
    }
    EXPECT_EQ(factory_.journal.Has("Close"), c.closed);
  }
}

TEST_F(VandrelProgrammerTest, EngineCodesBecomeTextsWithTheRadioSuffix) {
  struct Case {
    int code;
    const char* text;
  };
  // Several codes share a text, for example 37 and 14, and the suffix tells them apart. It is the
  // code as eight hexadecimal digits: 77 gives 0x0000004D and -1 gives 0xFFFFFFFF.
  const Case cases[] = {
      {77, "Unspecified error encountered [P:0x0000004D]"},
      {56,
       "Unable to communicate with the radio hardware. Please ensure that a charged battery is installed in the "
       "device and try the loading operation again. [P:0x00000038]"},
      {9, "A newer version of the Sorvane is required to load the system software on this device [P:0x00000009]"},
      {37, "Device communications error encountered. [P:0x00000025]"},
      {14, "Device communications error encountered. [P:0x0000000E]"},
      {34, "Unable to communicate with the radio hardware. Please ensure that a charged battery is installed in the "
           "device and try the loading operation again. [P:0x00000022]"},
      {18, "File access error encountered [P:0x00000012]"},
      {24, "The RAM image is not valid [P:0x00000018]"},
      {-1, "Unspecified error encountered [P:0xFFFFFFFF]"},
  };
  for (const Case& c : cases) {
    // Every round can connect afresh because the refused tunnel before it left no connection
    // behind.
    factory_.radio.connectResult = c.code;
    EXPECT_EQ(ConnectUsb(), 2);
    EXPECT_EQ(programmer_.lastError, c.text) << c.code;
  }
}

TEST_F(VandrelProgrammerTest, ReadsTheRadioVersion) {
  ASSERT_EQ(ConnectUsb(), 0);
  EXPECT_EQ(programmer_.ReadConfiguration(), 0);
  EXPECT_TRUE(LogHas("Vandrel version: v1.2.3.4"));
  EXPECT_EQ(programmer_.DeviceRadio().GetVersion().Text(), "1.2.3.4");
  DeviceConfig config;
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  // The configuration gets a radio module made from the version that was read, marked as being on
  // the device.
  DeviceModule* radio = config.GetVandrelModule();
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->GetType(), 6);
  EXPECT_TRUE(radio->IsOnDevice());
  // The version is forgotten with the connection.
  programmer_.Disconnect();
  DeviceConfig after;
  EXPECT_EQ(programmer_.GetDeviceConfig(after), 2);
}

TEST_F(VandrelProgrammerTest, ErasedRadioReadsAsVersionZeroAndNeedsAnyRadio) {
  // Set before connecting, as the link works on a copy of these answers.
  factory_.radio.lastLoadCompleted = false;
  ASSERT_EQ(ConnectUsb(), 0);
  EXPECT_EQ(programmer_.ReadConfiguration(), 0);
  EXPECT_TRUE(LogHas("No valid Vandrel load identified (bLastLoad=0)"));
  // The load state is asked first; without a completed load the radio's version is not requested
  // and counts as zero.
  EXPECT_FALSE(factory_.journal.Has("GetVersion"));
  EXPECT_EQ(programmer_.DeviceRadio().GetVersion().Text(), "0.0.0.0");
  DeviceConfig target = Target(std::make_shared<ArmOS>(false, 0), 0x00000001);
  EXPECT_TRUE(programmer_.IsUpdateNeeded(target));
  LoadCheckResult result;
  EXPECT_EQ(programmer_.CheckLoad(target, result, false, false), 0);
  EXPECT_TRUE(result.problems.empty());
}

TEST_F(VandrelProgrammerTest, NotConnectedReadsNothing) { EXPECT_EQ(programmer_.ReadConfiguration(), 9); }

TEST_F(VandrelProgrammerTest, CheckLoadDecidesByHardwareModulesAndVersions) {
  const char* tooOld = "Your device radio software cannot be updated by this version of the sorvane.";
  const char* mismatch = "The device radio software provided is not supported by the configured system software.";
  struct Case {
    const char* name;
    uint32_t hardwareId;
    bool withArm, carries;
    uint32_t companion, radio, device;
    int result;
    std::vector<LoadProblem> problems;
  };
  const Case cases[] = {
      {"not a radio device", 0x504, true, false, 0, 0x01020304, 0x01020304, 10, {}},
      {"no ARM OS", 0x505, false, false, 0, 0x01020304, 0x01020304, 10, {}},
      {"ARM OS carries the radio", 0x505, true, true, 0, 0, 0x01020304, 0, {}},
      {"no radio module", 0x505, true, false, 0, 0, 0x01020304, 10, {}},
      {"device radio too old", 0x505, true, false, 0, 0x01020304, 0x00460000, 10, {{10, 0, "", tooOld}}},
      {"device radio at the oldest", 0x505, true, false, 0, 0x01020304, 0x004B0011, 0, {}},
      {"no valid device radio", 0x505, true, false, 0, 0x01020304, 0, 0, {}},
      {"companion differs", 0x505, true, false, 0x01020304, 0x01020305, 0x01020304, 10,
       {{9, 0, "radio.bin", mismatch}}},
      {"companion matches", 0x505, true, false, 0x01020305, 0x01020305, 0x01020304, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the version of the previous round; no connection is needed.
    programmer_.SetVersionFromJVM(c.device);
    DeviceConfig target =
        Target(c.withArm ? std::make_shared<ArmOS>(c.carries, c.companion) : nullptr, c.radio, c.hardwareId);
    LoadCheckResult result;
    EXPECT_EQ(programmer_.CheckLoad(target, result, false, false), c.result);
    EXPECT_EQ(result.problems, c.problems);
  }
}

TEST_F(VandrelProgrammerTest, RadioTasksOnlyWhenTheRadioChanges) {
  programmer_.SetVersionFromJVM(0x01020304);
  struct Case {
    bool carries;
    uint32_t radio;
    bool force;
    bool needed;
    LoaderTaskList tasks;
  };
  const Case cases[] = {
      {true, 0x01020305, false, false, {}},       {true, 0x01020305, true, false, {{24, 0}}},
      {false, 0x01020305, false, true, {{24, 0}}}, {false, 0x01020304, false, false, {}},
      {false, 0, false, false, {}},
  };
  for (const Case& c : cases) {
    DeviceConfig target = Target(std::make_shared<ArmOS>(c.carries, 0), c.radio);
    EXPECT_EQ(programmer_.IsUpdateNeeded(target), c.needed);
    LoaderTaskList tasks;
    EXPECT_EQ(programmer_.AddRadioTasks(target, c.force, tasks, nullptr), 0);
    EXPECT_EQ(tasks, c.tasks);
    LoaderTaskList none;
    // The general task call returns 2 and adds nothing in every row; the radio's tasks come from
    // AddRadioTasks.
    EXPECT_EQ(programmer_.AddLoadTasks(target, false, false, none, nullptr), 2);
    EXPECT_TRUE(none.empty());
  }
}

TEST_F(VandrelProgrammerTest, VersionFromTheJavaVMGoesIntoTheConfiguration) {
  programmer_.SetVersionFromJVM(0x01020304);
  DeviceConfig config;
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  ASSERT_NE(config.GetVandrelModule(), nullptr);
  EXPECT_EQ(config.GetVandrelModule()->GetVersion().Text(), "1.2.3.4");
  // A recognizable starting value: the call reports success but must leave it as it was.
  uint32_t hardwareId = 0xABCD;
  EXPECT_EQ(programmer_.GetHardwareID(&hardwareId), 0);
  EXPECT_EQ(hardwareId, 0xABCDu);
}

TEST_F(VandrelProgrammerTest, LoadWritesTheRadioModule) {
  DeviceConfig target = Target(std::make_shared<ArmOS>(false, 0), 0x01020305);
  // The missing connection is reported first, although the target is complete.
  EXPECT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 9);
  ASSERT_EQ(ConnectUsb(), 0);
  DeviceConfig empty = Target(std::make_shared<ArmOS>(false, 0), 0);
  // Connected, but the target has no radio module to write.
  EXPECT_EQ(programmer_.Load(empty, false, false, nullptr, nullptr), 10);
  EXPECT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 0);
  // The 0 is the force argument, passed on to the link unchanged.
  EXPECT_TRUE(factory_.journal.Has("Load 0"));
}

TEST_F(VandrelProgrammerTest, FailedLoadKeepsItsText) {
  // 37 is 0x25. The log line shows the code in that short form, while lastError carries it as an
  // eight-digit suffix.
  factory_.radio.loadResult = 37;
  ASSERT_EQ(ConnectUsb(), 0);
  DeviceConfig target = Target(std::make_shared<ArmOS>(false, 0), 0x01020305);
  EXPECT_EQ(programmer_.Load(target, false, false, nullptr, nullptr), 2);
  EXPECT_EQ(programmer_.lastError, "Device communications error encountered. [P:0x00000025]");
  EXPECT_TRUE(LogHas("Operation failed (0x25): Device communications error encountered."));
}

TEST_F(VandrelProgrammerTest, CancelAbortsABlockedLoad) {
  factory_.radio.loadBlocksUntilAbort = true;
  ASSERT_EQ(ConnectUsb(), 0);
  DeviceConfig target = Target(std::make_shared<ArmOS>(false, 0), 0x01020305);
  // The load needs its own thread because it does not return until the link is aborted.
  auto load = std::async(std::launch::async, [&] { return programmer_.Load(target, false, false, nullptr, nullptr); });
  while (!factory_.journal.Has("Load 0")) std::this_thread::yield();
  // Called once "Load 0" is in the journal, so it meets a load that is under way and not one about
  // to start.
  programmer_.Cancel();
  // Waits for the load's thread. If Cancel did not reach the link's Abort, the test would hang
  // here.
  EXPECT_EQ(load.get(), 2);
  EXPECT_TRUE(factory_.journal.Has("Abort"));
}

TEST_F(VandrelProgrammerTest, PresetPasswordIsTriedOnceThenTheUserIsAsked) {
  // The sink's second answer is empty, which the engine must receive as a null pointer.
  sink_.ScriptPasswords({"typed", std::string()});
  ConnectParams params;
  params.kind = ConnectParams::kUsb;
  params.pin = 0x2100000A;
  params.password = "abc";
  // The passwords of a connection attempt: the engine asks while it runs.
  struct AskingFactory : ScriptedEngineFactory {
    VandrelProgrammer* programmer = nullptr;
    std::vector<std::string> answers;
    std::unique_ptr<QOR_CFP::RadioModemLink> CreateRadioLink(QOR_CFP::CFP* engine, QOR_CFP::Transport* transport,
                                                             QOR_CFP::Notifier* notifier, bool tunnel) override {
      // Asks with 3, 2 and 1 tries left, as an engine would during one connection attempt. The
      // preset "abc" serves the first without asking the user, so the sink sees two requests, the
      // first of them with 2 attempts left.
      for (int tries = 3; tries > 0; --tries) {
        const char* answer = notifier->GetPassword(tries);
        answers.push_back(answer ? answer : "(null)");
      }
      return ScriptedEngineFactory::CreateRadioLink(engine, transport, notifier, tunnel);
    }
  } asking;
  // Takes the place of the fixture's factory until the end of this test.
  ScopedEngineFactory installed(asking);
  EXPECT_EQ(programmer_.Connect(params, 5), 0);
  EXPECT_EQ(asking.answers, (std::vector<std::string>{"abc", "typed", "(null)"}));
  ASSERT_EQ(sink_.Requests().size(), 2u);
  EXPECT_EQ(sink_.Requests()[0].pin, 0x2100000Au);
  EXPECT_EQ(sink_.Requests()[0].kind, ConnectParams::kUsb);
  EXPECT_EQ(sink_.Requests()[0].maximumAttempts, 0);
  EXPECT_EQ(sink_.Requests()[0].attemptsLeft, 2);
  // The link goes before the factory that journals its calls.
  EXPECT_EQ(programmer_.Disconnect(), 0);
}

TEST_F(VandrelProgrammerTest, ProgressStagesCarryTheRadioCaptions) {
  // The first argument selects the caption and the second is the step out of 100. Stage 9 has no
  // caption and still reaches the sink, with an empty message.
  programmer_.Progress(6, 40, -1);
  programmer_.Progress(1, 0, -1);
  programmer_.Progress(9, 5, -1);
  const std::vector<LoaderProgress> progress = sink_.Progress();
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].message, "Loading radio software");
  EXPECT_EQ(progress[0].currentStep, 40);
  EXPECT_EQ(progress[0].totalSteps, 100);
  EXPECT_EQ(progress[1].message, "Connecting to boot ROM");
  EXPECT_EQ(progress[2].message, "");
  programmer_.Log(3, "radio line");
  // Finding the text is not enough: the line has to carry priority 3 as well.
  bool found = false;
  for (const LogCapture::Line& line : log_.Lines())
    if (line.text == "radio line") found = line.priority == 3;
  EXPECT_TRUE(found);
}

TEST(VandrelModuleTest, IsARadioModuleNamedAfterTheLastRadioImage) {
  VandrelModule module;
  EXPECT_EQ(module.GetType(), 6);
  EXPECT_FALSE(module.IsOS());
  EXPECT_FALSE(module.IsValid());
  for (int kind = 0; kind < 8; ++kind) EXPECT_EQ(module.GetAttribute(kind), 0);
  // The image name is shared by the whole process. UpdateName takes it over into the module, so
  // clearing it right afterwards does not change the module and leaves nothing behind for other
  // tests.
  SetRadioImageName("R5_2.bin");
  module.UpdateName();
  SetRadioImageName("");
  EXPECT_STREQ(module.GetName(), "R5_2.bin");
  // Setting a device version also makes the module valid. The byte 0x46 is 70, hence 0.70.0.0.
  module.SetDeviceVersion(0x00460000);
  EXPECT_TRUE(module.IsValid());
  EXPECT_EQ(module.GetVersion().Text(), "0.70.0.0");
}

}  // namespace
