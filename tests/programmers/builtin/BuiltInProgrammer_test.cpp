/*
 * Runs BuiltInProgrammer against sample licensee plug-ins placed in a temporary tree, whose
 * journal records the calls the plug-ins receive. Tests add folders with the behaviour they need,
 * make a programmer over the tree, connect by device GUID, and then check return codes, the
 * journal, the captured log and what reached the sink. The main suite runs twice, with the
 * plug-ins inside the test process and in host processes, while crashes and hangs are tried with
 * hosts only. Target OS images are read through a separate module loader, not through the
 * programmer's own connection.
 */
#include "programmers/builtin/BuiltInProgrammer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>

#include "device_config/DeviceConfig.h"
#include "device_config/LogCapture.h"
#include "programmers/licensee/BuiltInModuleLoader.h"
#include "programmers/licensee/HostedLicenseePlugin.h"
#include "programmers/licensee/LicenseeTree.h"
#include "programmers/support/RecordingProgrammerSink.h"

using licensee_test::Licensee;
using licensee_test::LicenseeTree;

namespace {

// The name of the failing plug-in function is appended to this. Logged compares whole lines, so
// the wording must match the log letter for letter.
const std::string kFatal = "Fatal error occured when calling the Built-In licensee DLL's function ";

// A final newline does not produce an extra empty entry, so the size is the number of journal
// entries and back() is the latest one. An empty journal gives an empty vector, on which back()
// must not be called.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches complete lines only, so a message that carries a path or function name must be given
// with it.
bool Logged(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.Texts())
    if (line == text) return true;
  return false;
}

// Names the device by GUID alone and leaves the other parameters at their defaults. The tree entry
// whose .guid has the same text is the one that claims the device.
ConnectParams Guid(const char16_t* guid) {
  ConnectParams params;
  params.kind = ConnectParams::kUsb;
  params.deviceGuid = guid;
  return params;
}

// The test parameter selects isolation: true puts the plug-ins in host processes, false keeps them
// in the test process. Modules point at moduleLoader_ without owning it, so the configurations
// holding them must be gone before the fixture is; as locals of the test body, they are.
class BuiltInProgrammerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Both settings are made before a test loads its first plug-in, as they decide where that
    // plug-in will run.
    licensee_test::UseHostFromBuild();
    licensee_test::SetIsolation(GetParam());
  }
  // The idle limit is shared by the whole process. Putting it back here keeps the 300 ms of the
  // hang test from cutting off later tests.
  void TearDown() override { SetLicenseeHostIdleLimit(std::chrono::minutes(10)); }

  // The programmer keeps a raw pointer to the fixture's sink, so it must not outlive the fixture.
  // Each call makes a new programmer over the same tree.
  std::unique_ptr<BuiltInProgrammer> Programmer() {
    auto programmer = std::make_unique<BuiltInProgrammer>(tree_.Base().c_str());
    programmer->sink = &sink_;
    return programmer;
  }

  // A target configuration holding one licensee OS module read from an
  // image file through the licensee's plug-in.
  DeviceConfig::ModulePtr OsModule(const std::string& folder, const std::string& name, uint64_t version,
                                   uint32_t hardwareId = 0x8C001003) {
    const std::string image = tree_.Folder(folder) + "/" + name;
    licensee_test::WriteOsImage(image, hardwareId, version, 5, 64);
    // The loader is made once and keeps the library of the first folder asked for. A later call
    // with another folder writes its image there but still reads it through the first library.
    if (!moduleLoader_) {
      moduleLoader_ = std::make_unique<BuiltInModuleLoader>();
      EXPECT_TRUE(moduleLoader_->Load(tree_.Folder(folder) + "/libsample_licensee.so"));
    }
    auto module = std::make_shared<BuiltInModule>(moduleLoader_.get(), image.c_str());
    EXPECT_TRUE(module->IsValid());
    return module;
  }

  LicenseeTree tree_;
  RecordingProgrammerSink sink_;
  std::unique_ptr<BuiltInModuleLoader> moduleLoader_;
};

TEST_P(BuiltInProgrammerTest, WithoutLicenseesNothingConnects) {
  auto programmer = Programmer();
  EXPECT_EQ(programmer->Connect(Guid(u"G"), 5), kProgrammerNotConnected);
  // The 7 is a marker: it must survive the failed getters, which shows that they write nothing
  // when there is no device.
  uint32_t id = 7;
  EXPECT_EQ(programmer->GetHardwareID(&id), kProgrammerNotConnected);
  EXPECT_EQ(programmer->GetVendorID(&id), kProgrammerNotConnected);
  EXPECT_EQ(programmer->Disconnect(), kProgrammerNotConnected);
  EXPECT_EQ(programmer->ReadConfiguration(), kProgrammerNotConnected);
  DeviceConfig config;
  EXPECT_EQ(programmer->GetDeviceConfig(config), kProgrammerNotConnected);
  EXPECT_EQ(id, 7u);
}

TEST_P(BuiltInProgrammerTest, TheFirstPluginThatClaimsTheDeviceWinsAndTheRestNeverLoad) {
  // The entries differ in GUID on purpose: a is asked and refuses, b accepts, and c would accept
  // too but must not be reached.
  tree_.Add({.folder = "a", .id = "1", .guid = "OTHER"});
  tree_.Add({.folder = "b", .id = "2", .guid = "DEVICE"});
  tree_.Add({.folder = "c", .id = "3", .guid = "DEVICE"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  EXPECT_EQ(programmer->GetState(), BuiltInProgrammer::kConnected);
  std::vector<std::string> journal = Lines(tree_.Journal());
  // Three entries from a (load, claimsDevice, release) and four from b (load, claimsDevice,
  // attach, getIdentity) make seven, which leaves no room for c. Stopping here on a mismatch also
  // protects the indexing below.
  ASSERT_EQ(journal.size(), 7u) << tree_.Journal();
  EXPECT_EQ(journal[0].rfind("a load ", 0), 0u);
  EXPECT_EQ(journal[1], "a claimsDevice");
  EXPECT_EQ(journal[2], "a release");
  EXPECT_EQ(journal[3].rfind("b load ", 0), 0u);
  EXPECT_EQ(journal[4], "b claimsDevice");
  EXPECT_EQ(journal[5], "b attach");
  EXPECT_EQ(journal[6], "b getIdentity");
  if (GetParam()) {
    // Each plug-in had a host of its own, and the first one's has ended.
    const pid_t first = std::stoi(journal[0].substr(7));
    // "b load " is seven characters long, so substr(7) leaves the process id that the plug-in
    // wrote after it.
    const pid_t second = std::stoi(journal[3].substr(7));
    EXPECT_NE(first, second);
    EXPECT_NE(first, getpid());
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so -1 means that the first host was also
    // reaped.
    EXPECT_EQ(kill(first, 0), -1);
    EXPECT_EQ(kill(second, 0), 0);
  }
  EXPECT_EQ(programmer->Disconnect(), kProgrammerSuccess);
  EXPECT_EQ(Lines(tree_.Journal()).back(), "b detach");
  // Still succeeds after the disconnect, unlike on a programmer that never connected, which
  // answers kProgrammerNotConnected.
  EXPECT_EQ(programmer->ReadConfiguration(), kProgrammerSuccess);
}

TEST_P(BuiltInProgrammerTest, TheIdentityFillsTheConfiguration) {
  // The two sizes differ so that they can be told apart in the parameters: 0x10000 is expected
  // under ids 4 and 15, and 0x8000 under id 16.
  tree_.Add({.folder = "a", .guid = "DEVICE", .extraIni = "physical_kb=0x10000\nflash_kb=0x8000\n"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  uint32_t value = 0;
  EXPECT_EQ(programmer->GetHardwareID(&value), kProgrammerSuccess);
  EXPECT_EQ(value, 0x8C001003u);
  EXPECT_EQ(programmer->GetVendorID(&value), kProgrammerSuccess);
  EXPECT_EQ(value, 120u);
  DeviceConfig config;
  ASSERT_EQ(programmer->GetDeviceConfig(config), kProgrammerSuccess);
  // Compares addresses: the configuration shares the programmer's module object and does not hold
  // a copy.
  EXPECT_EQ(config.GetOSModule().get(), programmer->GetOSModule().get());
  ASSERT_TRUE(programmer->GetOSModule()->IsValid());
  EXPECT_EQ(programmer->GetOSModule()->GetVersion().Format(-1, ModuleVersion::kAllParts), "4.2.1.56");
  const std::pair<int, uint32_t> expected[] = {{12, 0}, {4, 0x10000}, {10, 0}, {7, 7}, {15, 0x10000}, {16, 0x8000}};
  for (const auto& [id, wanted] : expected) {
    EXPECT_TRUE(config.GetParameter(id, &value)) << id;
    EXPECT_EQ(value, wanted) << id;
  }
  // An id that was not filled in has to be refused, not answered with zero.
  EXPECT_FALSE(config.GetParameter(1, &value));
}

TEST_P(BuiltInProgrammerTest, LoadTasksFollowTheVersions) {
  tree_.Add({.folder = "a", .guid = "DEVICE", .extraIni = "os_version=0x0002000000000001\n"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  DeviceConfig older;
  older.AddModule(OsModule("a", "old.bin", 0x0002000000000000ull));
  LoaderTaskList tasks;
  EXPECT_EQ(programmer->AddLoadTasks(older, false, false, tasks, nullptr), kProgrammerSuccess);
  EXPECT_TRUE(tasks.empty());
  // The second argument forces the task for an image that was just skipped as older. The list
  // needs no clearing, since the first call left it empty.
  EXPECT_EQ(programmer->AddLoadTasks(older, true, false, tasks, nullptr), kProgrammerSuccess);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0], (LoaderTask{20, 6147}));
  DeviceConfig newer;
  newer.AddModule(OsModule("a", "new.bin", 0x0002000000000002ull));
  // Tasks are added to the caller's list, so the forced one has to be removed before the next
  // comparison.
  tasks.clear();
  EXPECT_EQ(programmer->AddLoadTasks(newer, false, false, tasks, nullptr), kProgrammerSuccess);
  EXPECT_EQ(tasks, (LoaderTaskList{{20, 6147}}));
  DeviceConfig none;
  tasks.clear();
  // The device has a valid OS and the target has none, so there is neither a task nor a success.
  EXPECT_EQ(programmer->AddLoadTasks(none, false, false, tasks, nullptr), kProgrammerNothingToLoad);
  EXPECT_TRUE(tasks.empty());
}

TEST_P(BuiltInProgrammerTest, WithoutAnOSVersionTheModuleIsInvalidAndTheTaskIsAdded) {
  // With the flag at 0 the device counts as having no OS version, and its module is there but
  // invalid.
  tree_.Add({.folder = "a", .guid = "DEVICE", .extraIni = "os_version_flag=0\n"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  ASSERT_TRUE(programmer->GetOSModule());
  EXPECT_FALSE(programmer->GetOSModule()->IsValid());
  DeviceConfig target;
  LoaderTaskList tasks;
  // The target is as empty as in the last case of the previous test, which gave
  // kProgrammerNothingToLoad. Here the missing version on the device is enough to add the task and
  // succeed.
  EXPECT_EQ(programmer->AddLoadTasks(target, false, false, tasks, nullptr), kProgrammerSuccess);
  EXPECT_EQ(tasks, (LoaderTaskList{{20, 6147}}));
}

TEST_P(BuiltInProgrammerTest, CheckLoadWantsOneSuitableOSModule) {
  LogCapture log;
  tree_.Add({.folder = "a", .guid = "DEVICE"});
  auto programmer = Programmer();
  DeviceConfig target;
  LoadCheckResult result;
  // Before a connection the check answers that there is nothing to load, the same code as for a
  // wrong number of modules.
  EXPECT_EQ(programmer->CheckLoad(target, result, false, false), kProgrammerNothingToLoad);
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  target.AddModule(OsModule("a", "one.bin", 1));
  EXPECT_EQ(programmer->CheckLoad(target, result, false, false), kProgrammerSuccess);
  EXPECT_TRUE(result.problems.empty());
  // A second OS module makes the target ambiguous. It is refused with a log line giving the count,
  // and not with an entry in the problems.
  target.AddModule(OsModule("a", "two.bin", 1));
  EXPECT_EQ(programmer->CheckLoad(target, result, false, false), kProgrammerNothingToLoad);
  EXPECT_TRUE(Logged(log, "internal configuration assertion failure: invalid OS module count (2) in package"));

  DeviceConfig foreign;
  foreign.AddModule(OsModule("a", "foreign.bin", 1, 0x8C0A0003));
  // An image for other hardware does not fail the call: the code is success and the finding is in
  // the problems. A caller must look at both before loading. The problem names the file without
  // its folder.
  EXPECT_EQ(programmer->CheckLoad(foreign, result, false, false), kProgrammerSuccess);
  EXPECT_EQ(result.problems, (std::vector<LoadProblem>{LoadProblem(6, 0, "foreign.bin", nullptr)}));
}

TEST_P(BuiltInProgrammerTest, LoadWritesThroughThePluginAndReportsToTheSink) {
  tree_.Add({.folder = "a", .guid = "DEVICE", .extraIni = "ask_password=1\npassword_max=10\npassword_left=9\n"});
  sink_.ScriptPasswords({std::string("secret")});
  auto programmer = Programmer();
  DeviceConfig target;
  // Load gives the same code without a connection as it does below with a connection and an empty
  // target, so the code alone does not tell the two apart.
  EXPECT_EQ(programmer->Load(target, false, false, nullptr, nullptr), kProgrammerNothingToLoad);
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  EXPECT_EQ(programmer->Load(target, false, false, nullptr, nullptr), kProgrammerNothingToLoad);
  DeviceConfig::ModulePtr module = OsModule("a", "os.bin", 1);
  target.AddModule(module);
  ASSERT_EQ(programmer->Load(target, false, false, nullptr, nullptr), kProgrammerSuccess);
  const std::string journal = tree_.Journal();
  // The search includes the newline, so the journalled path must end where the module's path ends.
  EXPECT_NE(journal.find("a loadOS " + std::string(module->GetPath()) + "\n"), std::string::npos) << journal;
  // Shows the whole way back: the plug-in asks, the sink answers from its script, and the plug-in
  // receives that answer.
  EXPECT_NE(journal.find("a password secret\n"), std::string::npos) << journal;
  std::vector<int> steps;
  for (const LoaderProgress& progress : sink_.Progress()) {
    EXPECT_EQ(progress.message, "Writing OS");
    EXPECT_EQ(progress.totalSteps, 100);
    steps.push_back(progress.currentStep);
  }
  // The plug-in's five reports must arrive in order, with none missing or repeated.
  EXPECT_EQ(steps, (std::vector<int>{0, 25, 50, 75, 100}));
  ASSERT_EQ(sink_.Requests().size(), 1u);
  const PasswordRequest request = sink_.Requests()[0];
  EXPECT_EQ(request.pin, 0u);
  EXPECT_EQ(request.kind, 0);
  // The limits 10 and 9 come from the plug-in's settings and must arrive unchanged and not
  // swapped. The pin and the kind are 0 for these requests.
  EXPECT_EQ(request.maximumAttempts, 10);
  EXPECT_EQ(request.attemptsLeft, 9);
}

TEST_P(BuiltInProgrammerTest, AStoppedProgressEndsTheLoadWithoutFailingIt) {
  tree_.Add({.folder = "a", .guid = "DEVICE"});
  // The sink answers false to the first report. The plug-in sees that and stops, which leaves one
  // report and a "stopped" entry, yet Load still returns success. A caller cannot tell a stopped
  // load from a finished one by the code.
  sink_.AnswerProgress(false);
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  DeviceConfig target;
  target.AddModule(OsModule("a", "os.bin", 1));
  EXPECT_EQ(programmer->Load(target, false, false, nullptr, nullptr), kProgrammerSuccess);
  EXPECT_NE(tree_.Journal().find("a stopped"), std::string::npos);
  EXPECT_EQ(sink_.Progress().size(), 1u);
}

TEST_P(BuiltInProgrammerTest, AnIdentityFromTheEngine) {
  tree_.Add({.folder = "a", .guid = "DEVICE"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  // Replaces the identity read from the plug-in: the vendor changes from 120 to 121 and the state
  // from connected to identity set.
  programmer->SetDeviceIdentity(0x8C001003, 121, ModuleVersion("3.0.1.2"));
  EXPECT_EQ(programmer->GetState(), BuiltInProgrammer::kIdentitySet);
  // The call gives no flash sizes, so both fall back to 0x2000000. The second one is what the
  // configuration later returns under id 16.
  EXPECT_EQ(programmer->GetIdentity().physicalFlashKB, 0x2000000u);
  EXPECT_EQ(programmer->GetIdentity().flashKB, 0x2000000u);
  uint32_t value = 0;
  EXPECT_EQ(programmer->GetVendorID(&value), kProgrammerSuccess);
  EXPECT_EQ(value, 121u);
  EXPECT_EQ(programmer->GetOSModule()->GetVersion().Compare(ModuleVersion("3.0.1.2")), ModuleVersion::kEqual);
  // No plug-in holds the device now.
  EXPECT_EQ(programmer->Disconnect(), kProgrammerNotConnected);
  DeviceConfig config;
  EXPECT_EQ(programmer->GetDeviceConfig(config), kProgrammerSuccess);
  EXPECT_TRUE(config.GetParameter(16, &value));
  EXPECT_EQ(value, 0x2000000u);
}

TEST_P(BuiltInProgrammerTest, AFaultingPluginIsPassedOver) {
  LogCapture log;
  // All three entries claim the same GUID, so reaching c proves that a and b were passed over. The
  // first throws when asked about the device, and the second fails when its programmer is fetched.
  tree_.Add({.folder = "a", .id = "1", .variant = "throwclaims", .guid = "DEVICE"});
  tree_.Add({.folder = "b", .id = "2", .variant = "noget", .guid = "DEVICE"});
  tree_.Add({.folder = "c", .id = "3", .variant = "throwlogger", .guid = "DEVICE"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  EXPECT_TRUE(Logged(log, kFatal + "claimsDevice"));
  EXPECT_TRUE(Logged(log, kFatal + "getBuiltInDeviceProgrammer"));
  // A failure to set the logger is only logged. Plug-in c is used all the same, as its getIdentity
  // entry shows.
  EXPECT_TRUE(Logged(log, "Failed to set a logger for Built-In licensee DLL " + tree_.Folder("c") +
                              "/libsample_licensee.so"));
  EXPECT_NE(tree_.Journal().find("c getIdentity"), std::string::npos);
}

TEST_P(BuiltInProgrammerTest, ThePluginWrittenInCServesTheSame) {
  // Each part of the version takes 16 bits, so 0x0001000200030004 is read as 1.2.3.4.
  tree_.Add({.folder = "a", .variant = "c", .guid = "DEVICE", .extraIni = "os_version=0x0001000200030004\n"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  uint32_t value = 0;
  EXPECT_EQ(programmer->GetVendorID(&value), kProgrammerSuccess);
  EXPECT_EQ(value, 120u);
  EXPECT_EQ(programmer->GetOSModule()->GetVersion().Format(-1, ModuleVersion::kAllParts), "1.2.3.4");
  DeviceConfig target;
  target.AddModule(OsModule("a", "os.bin", 1));
  LoadCheckResult result;
  EXPECT_EQ(programmer->CheckLoad(target, result, false, false), kProgrammerSuccess);
  EXPECT_TRUE(result.problems.empty());
  ASSERT_EQ(programmer->Load(target, false, false, nullptr, nullptr), kProgrammerSuccess);
  std::vector<int> steps;
  for (const LoaderProgress& progress : sink_.Progress()) steps.push_back(progress.currentStep);
  // This plug-in reports three steps, not five: how finely progress is divided is up to the
  // plug-in, and the programmer passes on what it gets.
  EXPECT_EQ(steps, (std::vector<int>{0, 50, 100}));
  EXPECT_EQ(programmer->Disconnect(), kProgrammerSuccess);
  EXPECT_NE(tree_.Journal().find("a detach"), std::string::npos);
}

// Names the two runs Host and InProcess, so that a failure shows its mode instead of an index.
INSTANTIATE_TEST_SUITE_P(Modes, BuiltInProgrammerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Host" : "InProcess");
                         });

// Processor faults and hangs are survived only with the plug-ins in hosts.
class BuiltInProgrammerHostFaults : public BuiltInProgrammerTest {};

TEST_P(BuiltInProgrammerHostFaults, ACrashWhileTakingTheDeviceMovesOn) {
  LogCapture log;
  tree_.Add({.folder = "a", .id = "1", .variant = "crashidentity", .guid = "DEVICE"});
  auto programmer = Programmer();
  // The only plug-in dies after it has claimed the device, so nothing is connected. The test
  // process itself must survive and log the function that was running.
  EXPECT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerNotConnected);
  EXPECT_TRUE(Logged(log, kFatal + "getIdentity"));
  tree_.Add({.folder = "b", .id = "2", .guid = "DEVICE"});
  // The crashing plug-in is still in the tree beside the new one, so this Connect has to get past
  // it to reach b.
  auto again = Programmer();
  EXPECT_EQ(again->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  EXPECT_NE(tree_.Journal().find("b getIdentity"), std::string::npos);
}

TEST_P(BuiltInProgrammerHostFaults, AHungLoadIsKilledAndFails) {
  LogCapture log;
  tree_.Add({.folder = "a", .variant = "hangload", .guid = "DEVICE"});
  auto programmer = Programmer();
  ASSERT_EQ(programmer->Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  DeviceConfig target;
  target.AddModule(OsModule("a", "os.bin", 1));
  // Shortened only after the connection is made, so that starting the host and connecting run
  // under the normal limit. TearDown restores it.
  SetLicenseeHostIdleLimit(std::chrono::milliseconds(300));
  // The plug-in never returns from its load; the wait ends once the host has been idle for 300 ms,
  // and the result is a failure, not a lost connection.
  EXPECT_EQ(programmer->Load(target, false, false, nullptr, nullptr), kProgrammerFailed);
  EXPECT_TRUE(Logged(log, kFatal + "loadOS"));
}

// The derived fixture is a suite of its own and needs its own instantiation to run. It gets only
// true, because a crash inside the test process would end the whole run.
INSTANTIATE_TEST_SUITE_P(Host, BuiltInProgrammerHostFaults, ::testing::Values(true));

TEST(BuiltInProgrammerInProcess, AnExceptionInLoadFailsIt) {
  LogCapture log;
  // This test has no fixture to choose the mode, and the setting is shared by the process, so it
  // must be made here or the mode of an earlier test would apply.
  licensee_test::SetIsolation(false);
  LicenseeTree tree;
  tree.Add({.folder = "a", .variant = "throwload", .guid = "DEVICE"});
  BuiltInProgrammer programmer(tree.Base().c_str());
  ASSERT_EQ(programmer.Connect(Guid(u"DEVICE"), 5), kProgrammerSuccess);
  const std::string image = tree.Folder("a") + "/os.bin";
  licensee_test::WriteOsImage(image, 0x8C001003, 1, 0, 0);
  // Declared before the target, so the module that points at this loader is destroyed first.
  BuiltInModuleLoader loader;
  ASSERT_TRUE(loader.Load(tree.Folder("a") + "/libsample_licensee.so"));
  DeviceConfig target;
  target.AddModule(std::make_shared<BuiltInModule>(&loader, image.c_str()));
  // The exception must not leave Load. It becomes a failure code and the same log line as for a
  // load that hangs in a host.
  EXPECT_EQ(programmer.Load(target, false, false, nullptr, nullptr), kProgrammerFailed);
  EXPECT_TRUE(Logged(log, kFatal + "loadOS"));
}

TEST(BuiltInProgrammerInstance, IsOnePerProcess) {
  BuiltInProgrammer* first = BuiltInProgrammer::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(BuiltInProgrammer::GetInstance(), first);
  // The shared instance starts unconnected, whatever the separately built programmers of other
  // tests have done.
  EXPECT_EQ(first->GetState(), BuiltInProgrammer::kNotConnected);
  BuiltInProgrammer::ReleaseInstance();
}

}  // namespace
