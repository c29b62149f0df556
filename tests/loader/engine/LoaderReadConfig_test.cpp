// The read-configuration operation with scripted programmers: which
// programmer reads what, in which connection state, with which tasks.

#include <string>
#include <vector>

#include "EngineTestFixture.h"

namespace {

// Runs the read-configuration operation on a rig whose programmers answer from scripts and write
// each step to a journal. Connected() first performs a complete connect through the Java VM or a
// bootrom and then clears the journal and the sink, so what a test finds there comes from the
// read. Read() launches the operation, waits for its completion and for the end of its worker
// thread, and returns the result. The hardware id and the way of connecting decide which tasks run
// and in what order, and the scripted results decide where the operation stops.
constexpr uint32_t kPin = 0x2A3B4C5D;
constexpr uint32_t kArmId = 0x04001503;
constexpr uint32_t kArmRadioId = 0x04001505;
constexpr uint32_t kIntelId = 0x1010400;

// Counts the service reads; `after` runs inside each.
class CountingServiceReader : public ServiceConfigReader {
 public:
  int doReadServiceConfig(Loader& engine) override {
    ++reads;
    // Lets a test change the device or the scripts in the middle of the operation, on the thread
    // that runs it.
    if (after) after(engine);
    return 0;
  }
  int reads = 0;
  std::function<void(Loader&)> after;
};

class ReadConfigTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The reader must be in the rig before a test makes its engine.
    rig.serviceReader = reader;
  }
  // Connects through the Java VM (or, with `javaVm` false, the ARM or
  // Intel bootrom) and forgets the connect's tasks and journal.
  Loader& Connected(uint32_t hardwareId, bool javaVm = true, Loader::Arguments arguments = Loader::Arguments()) {
    Loader& loader = Make(arguments);
    loader.SetConnectParams(Usb(kPin));
    ScriptedProgrammerSet& set = programmers();
    if (javaVm) {
      set.java.connection.script.result = 0;
      set.java.connection.script.hardwareId = hardwareId;
      set.java.connection.script.vendorId = 0x64;
    } else {
      // Family 1 is served by the Intel programmer and other families by the ARM one, so the
      // script must go to the one that the connect will reach.
      ScriptedProgrammer& bootrom = getDeviceFamilyFromHardwareID(hardwareId) == 1 ? set.intel : set.arm;
      bootrom.connection.script.result = 0;
      bootrom.connection.script.hardwareId = hardwareId;
      bootrom.connection.script.vendorId = 0x64;
    }
    EXPECT_EQ(loader.ConnectDevice(), 1);
    EXPECT_EQ(sink.WaitForCompletion(0), 0);
    EXPECT_TRUE(rig.threads->WaitForEnded(1));
    // The connect used completion 0, so the first read waits for completion 1.
    completions = 1;
    set.journal.Clear();
    sink.Clear();
    return loader;
  }
  int Read(Loader& loader) {
    EXPECT_EQ(loader.ReadConfiguration(), 0);
    const int result = sink.WaitForCompletion(completions++);
    // The count has just been raised and now equals the number of operations launched: after the
    // connect and one read it is 2, and two threads must have ended.
    EXPECT_TRUE(rig.threads->WaitForEnded(static_cast<int>(completions)));
    return result;
  }
  std::vector<int> Tasks() {
    std::vector<int> started;
    for (const std::string& call : sink.Calls()) {
      int operation = 0, task = 0;
      // Both numbers are filled only when the call is a progress record of kind 0, the start of a
      // task; other calls give fewer and are skipped.
      if (std::sscanf(call.c_str(), "Progress %d kind 0 task %d", &operation, &task) == 2) started.push_back(task);
    }
    return started;
  }
  bool Journaled(const std::string& prefix) { return programmers().journal.Contains(prefix); }

  std::shared_ptr<CountingServiceReader> reader = std::make_shared<CountingServiceReader>();
  size_t completions = 0;
};

TEST_F(ReadConfigTest, NotConnectedIsRefusedAtLaunch) {
  Loader& loader = Make();
  // The refusal is the return value of the launch itself: no worker thread starts and no
  // completion follows.
  EXPECT_EQ(loader.ReadConfiguration(), 5);
  EXPECT_EQ(*rig.threadStarts, 0);
}

TEST_F(ReadConfigTest, ArmDeviceOnItsJavaVmIsReadWithoutAnySwitch) {
  Loader& loader = Connected(kArmId);
  programmers().java.fill = [](DeviceConfig& config) { config.SetParameter(DeviceConfig::kFlashSizeKB, 65536); };
  programmers().java.identityResult = 0;
  EXPECT_EQ(Read(loader), 0);
  EXPECT_EQ(Tasks(), (std::vector<int>{12, 13, 14}));
  // The ARM programmer is told the identity found through the Java VM and can then add its part of
  // the configuration without a connection of its own.
  EXPECT_TRUE(Journaled("SetDeviceIdentity ARM hardware 0x4001503 vendor 0x64"));
  EXPECT_TRUE(Journaled("ARM GetDeviceConfig"));
  EXPECT_FALSE(Journaled("Java Disconnect"));
  EXPECT_FALSE(programmers().Tried("ARM"));
  EXPECT_EQ(reader->reads, 1);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kJavaVm);
  uint32_t value = 0;
  EXPECT_TRUE(loader.GetDeviceConfig().GetParameter(DeviceConfig::kJVMLevel, &value));
  // No script sets this value: the engine itself adds it to a configuration read through the Java
  // VM.
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(loader.GetDeviceConfig().GetParameter(DeviceConfig::kFlashSizeKB, &value));
  EXPECT_EQ(value, 65536u);
  EXPECT_TRUE(loader.GetDeviceConfig().GetParameter(DeviceConfig::kVendorID, &value));
  EXPECT_EQ(value, 0x64u);
  // The engine knows the PIN and the device did not give it.
  EXPECT_TRUE(loader.GetDeviceConfig().GetParameter(DeviceConfig::kPIN, &value));
  EXPECT_EQ(value, kPin);
  EXPECT_FALSE(loader.IsRadioConfigurationRead());
  EXPECT_TRUE(Logged("doReadConfig. Result: 0 ", 20));
}

TEST_F(ReadConfigTest, CancelDuringTheJavaVmReadEndsBeforeAnyBootromConnection) {
  Loader& loader = Connected(kArmId);
  // The cancel falls inside the first task, 12. The read must notice it before the next step, so
  // no later task starts and the service reader is not called.
  programmers().java.onRead = [&] { loader.Cancel(); };
  EXPECT_EQ(Read(loader), 6);
  EXPECT_EQ(Tasks(), (std::vector<int>{12}));
  EXPECT_FALSE(programmers().Tried("ARM"));
  EXPECT_EQ(reader->reads, 0);
}

TEST_F(ReadConfigTest, RadioModemIsReadThroughItsOwnStateAndTheDeviceLeftInStateZero) {
  Loader& loader = Connected(kArmRadioId);
  programmers().java.identityResult = 0;
  programmers().java.vandrelResult = 0;
  programmers().java.vandrelVersion = 0x01020304;
  programmers().radio.connection.script.result = 0;
  EXPECT_EQ(Read(loader), 0);
  // Each byte of 0x01020304 is one part of the version, the highest first.
  EXPECT_TRUE(Logged("Vandrel version from JVM: v1.2.3.4", 20));
  EXPECT_EQ(Tasks(), (std::vector<int>{12, 13, 14, 15}));
  EXPECT_TRUE(Journaled("Radio Connect kind 2 timeout 5"));
  EXPECT_TRUE(Journaled("Radio ReadConfiguration"));
  EXPECT_TRUE(Journaled("Radio GetDeviceConfig"));
  EXPECT_FALSE(Journaled("SetVersionFromJVM"));
  EXPECT_TRUE(Journaled("Radio Disconnect"));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
  EXPECT_TRUE(loader.IsRadioConfigurationRead());
}

TEST_F(ReadConfigTest, ArmBootromDeviceWithRadioIsReadInStateThreeAndTheRadioGetsNoVersion) {
  Loader& loader = Connected(kArmRadioId, false);
  EXPECT_EQ(Read(loader), 0);
  // From the bootrom there is no Java VM read and no service read, so tasks 12 and 14 are absent.
  // With nothing known from the Java VM, the radio programmer is handed version 0.
  EXPECT_EQ(Tasks(), (std::vector<int>{13, 15}));
  EXPECT_TRUE(Journaled("ARM ReadConfiguration"));
  EXPECT_TRUE(Journaled("SetVersionFromJVM 0"));
  EXPECT_FALSE(Journaled("Radio Connect"));
  EXPECT_EQ(reader->reads, 0);
}

TEST_F(ReadConfigTest, IntelBootromRefusedAfterTheServiceReadGivesFive) {
  Loader& loader = Connected(kIntelId, false);
  programmers().intel.fill = [](DeviceConfig& config) { config.SetBackupRestoreEnabled(true); };
  // The service read leaves the device in state 0; the bootrom then
  // refuses.
  reader->after = [&](Loader& engine) {
    // Dropping the connection and making the script refuse with 2 happens within the service read.
    // The engine then has to connect to the bootrom again, fails, and ends the read with 5
    // although the service read itself gave 0.
    engine.DisconnectDevice();
    programmers().intel.connection.script.result = 2;
  };
  EXPECT_EQ(Read(loader), 5);
  EXPECT_EQ(Tasks(), (std::vector<int>{13, 14}));
  EXPECT_EQ(reader->reads, 1);
  EXPECT_TRUE(Logged("Error connecting to bootrom after reading service configuration", 20));
}

TEST_F(ReadConfigTest, DeviceWithoutRadioReportsNoRadioTask) {
  Loader& loader = Connected(kArmId, false);
  EXPECT_EQ(Read(loader), 0);
  // Same path as the bootrom test with radio, but this hardware id has none, so task 15 is not
  // announced.
  EXPECT_EQ(Tasks(), (std::vector<int>{13}));
  EXPECT_FALSE(Journaled("SetVersionFromJVM"));
}

}  // namespace
