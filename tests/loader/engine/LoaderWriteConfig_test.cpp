// The write-configuration operation with scripted programmers, a scripted
// module downloader and fake backup and provisioning steps: its launch, the
// wipe-only mode, the downloads, the load steps, what runs after them, the
// task plan and the check of a new configuration.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineTestFixture.h"
#include "device_config/java/JavaModule.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/window/MessageBox.h"

namespace {

// Runs the write-configuration operation from planning to the saved files, with each outside step
// replaced by a fake that records its calls. Connected() performs a connect and a read first,
// since the write builds on the configuration that the read leaves. Write() then plans the tasks
// and launches the operation, as the load follows the plan kept in the engine. The tests set one
// step to fail and check which later steps still ran, what code came out and whether the history
// folder got its files. Scripts for the write have to be set after Connected(), which uses the
// same programmers.
constexpr uint32_t kPin = 0x2A3B4C5D;
constexpr uint32_t kArmId = 0x04001503;
constexpr uint32_t kIntelId = 0x1010400;

// Fetches a text from the program's string table, so that the expected message boxes follow the
// table and not a copy of it.
std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// A new configuration holding a module the device got over the air.
DeviceConfig OtaTarget() {
  DeviceConfig target;
  target.SetParameter(DeviceConfig::kJVMLevel, 1);
  MorrowkitModuleInfo info{};
  std::snprintf(info.name, sizeof info.name, "%s", "ota_game");
  std::snprintf(info.version, sizeof info.version, "%s", "1.0");
  target.AddModule(std::make_shared<JavaModule>(info, 7));
  return target;
}

class WriteConfigTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterProgramStrings();
    char folder[] = "/tmp/write-config-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    history = folder;
    RegKey parent(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale", true, win::KEY_ALL_ACCESS);
    // Registry values outlast a test. Removing this key keeps a marker set by one test out of the
    // next one.
    parent.DeleteKeyTree("Synchronize");
  }
  void TearDown() override {
    // The engine has to end before the folder it writes its history to is removed.
    EngineTest::TearDown();
    std::filesystem::remove_all(history);
  }

  // A device connected through its Java VM (or bootrom) whose
  // configuration allows a backup; `backup` turns the user's choice on.
  Loader& Connected(uint32_t hardwareId, bool javaVm = true, bool backup = false,
                    Loader::Arguments arguments = Loader::Arguments()) {
    arguments.historyFolder = history;
    Loader& loader = Make(arguments);
    loader.SetConnectParams(Usb(kPin));
    ScriptedProgrammerSet& set = programmers();
    // Only the programmer that the connect should reach gets a script that succeeds. A reference
    // is taken, so the assignments below change the rig itself.
    ScriptedConnection& first = javaVm ? set.java.connection
                                       : (getDeviceFamilyFromHardwareID(hardwareId) == 1 ? set.intel : set.arm).connection;
    first.script.result = 0;
    first.script.hardwareId = hardwareId;
    EXPECT_EQ(loader.ConnectDevice(), 1);
    EXPECT_EQ(sink.WaitForCompletion(0), 0);
    EXPECT_TRUE(rig.threads->WaitForEnded(1));
    ++completions;
    // The read leaves a configuration that allows backup and restore.
    set.java.fill = [](DeviceConfig& config) { config.SetBackupRestoreEnabled(true); };
    // All three programmers fill the same way, so backup is allowed whichever of them supplies the
    // configuration.
    set.arm.fill = set.intel.fill = set.java.fill;
    set.java.readResult = 0;
    set.java.identityResult = 0;
    EXPECT_EQ(loader.ReadConfiguration(), 0);
    EXPECT_EQ(sink.WaitForCompletion(completions++), 0);
    // A connect and a read have ended by now, so both the completion index and the number of
    // finished threads are 2.
    EXPECT_TRUE(rig.threads->WaitForEnded(static_cast<int>(completions)));
    loader.SetBackupChoice(backup);
    set.journal.Clear();
    sink.Clear();
    rig.clock.Clear();
    return loader;
  }
  // Plans the write as the front ends do, then runs it.
  int Write(Loader& loader, DeviceConfig config = DeviceConfig()) {
    LoaderTaskList tasks;
    // Planning is part of the write: it sets the load plan in the engine. Tests that look at the
    // plan beforehand call it themselves as well, and the second call with the same configuration
    // changes nothing for them.
    loader.GetWriteConfigurationTasks(config, tasks);
    // The worker fills the result while it runs, so the result is a member and outlives this call.
    EXPECT_EQ(loader.WriteConfiguration(config, &result), 0);
    const int code = sink.WaitForCompletion(completions++);
    EXPECT_TRUE(rig.threads->WaitForEnded(static_cast<int>(completions)));
    return code;
  }
  std::vector<int> Tasks() {
    std::vector<int> started;
    for (const std::string& call : sink.Calls()) {
      int operation = 0, task = 0;
      if (std::sscanf(call.c_str(), "Progress %d kind 0 task %d", &operation, &task) == 2) started.push_back(task);
    }
    return started;
  }
  std::vector<std::string> JournalOf(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& line : programmers().journal.Lines())
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  static std::vector<int> Ids(const LoaderTaskList& tasks) {
    std::vector<int> ids;
    for (const LoaderTask& task : tasks) ids.push_back(task.taskId);
    return ids;
  }
  bool Saved(const char* name) { return std::filesystem::exists(std::filesystem::path(history) / name); }
  // Gives 0 when the key or the value is missing; the flag tells that apart from a stored 0.
  static DWORD RestoredValue(bool* present) {
    RegKey key;
    DWORD value = 0;
    *present = key.Open(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Synchronize", false, win::KEY_READ) &&
               key.QueryDWORD("Restored", &value);
    return value;
  }

  std::string history;
  OperationResult result;
  size_t completions = 0;
};

// --- Launch, marker and wipe-only ---

TEST_F(WriteConfigTest, LaunchWhileBusyGivesThreeAfterOneShortWait) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  programmers().java.connection.script.blocks = true;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  // Waits until the worker is inside the blocked connect, so the write surely meets a busy engine.
  // It retries after one wait of 250 ms on the fake clock and then gives up with 3.
  programmers().java.connection.entered.Wait(UINT64_MAX);
  rig.clock.Clear();
  EXPECT_EQ(loader.WriteConfiguration(DeviceConfig(), nullptr), 3);
  EXPECT_EQ(rig.clock.Waits(), (std::vector<uint32_t>{250}));
  // Releases the worker and takes its completion; otherwise the connect would still be blocked
  // when the fixture is torn down.
  programmers().java.connection.Unblock();
  sink.WaitForCompletion(0);
}

// One starting state of the marker and what the write makes of it: the value before counts only if
// it is present, and the kept one is what the engine remembers afterwards.
struct RestoredMarkerCase {
  bool erase;
  bool present;
  DWORD before;
  bool presentAfter;
  DWORD after;
  uint32_t kept;
};

class RestoredMarkerTest : public WriteConfigTest, public ::testing::WithParamInterface<RestoredMarkerCase> {};

TEST_P(RestoredMarkerTest, RestoredMarkerIsSetOnlyWhenDataWillBeErased) {
  const RestoredMarkerCase& c = GetParam();
  {
    RegKey key(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Synchronize", true, win::KEY_ALL_ACCESS);
    if (c.present) key.SetDWORD("Restored", c.before);
  }
  Loader& loader = Connected(kArmId);
  // An erase reason is what makes the write expect data loss; without it the marker must stay as
  // it was.
  if (c.erase) loader.SetAppDataEraseReason(2, true);
  Write(loader);
  bool present = false;
  EXPECT_EQ(RestoredValue(&present), c.after);
  EXPECT_EQ(present, c.presentAfter);
  EXPECT_EQ(loader.GetRestoredValue(), c.kept);
}

// With an erase, a missing marker becomes 1 with 0 kept, and 6 becomes 7 with 6 kept. Without an
// erase, 6 stays 6 and the engine keeps 0.
INSTANTIATE_TEST_SUITE_P(Cases, RestoredMarkerTest, ::testing::Values(RestoredMarkerCase{true, false, 0, true, 1, 0}, RestoredMarkerCase{true, true, 6, true, 7, 6},
                        RestoredMarkerCase{false, true, 6, true, 6, 0}));

TEST_F(WriteConfigTest, WipeOnlyOnAnArmDeviceWipesThroughTheJavaVmAndNothingElse) {
  Loader::Arguments arguments;
  arguments.wipeOnly = true;
  Loader& loader = Connected(kArmId, false, true, arguments);
  // The device sits in its ARM bootrom while the wipe runs in the Java VM, so the switch must be
  // scripted to succeed. The user's backup choice is on as well, to show that a wipe-only write
  // ignores it.
  programmers().java.connection.script.result = 0;
  EXPECT_EQ(Write(loader), 0);
  EXPECT_EQ(Tasks(), (std::vector<int>{3, 25}));
  EXPECT_EQ(JournalOf("Java WipeDevice"), (std::vector<std::string>{"Java WipeDevice data 1 apps 0"}));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
  EXPECT_TRUE(rig.backup->calls.empty());
  EXPECT_TRUE(rig.downloader->calls.empty());
  EXPECT_FALSE(Saved("0x2A3B4C5D.xml"));
  EXPECT_TRUE(Logged("Wiping Device", 1));
}

// The way the device was connected, the result of the switch that the wipe needs, the result of
// the erase itself, and the code expected from the write.
struct WipeOnlyCase {
  uint32_t hardwareId;
  bool javaVm;
  int switchResult;
  int wipeResult;
  int expected;
};

class WipeOnlyTest : public WriteConfigTest, public ::testing::WithParamInterface<WipeOnlyCase> {};

TEST_P(WipeOnlyTest, WipeOnlyResults) {
  const WipeOnlyCase& c = GetParam();
  Loader::Arguments arguments;
  arguments.wipeOnly = true;
  Loader& loader = Connected(c.hardwareId, c.javaVm, false, arguments);
  // Set after Connected(), so these results do not touch the connection already open but the one
  // the wipe asks for. Both programmers get the same value; the hardware decides which is used.
  programmers().java.connection.script.result = c.switchResult;
  programmers().intel.connection.script.result = c.switchResult;
  programmers().eraseResult = c.wipeResult;
  EXPECT_EQ(Write(loader), c.expected);
  if (c.hardwareId == kIntelId && c.switchResult == 0) {
    EXPECT_EQ(Tasks(), (std::vector<int>{5, 25}));
    EXPECT_EQ(JournalOf("EraseIntelDevice"), (std::vector<std::string>{"EraseIntelDevice data 1 area 0"}));
  }
  if (c.wipeResult == 3) {
    EXPECT_TRUE(Logged("Error erasing device file system. Result: 3", 1));
  }
}

// A refused switch gives 9 for the ARM device, which needs its Java VM, and 10 for the Intel
// device, which needs its bootrom. An erase that fails with 3 is reported as 2.
INSTANTIATE_TEST_SUITE_P(Cases, WipeOnlyTest, ::testing::Values(WipeOnlyCase{kArmId, false, 2, 0, 9}, WipeOnlyCase{kIntelId, true, 2, 0, 10}, WipeOnlyCase{kIntelId, true, 0, 3, 2},
                        WipeOnlyCase{kIntelId, true, 0, 0, 0}));

// --- Downloads and backup ---

TEST_F(WriteConfigTest, DownloadsThatSucceedRunAsTask28) {
  Loader& loader = Connected(kArmId);
  // This flag alone brings in the downloader. The module count may be 0, as here, and the
  // downloads still run as a task and the downloader is destroyed at the end.
  rig.packages->webModules = true;
  rig.downloader->waits = {0};
  EXPECT_EQ(Write(loader), 0);
  EXPECT_EQ(Tasks(), (std::vector<int>{28}));
  EXPECT_EQ(rig.downloader->calls, (std::vector<std::string>{"SetModules 0", "StartDownloads", "destroyed"}));
  EXPECT_TRUE(Logged("Downloading 0 device modules from the Internet.", 1));
}

// The waits are the results of successive waits for the downloader, where 0 is success, 2 a
// failure and 6 a cancel. The answers are what the user picks in the retry box, one for each box
// shown.
struct DownloadsCase {
  std::vector<int> waits;
  std::vector<int> answers;
  int expected;
  int retries;
  int starts;
};

class DownloadsTest : public WriteConfigTest, public ::testing::WithParamInterface<DownloadsCase> {};

TEST_P(DownloadsTest, FailedDownloadsAskToRetry) {
  const DownloadsCase& c = GetParam();
  Loader& loader = Connected(kArmId);
  rig.packages->webModules = true;
  rig.downloader->waits = c.waits;
  sink.ScriptMessageBoxAnswers(c.answers);
  EXPECT_EQ(Write(loader), c.expected);
  EXPECT_EQ(result.code, c.expected);
  EXPECT_EQ(result.retries, c.retries);
  const auto& calls = rig.downloader->calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartDownloads"), c.starts);
  std::string box = "MessageBox " + Text(6402) + " | " + Text(6391) + " | " +
                    std::to_string(win::MB_RETRYCANCEL | win::MB_ICONERROR);
  int boxes = 0;
  for (const std::string& call : sink.Calls()) boxes += call == box;
  EXPECT_EQ(boxes, static_cast<int>(c.answers.size()));
  // A download failure ends the write at once: nothing saved.
  EXPECT_EQ(Saved("0x2A3B4C5D.xml"), c.expected == 0);
}

// Declining at the first failure gives 4016, and after one retry 4017. A cancelled download ends
// with 6 and asks nothing. A retry that works gives 0, with one retry and two starts counted.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadsTest, ::testing::Values(DownloadsCase{{2}, {win::IDCANCEL}, 4016, 0, 1}, DownloadsCase{{2, 2}, {win::IDRETRY, win::IDCANCEL}, 4017, 1, 2},
                        DownloadsCase{{6}, {}, 6, 0, 1}, DownloadsCase{{2, 0}, {win::IDRETRY}, 0, 1, 2}));

TEST_F(WriteConfigTest, FailedBackupCancelsTheDownloadsAndLoadsNothing) {
  Loader& loader = Connected(kArmId, true, true);
  rig.packages->webModules = true;
  rig.packages->systemPart = true;
  rig.downloader->waits = {6};
  programmers().arm.loadTasks = {21};
  LoaderTaskList tasks;
  DeviceConfig target;
  loader.GetWriteConfigurationTasks(target, tasks);
  // The downloads are already running when the backup fails, so they have to be cancelled. The
  // downloader then ends with 6, but the write must report the backup's 4003 as the cause.
  rig.backup->backupResult = 4003;
  EXPECT_EQ(Write(loader, target), 4003);
  EXPECT_EQ(rig.downloader->calls,
            (std::vector<std::string>{"SetModules 0", "StartDownloads", "Cancel", "destroyed"}));
  EXPECT_TRUE(JournalOf("ARM Load").empty());
  EXPECT_EQ(rig.backup->calls, (std::vector<std::string>{"backup"}));
  EXPECT_FALSE(Saved("0x2A3B4C5D.xml"));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
}

TEST_F(WriteConfigTest, CancelDuringTheDownloadsEndsAtOnceButLetsTheDownloaderGo) {
  Loader& loader = Connected(kArmId, true, true);
  rig.packages->webModules = true;
  rig.downloader->waits = {6};
  // The cancel comes while the engine waits for the downloader, after the backup is done. Nothing
  // is restored, as no load has begun, and the downloader is still destroyed.
  rig.downloader->onWait = [&] { loader.Cancel(); };
  EXPECT_EQ(Write(loader), 6);
  EXPECT_EQ(rig.downloader->calls.back(), "destroyed");
  EXPECT_EQ(rig.backup->calls, (std::vector<std::string>{"backup"}));
  EXPECT_FALSE(Logged("Performing post load operations", 1));
  EXPECT_FALSE(Saved("0x2A3B4C5D.xml"));
  // Still in the state the downloads found it in.
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kJavaVm);
}

TEST_F(WriteConfigTest, DownloadCountsTheNewConfigurationsModulesWhenTheAreaIsErased) {
  Loader& loader = Connected(kArmId);
  rig.packages->webModules = true;
  rig.downloader->waits = {0};
  // An erased application area means that the modules have to be loaded again, so the target's
  // three are counted. In the tests without an erase reason the count is 0.
  loader.SetAppAreaEraseReason(1, true);
  DeviceConfig target;
  for (const char* name : {"a", "b", "c"})
    target.AddModule(std::make_shared<JavaModule>("", name, "1.0", nullptr, nullptr, 0, false));
  Write(loader, target);
  EXPECT_EQ(rig.downloader->calls.front(), "SetModules 3");
  EXPECT_TRUE(Logged("Downloading 3 device modules from the Internet.", 1));
}

class RetrievalTest : public WriteConfigTest, public ::testing::WithParamInterface<bool> {};

// The retrieval can fail in two ways. If the Java VM cannot be reached, the write ends with 4011
// and asks nothing; if it can but the retrieval fails, the user is asked whether to go on, and No
// gives 4013. Nothing is written to the device in either case.
TEST_P(RetrievalTest, Failures) {
  const bool reachable = GetParam();
  Loader& loader = Connected(kArmId, false, true);
  loader.SetAppAreaEraseReason(1, true);
  programmers().java.connection.script.result = reachable ? 0 : 2;
  programmers().java.otaResult = 1;
  DeviceConfig target = OtaTarget();
  LoaderTaskList tasks;
  loader.GetWriteConfigurationTasks(target, tasks);
  ASSERT_TRUE(loader.GetLoadPlan().retrieval);
  sink.ScriptMessageBoxAnswers({win::IDNO});
  EXPECT_EQ(Write(loader, target), reachable ? 4013 : 4011);
  if (reachable) {
    EXPECT_TRUE(SinkCalled("MessageBox " + Text(6259) + " | " + Text(6260) + " | " +
                           std::to_string(win::MB_YESNO | win::MB_ICONWARNING)));
  }
  EXPECT_TRUE(JournalOf("Java WriteConfiguration").empty());
}

INSTANTIATE_TEST_SUITE_P(Reachable, RetrievalTest, ::testing::Bool());

// --- Load and after ---

TEST_F(WriteConfigTest, BackupWithoutAnyLoadStillRestoresOnce) {
  Loader& loader = Connected(kArmId, true, true);
  rig.monitor->openable = true;
  LoaderTaskList tasks;
  DeviceConfig target;
  loader.GetWriteConfigurationTasks(target, tasks);
  // No programmer has a load task here. The backup that was taken must still be put back, and just
  // once.
  EXPECT_EQ(Write(loader, target), 0);
  EXPECT_EQ(rig.backup->calls, (std::vector<std::string>{"backup", "restore"}));
}

TEST_F(WriteConfigTest, LoadStepsRunInOrderAndSuccessSavesBothConfigurations) {
  Loader& loader = Connected(kArmId);
  rig.packages->systemPart = true;
  programmers().arm.loadTasks = {21};
  programmers().java.buildTasks = {17};
  programmers().radio.loadTasks = {24};
  // The radio programmer offers work on purpose: the plan leaves the radio out all the same,
  // because this device's radio configuration was not read.
  programmers().radioTasks = {24};
  programmers().arm.connection.script.result = 0;
  programmers().radio.connection.script.result = 0;
  programmers().java.writeResults = {0};
  DeviceConfig target;
  target.SetParameter(DeviceConfig::kJVMLevel, 1);
  target.SetParameter(DeviceConfig::kFlashSizeKB, 777);
  LoaderTaskList tasks;
  loader.GetWriteConfigurationTasks(target, tasks);
  const Loader::LoadPlan plan = loader.GetLoadPlan();
  EXPECT_TRUE(plan.bootrom);
  EXPECT_TRUE(plan.javaVm);
  EXPECT_FALSE(plan.radio);  // the radio configuration was not read
  EXPECT_EQ(Write(loader, target), 0);
  EXPECT_EQ(JournalOf("ARM Load").size(), 1u);
  EXPECT_EQ(JournalOf("Java WriteConfiguration").size(), 1u);
  EXPECT_TRUE(Logged("Load complete. Result: 0x0", 1));
  EXPECT_TRUE(Logged("Warnings: ", 1));
  EXPECT_TRUE(Logged("Errors: ", 1));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
  // Two files result: the one with -prev holds the configuration from before the write, the other
  // the new one.
  ASSERT_TRUE(Saved("0x2A3B4C5D-prev.xml"));
  ASSERT_TRUE(Saved("0x2A3B4C5D.xml"));
  DeviceConfig saved;
  saved.LoadFromXML(history.c_str(), "0x2A3B4C5D.xml");
  uint32_t value = 0;
  // The target was given no PIN, so the engine must have added it before saving.
  EXPECT_TRUE(saved.GetParameter(DeviceConfig::kPIN, &value));
  EXPECT_EQ(value, kPin);
  EXPECT_TRUE(saved.GetParameter(DeviceConfig::kFlashSizeKB, &value));
  EXPECT_EQ(value, 777u);
  struct stat info {};
  ASSERT_EQ(::stat((history + "/0x2A3B4C5D.xml").c_str(), &info), 0);
  // The mask leaves only the permission bits: the file may be read and written by its owner and by
  // nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WriteConfigTest, FailedLoadSkipsTheRestAndSavesNothing) {
  Loader& loader = Connected(kArmId, true, true);
  rig.packages->systemPart = true;
  programmers().arm.loadTasks = {21};
  programmers().java.buildTasks = {17};
  programmers().arm.connection.script.result = 0;
  // The ARM step fails with 2, which the write turns into 4101. The Java step is planned behind it
  // and must not run, and the backup is not restored.
  programmers().arm.loadResults = {2};
  DeviceConfig target;
  target.SetParameter(DeviceConfig::kJVMLevel, 1);
  LoaderTaskList tasks;
  loader.GetWriteConfigurationTasks(target, tasks);
  EXPECT_EQ(Write(loader, target), 4101);
  EXPECT_TRUE(JournalOf("Java WriteConfiguration").empty());
  EXPECT_FALSE(Logged("Performing post-load data connection", 1));
  EXPECT_EQ(rig.backup->calls, (std::vector<std::string>{"backup"}));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
  // Not even the previous configuration is kept, in contrast to a failed data restoral, which
  // comes after the load and leaves both files.
  EXPECT_TRUE(std::filesystem::is_empty(history));
  EXPECT_EQ(result.code, 4101);
  std::string summary;
  result.Summarize(summary);
  EXPECT_EQ(summary, "overall result 4101 [errors encountered: 4101]");
}

struct RestoralCase {
  int restoral;
  int expected;
};

class RestoralTest : public WriteConfigTest, public ::testing::WithParamInterface<RestoralCase> {};

// The restoral's code becomes the result unchanged, both for a failure, 4203, and for a cancel, 6.
// The load was successful by then, so the saved configurations describe the device and are kept.
TEST_P(RestoralTest, FailedDataRestoralFailsTheWriteButTheConfigurationsAreSaved) {
  const RestoralCase& c = GetParam();
  Loader& loader = Connected(kArmId, true, true);
  rig.monitor->openable = true;
  rig.backup->restoreResult = c.restoral;
  EXPECT_EQ(Write(loader), c.expected);
  EXPECT_EQ(result.code, c.expected);
  EXPECT_TRUE(Saved("0x2A3B4C5D-prev.xml"));
  EXPECT_TRUE(Saved("0x2A3B4C5D.xml"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoralTest, ::testing::Values(RestoralCase{4203, 4203}, RestoralCase{6, 6}));

TEST_F(WriteConfigTest, ProvisioningNeedsALoadOrAHeldBackup) {
  Loader& loader = Connected(kArmId, true, true);
  rig.monitor->openable = true;
  rig.provisioning->services = rig.provisioning->policy = true;
  LoaderTaskList tasks;
  DeviceConfig target;
  loader.GetWriteConfigurationTasks(target, tasks);
  // The plan lists 19 and 23, the provisioning entries, yet the write below makes no provisioning
  // call: an entry in the plan is no promise that its step will run.
  EXPECT_EQ(Ids(tasks), (std::vector<int>{10, 1, 9, 2, 19, 23}));
  // Nothing is planned to load: services and policy need a load or a held
  // backup, the data restoral does not.
  EXPECT_EQ(Write(loader, target), 0);
  EXPECT_EQ(rig.backup->calls, (std::vector<std::string>{"backup", "restore"}));
  EXPECT_TRUE(rig.provisioning->calls.empty());
}

TEST_F(WriteConfigTest, ServicesRestoralFailureStopsThePolicyButLeavesTheResult) {
  Loader::Arguments arguments;
  arguments.skipLoad = true;
  Loader& loader = Connected(kArmId, true, true, arguments);
  rig.monitor->openable = true;
  rig.provisioning->services = rig.provisioning->policy = true;
  // A failed services step is not passed on: the write still gives 0, but the policy step that
  // would follow is left out.
  rig.provisioning->servicesResult = 4207;
  EXPECT_EQ(Write(loader), 0);
  EXPECT_EQ(rig.provisioning->calls, (std::vector<std::string>{"services"}));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
}

// --- Plan and check ---

TEST_F(WriteConfigTest, PlanOfAnArmDeviceOnItsJavaVm) {
  Loader& loader = Connected(kArmId, true, true);
  rig.packages->systemPart = true;
  programmers().arm.loadTasks = {21};
  programmers().java.buildTasks = {17};
  DeviceConfig target;
  target.SetParameter(DeviceConfig::kJVMLevel, 1);
  LoaderTaskList tasks;
  EXPECT_EQ(loader.GetWriteConfigurationTasks(target, tasks), 0);
  // 21 and 17 come from the scripted ARM and Java programmers; the engine places its own entries
  // around them. The bootrom part comes before the Java VM part, and 2 closes the list as the
  // counterpart of the backup in 1.
  EXPECT_EQ(Ids(tasks), (std::vector<int>{10, 1, 4, 13, 21, 22, 12, 17, 11, 2}));
  EXPECT_TRUE(loader.GetLoadPlan().bootrom);
  EXPECT_TRUE(loader.GetLoadPlan().javaVm);
  EXPECT_FALSE(loader.GetLoadPlan().radio);
}

TEST_F(WriteConfigTest, PlanOfAnIntelDeviceOnItsBootrom) {
  Loader& loader = Connected(kIntelId, false, true);
  rig.packages->systemPart = true;
  rig.packages->webModules = true;
  programmers().intel.loadTasks = {20};
  programmers().java.buildTasks = {17};
  LoaderTaskList tasks;
  DeviceConfig target;
  loader.GetWriteConfigurationTasks(target, tasks);
  // The download, 28, stands before the load step 20 that follows it. The Java programmer offers
  // 17 here too, but this target sets no JVM level and the plan has no Java VM part.
  EXPECT_EQ(Ids(tasks), (std::vector<int>{10, 1, 13, 28, 20, 9, 2}));
  EXPECT_FALSE(loader.GetLoadPlan().javaVm);
}

TEST_F(WriteConfigTest, PlanWithNothingToLoadOrBackUp) {
  Loader::Arguments arguments;
  arguments.waitForRestart = true;
  Loader& loader = Connected(kArmId, true, false, arguments);
  LoaderTaskList tasks;
  DeviceConfig target;
  loader.GetWriteConfigurationTasks(target, tasks);
  EXPECT_EQ(Ids(tasks), (std::vector<int>{11}));
  rig.provisioning->services = rig.provisioning->policy = true;
  // The same list is passed again and holds no trace of the first plan: it is replaced, not
  // extended. With provisioning to do, 9 stands where the wait for a restart, 11, stood.
  loader.GetWriteConfigurationTasks(target, tasks);
  EXPECT_EQ(Ids(tasks), (std::vector<int>{9, 19, 23}));
}

TEST_F(WriteConfigTest, TasksOfTheOtherOperations) {
  Loader::Arguments arguments;
  arguments.deviceConfiguration = "<devices/>";
  Loader& loader = Connected(0x04001505, true, true, arguments);
  // The read's radio step left the device in state 0; the plan wants it in
  // the Java VM.
  programmers().java.connection.script.result = 0;
  ASSERT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
  LoaderTaskList tasks;
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {1, {3, 5, 6, 7}}, {2, {13, 15, 16}}, {3, {}}, {4, {26}}, {5, {10, 1, 18}}, {7, {27}}, {8, {29}}};
  for (const auto& [operation, expected] : cases) {
    // A stale entry goes in before each call, so the comparison also proves that the list is
    // emptied first, even for operation 3, which has no tasks.
    tasks.push_back(LoaderTask{99, 0});
    EXPECT_EQ(loader.GetOperationTasks(operation, tasks), 0);
    EXPECT_EQ(Ids(tasks), expected) << operation;
  }
}

TEST_F(WriteConfigTest, ValidationAsksTheBootromInStateThreeThenTheJavaVm) {
  Loader& loader = Connected(kArmId, false);
  programmers().arm.checkProblems = {LoadProblem(LoadProblem::kDoesNotFit, 5, nullptr, "too big")};
  programmers().java.validateProblems = {LoadProblem(LoadProblem::kMissingDependency, 0, "x", nullptr)};
  // A leftover problem from an earlier check must not survive. The two expected ones come in a
  // fixed order, the bootrom's before the Java VM's.
  std::vector<LoadProblem> problems = {LoadProblem(1, 0, nullptr, "stale")};
  DeviceConfig target;
  EXPECT_EQ(loader.ValidateNewConfiguration(target, problems), 7);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].text, "too big");
  EXPECT_EQ(problems[1].kind, LoadProblem::kMissingDependency);
  programmers().arm.checkProblems.clear();
  programmers().java.validateProblems.clear();
  // Once both programmers have nothing to report, the same call gives 0 and empties the list of
  // the previous findings.
  EXPECT_EQ(loader.ValidateNewConfiguration(target, problems), 0);
  EXPECT_TRUE(problems.empty());
}

TEST_F(WriteConfigTest, ValidationSetsTheRadioFlagFromTheRadioProgrammer) {
  Loader& loader = Connected(0x04001505, true);
  ASSERT_TRUE(loader.IsRadioConfigurationRead());
  rig.packages->systemPart = true;
  std::vector<LoadProblem> problems;
  DeviceConfig target;
  programmers().radioUpdateNeeded = true;
  loader.ValidateNewConfiguration(target, problems);
  EXPECT_TRUE(loader.GetLoadPlan().radio);
  // The radio programmer still wants an update, but without a system part there is nothing to load
  // it from. The flag is worked out anew at each check and goes back to false.
  rig.packages->systemPart = false;
  loader.ValidateNewConfiguration(target, problems);
  EXPECT_FALSE(loader.GetLoadPlan().radio);
}

}  // namespace
