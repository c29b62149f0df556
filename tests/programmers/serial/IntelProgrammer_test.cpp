/*
 * Drives the programmer against a scripted fake of the loader library and a clock that the tests
 * move by hand. A test queues the library's answers, runs an operation and then compares the
 * result code, the journal of library calls, the log and the progress seen by the sink. Operations
 * that block run on a second thread, and the test waits until they are asleep on the clock before
 * advancing it. Throughout, 0 is success, 2 a failure, 3 an aborted operation, 6 busy, 7 a request
 * that could not be started and 8 a time-out.
 */
#include "programmers/serial/IntelProgrammer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/modules/IntelModule.h"
#include "programmers/serial/SerialSession.h"

namespace {

// A package-side module: a file the library has described.
class PackageModule final : public IntelModule {
 public:
  // The record points into this object's own name and the base class gets the address of the
  // member record. The name must therefore stay unchanged while the module is in use, and a copied
  // module would still refer to the original. The parameter hides the member, hence this->name.
  PackageModule(const char* name, uint32_t versionLow, uint32_t versionHigh)
      : IntelModule(static_cast<const char*>(nullptr)), name(name) {
    record_.name = this->name.data();
    record_.versionLow = versionLow;
    record_.versionHigh = versionHigh;
    SetRecord(&record_, false);
    path_ = std::string("/pkg/") + name;
    valid_ = true;
  }
  std::string name;

 private:
  ImageFileInfo record_{};
};

// Versions as the library packs them: four 16-bit parts, first part at the
// top of the high word.
constexpr uint32_t High(uint16_t a, uint16_t b) { return (uint32_t{a} << 16) | b; }
// Low(3, 0) gives 0x00030000, the third and fourth version parts, just as High(2, 1) gives
// 0x00020001 for the first two.
constexpr uint32_t Low(uint16_t c, uint16_t d) { return (uint32_t{c} << 16) | d; }

// Only the first two version parts vary; the defaults make version 1.0.0.0.
std::shared_ptr<PackageModule> Module(const char* name, uint16_t a = 1, uint16_t b = 0) {
  return std::make_shared<PackageModule>(name, Low(0, 0), High(a, b));
}

class IntelProgrammerTest : public SerialSession {
 protected:
  // A target holding an OS and one application, with the sectors a load
  // needs.
  DeviceConfig LoadTarget() {
    DeviceConfig target;
    target.SetOSModule(Module("os.exe", 2, 2));
    target.AddModule(Module("app.dll"));
    // Load refuses a target that lacks one of these three figures, so tests of later stages start
    // from here.
    target.SetParameter(DeviceConfig::kAppSectors, 3);
    target.SetParameter(DeviceConfig::kFileSysSectors, 5);
    target.SetParameter(DeviceConfig::kThunkSectors, 1);
    return target;
  }
  int LoadOf(DeviceConfig& target, bool eraseAppArea = false) {
    return programmer_.Load(target, false, eraseAppArea, nullptr, nullptr);
  }
  // Only a match at position 0 counts. Callers pass "Load " with its blank to count load calls;
  // "SetLoadOptions" lines begin differently and stay out.
  int CountJournal(const std::string& prefix) {
    int count = 0;
    for (const std::string& line : Journal()) count += line.rfind(prefix, 0) == 0;
    return count;
  }
  // The journal from the first line that begins with `prefix`.
  std::vector<std::string> JournalFrom(const std::string& prefix) {
    // The journal is fetched once so that both iterators belong to the same vector. Without a
    // matching line the result is empty.
    std::vector<std::string> lines = Journal();
    auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return std::vector<std::string>(first, lines.end());
  }
};

// --- Connection and waits ---------------------------------------------------

TEST_F(IntelProgrammerTest, ConnectsAndKeepsTheBootCodeAwake) {
  EXPECT_EQ(ConnectSerial(3), 0);
  EXPECT_TRUE(JournalHas("Open 3  1 0"));
  EXPECT_TRUE(programmer_.IsKeepAliveRunning());
  EXPECT_TRUE(LogHas("Starting Boot ROM Keep-alive thread"));
  EXPECT_EQ(programmer_.Disconnect(), 0);
  EXPECT_FALSE(programmer_.IsKeepAliveRunning());
  EXPECT_TRUE(LogHas("Terminating Boot ROM Keep-alive thread"));
  EXPECT_TRUE(JournalHas("Close"));
}

// The library reports completion with code 0 but has not announced a connected status, so the
// programmer treats the attempt as failed, closes the port again and leaves the keep-alive thread
// off.
TEST_F(IntelProgrammerTest, CompletionWithoutConnectedStatusFailsAndCloses) {
  Script(kOpen, "status 0;done 0");
  EXPECT_EQ(ConnectSerial(), 2);
  EXPECT_TRUE(JournalHas("Close"));
  EXPECT_FALSE(programmer_.IsKeepAliveRunning());
}

// Here the open call itself is refused, rather than failing later through a completion. Nothing
// was opened, so no Close may follow.
TEST_F(IntelProgrammerTest, RefusedOpenIsAWrongRequest) {
  Answer(kOpen, 0);
  EXPECT_EQ(ConnectSerial(), 7);
  EXPECT_FALSE(JournalHas("Close"));
}

TEST_F(IntelProgrammerTest, SilentDeviceTimesOutOnTheInjectedClock) {
  Script(kOpen, "");
  auto connect = std::async(std::launch::async, [this] { return ConnectSerial(3, 5); });
  // The connecting thread must be asleep on its full 5 s before the clock moves; otherwise the
  // advance could come before the wait begins and not count towards it. After 4999 ms exactly 1 ms
  // must remain, which pins the limit to the millisecond.
  ASSERT_TRUE(clock_.AwaitWait(5000));
  clock_.Advance(4999);
  ASSERT_TRUE(clock_.AwaitWait(1));
  EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_.Advance(1);
  EXPECT_EQ(connect.get(), 8);
  EXPECT_TRUE(JournalHas("Close"));
}

TEST_F(IntelProgrammerTest, SecondOperationIsBusyAndCancelEndsTheFirst) {
  ASSERT_EQ(ConnectSerial(), 0);
  Script(kRead, "");
  auto read = std::async(std::launch::async, [this] { return programmer_.ReadConfiguration(); });
  // An empty script leaves the read unanswered, so it stays in its wait and holds the programmer.
  // Both a new connection and another read are turned away with 6 instead of queueing, and the
  // cancel ends the first read with 3.
  ASSERT_TRUE(clock_.AwaitWait(120000));
  EXPECT_EQ(ConnectSerial(), 6);
  EXPECT_EQ(programmer_.ReadConfiguration(), 6);
  programmer_.Cancel();
  EXPECT_EQ(read.get(), 3);
}

TEST_F(IntelProgrammerTest, ReadingAbortsAfter120SecondsWithoutProgressAcrossTheTickWrap) {
  clock_.Advance(0xFFFFFFFFu - 50000);  // the wrap comes 50 s into the read
  ASSERT_EQ(ConnectSerial(), 0);
  Script(kRead, "");
  auto read = std::async(std::launch::async, [this] { return programmer_.ReadConfiguration(); });
  ASSERT_TRUE(clock_.AwaitWait(120000));
  // The 100 s spent here do not count once progress arrives: the read ends 120 s after that
  // progress, 220 s after it began. An elapsed time computed wrongly across the 32-bit wrap would
  // end it too early or too late.
  clock_.Advance(100000);
  FireProgress(0x40000011, 10, 10);
  ASSERT_TRUE(clock_.AwaitWait(120000)) << "progress restarts the wait";
  clock_.Advance(119999);
  ASSERT_TRUE(clock_.AwaitWait(1));
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(LogHas("ReadConfig Aborted due to Timeout."));
  clock_.Advance(1);
  // A read that times out gives 3, the same as a cancelled one, whereas connecting and loading
  // give 8. The log line is what tells the two apart.
  EXPECT_EQ(read.get(), 3);
  EXPECT_TRUE(LogHas("ReadConfig Timeout. Last update Tick: "));
  EXPECT_TRUE(LogHas("ReadConfig Aborted due to Timeout."));
}

TEST_F(IntelProgrammerTest, ReadFailureReportedByTheLibraryIsAFailure) {
  ASSERT_EQ(ConnectSerial(), 0);
  // The two scripts are used up in order, so the first read fails and the second succeeds on the
  // same connection.
  Script(kRead, "done 0xC0000028");
  Script(kRead, "done 0");
  EXPECT_EQ(programmer_.ReadConfiguration(), 2);
  EXPECT_EQ(programmer_.lastError, "Unable to read device configuration.");
  EXPECT_EQ(programmer_.ReadConfiguration(), 0);
  // A read the library declines to start gives the same 2 as one that fails on completion.
  Answer(kRead, 0);
  EXPECT_EQ(programmer_.ReadConfiguration(), 2);
}

TEST_F(IntelProgrammerTest, IdleBootCodeIsTouchedAfter30Seconds) {
  ASSERT_EQ(ConnectSerial(), 0);
  ASSERT_TRUE(clock_.AwaitWait(30000));
  clock_.Advance(29999);
  ASSERT_TRUE(clock_.AwaitWait(1));
  EXPECT_FALSE(JournalHas("Touch"));
  clock_.Advance(1);
  // The touch happens on the keep-alive thread, so the test has to wait for the journal line
  // instead of looking for it at once.
  EXPECT_TRUE(AwaitJournal("Touch"));
  EXPECT_TRUE(AwaitLog("Touching boot ROM"));
}

// The keep-alive thread still wakes after 30 s and writes its log line during a load, but the
// library call is left out. That is why the log holds "Touching boot ROM" while the journal holds
// no Touch.
TEST_F(IntelProgrammerTest, TouchIsSkippedWhileALoadRuns) {
  ASSERT_EQ(ConnectSerial(), 0);
  Script(kLoad, "");
  auto erase = std::async(std::launch::async, [this] { return programmer_.EraseDevice(true, false); });
  // Two waits must be pending, the load's ten minutes and the keep-alive's 30 s, before time moves
  // on.
  ASSERT_TRUE(clock_.AwaitWait(600000));
  ASSERT_TRUE(clock_.AwaitWait(30000));
  clock_.Advance(30000);
  EXPECT_TRUE(AwaitLog("Touching boot ROM"));
  programmer_.Cancel();
  EXPECT_EQ(erase.get(), 3);
  EXPECT_FALSE(JournalHas("Touch"));
  EXPECT_TRUE(JournalHas("SetLoadOptions 1 0 NULL"));
  // An erase is a load without files: the file list is NULL and the size figures are passed as -1.
  EXPECT_TRUE(JournalHas("Load NULL -1 -1 -1 -1 -1 0"));
}

TEST_F(IntelProgrammerTest, LoadsWithoutProgressGiveUpAfterTenMinutes) {
  ASSERT_EQ(ConnectSerial(), 0);
  Script(kLoad, "");
  auto erase = std::async(std::launch::async, [this] { return programmer_.EraseDevice(true, false); });
  ASSERT_TRUE(AwaitJournal("Load NULL -1 -1 -1 -1 -1 0"));
  ASSERT_TRUE(clock_.AwaitWait(600000));
  clock_.Advance(600000);
  EXPECT_EQ(erase.get(), 8);
}

// A sink whose user takes ten seconds to type.
class SlowTypist : public RecordingProgrammerSink {
 public:
  explicit SlowTypist(ManualProgrammerClock& clock) : clock_(clock) {}
  const char* OnPasswordRequired(PasswordRequest request) override {
    // The ten seconds pass inside the callback, twice the 5 s that the connection attempt below is
    // given. A time-out that kept running during the question would have expired by the time the
    // answer is returned.
    clock_.Advance(10000);
    return RecordingProgrammerSink::OnPasswordRequired(request);
  }

 private:
  ManualProgrammerClock& clock_;
};

TEST_F(IntelProgrammerTest, PasswordQuestionLiftsTheTimeOut) {
  SlowTypist typist(clock_);
  typist.ScriptPasswords({"secret"});
  programmer_.sink = &typist;
  Script(kOpen, "password 3");
  auto connect = std::async(std::launch::async, [this] { return ConnectSerial(3, 5); });
  // The journaled answer proves that the callback has returned, so the 5 s wait looked for next is
  // the one that follows the question.
  ASSERT_TRUE(AwaitJournal("answer secret"));
  // The wait goes on with its whole time-out from the answer on.
  ASSERT_TRUE(clock_.AwaitWait(5000));
  clock_.Advance(5000);
  EXPECT_EQ(connect.get(), 8);
  ASSERT_EQ(typist.Requests().size(), 1u);
  const PasswordRequest request = typist.Requests()[0];
  EXPECT_EQ(request.pin, 0u);
  EXPECT_EQ(request.kind, ConnectParams::kSerial);
  EXPECT_EQ(request.maximumAttempts, 0);
  EXPECT_EQ(request.attemptsLeft, 3);
  // The typist is local to this test while the programmer belongs to the fixture, so the sink is
  // put back before the typist is destroyed.
  programmer_.sink = &sink_;
}

// An empty string and no answer at all both reach the library as a null pointer. The connection
// still succeeds afterwards because the script goes on to report a connected status and
// completion.
TEST_F(IntelProgrammerTest, EmptyOrMissingPasswordAnswersNull) {
  sink_.ScriptPasswords({std::string(), std::nullopt});
  Script(kOpen, "password 2;password 1;status 1;done 0");
  EXPECT_EQ(ConnectSerial(), 0);
  EXPECT_EQ(CountJournal("answer (null)"), 2);
}

// --- Configuration and checks ---------------------------------------------------

TEST_F(IntelProgrammerTest, ConfigurationComesFromTheLibrarysFigures) {
  // Byte figures become sectors of 0x10000 bytes: 0x30000 gives 3 application sectors and 0x50000
  // gives 5 for the file system. With the one unused sector that makes the total of 9. Nine
  // sectors are 576 KB, yet both flash sizes are expected as 1024, so they are not the plain sum.
  Info(2, 0x30000);
  Info(4, 0x10000);
  Info(3, 0x50000);
  Info(9, 17000);
  Info(7, 2);
  Info(8, 1);
  Info(5, 0x1234);
  DeviceImages({"Driftwhale.exe", "KELPDATA.DLL", "app.dll"}, {0, 0, 0}, {High(2, 1), High(1, 0), High(1, 0)});
  DeviceConfig config;
  // Cleared beforehand so that the secure flag checked below must have been set by the call.
  config.SetSecure(false);
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  const std::pair<int, uint32_t> expected[] = {
      {DeviceConfig::kBytesPerSector, 0x10000}, {DeviceConfig::kTotalSectors, 9},
      {DeviceConfig::kAppSectors, 3},           {DeviceConfig::kFileSysSectors, 5},
      {DeviceConfig::kUnusedSectors, 1},        {DeviceConfig::kThunkBytes, 17000},
      {DeviceConfig::kThunkSectors, 1},         {DeviceConfig::kReserved1K, 2},
      {DeviceConfig::kReserved4K, 1},           {DeviceConfig::kMinFileSysSectors, 5},
      {DeviceConfig::kFlashSizeKB, 1024},       {DeviceConfig::kPhysicalFlashSizeKB, 1024},
  };
  for (const auto& [id, value] : expected) {
    uint32_t actual = 0;
    EXPECT_TRUE(config.GetParameter(id, &actual)) << DeviceConfig::GetParameterName(id);
    EXPECT_EQ(actual, value) << DeviceConfig::GetParameterName(id);
  }
  EXPECT_TRUE(config.IsSecure());
  ASSERT_NE(config.GetOSModule(), nullptr);
  EXPECT_STREQ(config.GetOSModule()->GetName(), "Driftwhale.exe");
  EXPECT_EQ(config.GetOSModule()->GetVersion().Part(0), 2);
  EXPECT_EQ(config.GetOSModule()->GetVersion().Part(1), 1);
  // Of the three images one is taken out as the OS, and the other two are left as ordinary
  // modules.
  EXPECT_EQ(config.GetModules().size(), 2u);
  EXPECT_TRUE(config.IsBackupRestoreEnabled());
  EXPECT_EQ(fake_.InfosAlive(), 0) << "every device record goes back to the library";
  uint32_t hardwareId = 0;
  EXPECT_EQ(programmer_.GetHardwareID(&hardwareId), 0);
  EXPECT_EQ(hardwareId, 0x1234u);
}

// The limit is 17000 bytes: that figure counted as one sector in the test above, and one byte less
// counts as none. Starting from 99 shows that the 0 was really stored. A device without images
// also yields no OS module.
TEST_F(IntelProgrammerTest, ThunkBelowTheThresholdTakesNoSectors) {
  Info(9, 16999);
  DeviceConfig config;
  ASSERT_EQ(programmer_.GetDeviceConfig(config), 0);
  uint32_t sectors = 99;
  config.GetParameter(DeviceConfig::kThunkSectors, &sectors);
  EXPECT_EQ(sectors, 0u);
  EXPECT_FALSE(config.IsBackupRestoreEnabled());
  EXPECT_EQ(config.GetOSModule(), nullptr);
}

// The task list holds one entry, number 20, in each case. Its special caption 6167 appears only
// when application data is erased and neither a module nor an erase of the whole application area
// goes with it.
TEST_F(IntelProgrammerTest, LoadTasksFollowWhatChanges) {
  struct Case {
    bool withModule;
    bool eraseAppData;
    bool eraseAppArea;
    int caption;
  };
  const Case cases[] = {
      {false, true, false, 6167}, {false, false, false, 0}, {false, true, true, 0}, {true, true, false, 0}};
  for (const Case& c : cases) {
    DeviceConfig target;
    if (c.withModule) target.AddModule(Module("app.dll"));
    LoaderTaskList tasks;
    EXPECT_EQ(programmer_.AddLoadTasks(target, c.eraseAppData, c.eraseAppArea, tasks, nullptr), 0);
    EXPECT_EQ(tasks, (LoaderTaskList{{20, c.caption}}));
  }
}

TEST_F(IntelProgrammerTest, ModulesTheDeviceHoldsAreNotLoadedAgainAndStrangersAreDeleted) {
  // The device holds app.dll 1.0 and the target asks for APP.DLL 1.0, so the names differ only in
  // case.
  DeviceImages({"app.dll", "old.dll"}, {0, 0}, {High(1, 0), High(1, 0)});
  DeviceConfig device;
  ASSERT_EQ(programmer_.GetDeviceConfig(device), 0);
  DeviceConfig target;
  target.AddModule(Module("APP.DLL", 1, 0));
  target.AddModule(Module("new.dll"));
  CheckLoadAnswer(true, 0, 0);
  LoadCheckResult result;
  programmer_.CheckLoad(target, result, false, true);
  // The library is given the paths of both target modules and a separate list of names to delete.
  // Only old.dll is on that list; app.dll is not, which shows that the comparison ignores case.
  EXPECT_TRUE(JournalHas("CheckLoad 1 /pkg/APP.DLL,/pkg/new.dll old.dll 1"));
  LoaderTaskList tasks;
  programmer_.AddLoadTasks(target, true, false, tasks, nullptr);
  EXPECT_EQ(tasks, (LoaderTaskList{{20, 0}}));
}

TEST_F(IntelProgrammerTest, CheckLoadWeighsSectorsAndThunk) {
  struct Case {
    const char* name;
    uint32_t totalSectors, appSectors, minFileSys, thunkBytes;
    uint16_t osMajor, osMinor;
    uint32_t flash, linkage;
    std::vector<LoadProblem> problems;
    int neededApp;
  };
  const Case cases[] = {
      {"no new thunk, linkage not covered", 62, 100, 5, 10000, 2, 2, 0x20000, 12000, {{2, 0x20000, "", ""}}, 2},
      {"thunk to give back", 62, 100, 5, 20000, 2, 2, 0x20000, 12000, {{8, 0, "", ""}}, 2},
      {"linkage covered below the threshold", 62, 100, 5, 15000, 2, 2, 0x20000, 12000, {}, 2},
      {"new thunk sectors", 70, 4, 5, 0x20000, 2, 2, 0x30000, 70000, {{1, 5, "", ""}}, 5},
      {"file system squeezed", 63, 4, 61, 0x20000, 2, 2, 0x30000, 70000, {{7, 0, "", ""}, {1, 5, "", ""}}, 5},
      {"old OS takes no thunk", 70, 100, 5, 0, 2, 1, 0x10000, 100, {{2, 0x10000, "", ""}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceConfig target;
    target.SetParameter(DeviceConfig::kTotalSectors, c.totalSectors);
    target.SetParameter(DeviceConfig::kAppSectors, c.appSectors);
    target.SetParameter(DeviceConfig::kMinFileSysSectors, c.minFileSys);
    target.SetParameter(DeviceConfig::kThunkBytes, c.thunkBytes);
    target.SetOSModule(std::make_shared<PackageModule>("os.exe", Low(3, 0), High(c.osMajor, c.osMinor)));
    CheckLoadAnswer(true, c.flash, c.linkage);
    LoadCheckResult result;
    EXPECT_EQ(programmer_.CheckLoad(target, result, false, false), 0);
    EXPECT_EQ(result.problems, c.problems);
    EXPECT_EQ(result.neededAppSectors, c.neededApp);
    // The library's linkage figure is passed through unrounded, even where it leads to no thunk
    // sectors.
    EXPECT_EQ(result.neededThunkBytes, static_cast<int>(c.linkage));
  }
}

// The linkage of 70000 bytes is large enough for new thunk sectors, but without an OS none are
// planned. What the device already has, 0x20000 bytes, is then reported as problem 8.
TEST_F(IntelProgrammerTest, TargetWithoutOSTakesNoNewThunk) {
  DeviceConfig target;
  target.SetParameter(DeviceConfig::kTotalSectors, 70);
  target.SetParameter(DeviceConfig::kAppSectors, 100);
  target.SetParameter(DeviceConfig::kThunkBytes, 0x20000);
  CheckLoadAnswer(true, 0x10000, 70000);
  LoadCheckResult result;
  programmer_.CheckLoad(target, result, false, false);
  EXPECT_EQ(result.problems, (std::vector<LoadProblem>{{8, 0, "", ""}}));
}

// A failed plan is still a successful check: CheckLoad returns 0 and the failure becomes one
// problem. API messages give kind 3, unresolved imports kind 4, and the other ids here kind 5,
// with an empty text if the id has none.
TEST_F(IntelProgrammerTest, PlanningFailuresBecomeProblemsByMessage) {
  struct Case {
    uint32_t id;
    const char* arguments;
    LoadProblem problem;
  };
  const Case cases[] = {
      {0xC000001F, "s:a.dll s:b.dll s:net 1 2",
       {3, 0, "b.dll", "Incompatible API: 'a.dll'. 'b.dll' requires API 'net' 1.2 or better"}},
      {0xC0000025, nullptr, {4, 0, "", "Not all imports resolved."}},
      {0xC0000022, "s:x.dll s:net", {3, 0, "x.dll", "Missing API: 'x.dll' requires API 'net'"}},
      {0xC0000022, "null null", {3, 0, "", ""}},
      {0xC0000009, nullptr, {5, 0, "", "Out of memory."}},
      {0x80000001, nullptr, {5, 0, "", ""}},
  };
  for (const Case& c : cases) {
    CheckLoadAnswer(false, 0, 0, c.id, c.arguments);
    DeviceConfig target;
    LoadCheckResult result;
    EXPECT_EQ(programmer_.CheckLoad(target, result, false, false), 0);
    EXPECT_EQ(result.problems, (std::vector<LoadProblem>{c.problem})) << std::hex << c.id;
  }
}

// --- Loading ---------------------------------------------------------------------

TEST_F(IntelProgrammerTest, LoadNeedsItsSectorFigures) {
  for (int missing : {DeviceConfig::kAppSectors, DeviceConfig::kFileSysSectors, DeviceConfig::kThunkSectors}) {
    DeviceConfig target;
    for (int id : {DeviceConfig::kAppSectors, DeviceConfig::kFileSysSectors, DeviceConfig::kThunkSectors})
      if (id != missing) target.SetParameter(id, 1);
    EXPECT_EQ(LoadOf(target), 7) << DeviceConfig::GetParameterName(missing);
  }
  // The figures are checked before the library is called, so the refusal needs no connection and
  // leaves no load in the journal.
  EXPECT_FALSE(JournalHas("Load"));
}

TEST_F(IntelProgrammerTest, DeviceAlreadyHoldingEverythingCountsAsLoaded) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  // This code reports an error by its form, but the load treats it as success and does not try
  // again.
  Script(kLoad, "done 0xC0000026");
  EXPECT_EQ(LoadOf(target), 0);
  EXPECT_EQ(CountJournal("Load "), 1);
}

TEST_F(IntelProgrammerTest, OSFirstRetryReconnectsLoadsTheOSAloneThenEverything) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  target.SetParameter(DeviceConfig::kReserved1K, 4);
  Script(kLoad, "done 0x80000002");
  // Scripts are consumed one per load: the first asks for the OS-first retry, the second serves
  // the OS-only step and the third the full load.
  Script(kLoad, "progress 0x40000013 10 20;done 0");
  Script(kLoad, "done 0");
  EXPECT_EQ(LoadOf(target), 0);
  // The first load passes 5 file system and 3 application sectors, and later loads pass 0 for
  // both. The reserved count of 4 and the thunk count of 1 stay, and -1 stands for a figure the
  // target does not have. Each retry waits, reopens the port and reads the configuration again
  // before loading. The OS-only step erases the application area, seen in the second option being
  // 1, and the final load turns that off again.
  const std::vector<std::string> expected = {
      "SetLoadOptions 0 0 ",
      "Load /pkg/os.exe,/pkg/app.dll 5 3 4 -1 1 1",
      "250 ms",
      "Close",
      "Open 3  1 0",
      "ReadConfiguration",
      "SetLoadOptions 0 1 NULL",
      "Load /pkg/os.exe 0 0 4 -1 1 1",
      "1000 ms",
      "Close",
      "Open 3  1 0",
      "ReadConfiguration",
      "SetLoadOptions 0 0 NULL",
      "Load /pkg/os.exe,/pkg/app.dll 0 0 4 -1 1 1",
  };
  EXPECT_EQ(JournalFrom("SetLoadOptions"), expected);
  // Progress of the OS-only step speaks of the system software.
  bool seen = false;
  for (const LoaderProgress& progress : sink_.Progress())
    if (progress.subTaskMessage == "Preparing Files") {
      seen = true;
      EXPECT_EQ(progress.message, "Loading system software");
      EXPECT_EQ(progress.currentStep, 10);
      EXPECT_EQ(progress.subTaskCurrentStep, 20);
    }
  // Without this flag the loop would pass even if no progress with that text had arrived.
  EXPECT_TRUE(seen);
}

TEST_F(IntelProgrammerTest, OSFirstRetryWithoutAnOSGivesUp) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  target.SetOSModule(nullptr);
  // With no OS in the target there is nothing to load first, so the request for a retry ends as a
  // plain failure after one load.
  Script(kLoad, "done 0x80000003");
  EXPECT_EQ(LoadOf(target), 2);
  EXPECT_EQ(CountJournal("Load "), 1);
}

// The first failure leads to a second load with the application area erased. When that one fails
// as well, erasing again would change nothing, and the load ends with 2.
TEST_F(IntelProgrammerTest, EraseRetryIsTakenOnce) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  Script(kLoad, "done 0x80000001");
  EXPECT_EQ(LoadOf(target), 2);
  EXPECT_EQ(CountJournal("Load "), 2);
  EXPECT_TRUE(JournalHas("SetLoadOptions 0 1 NULL"));
  EXPECT_TRUE(LogHas("retrying with the application area erased"));
}

TEST_F(IntelProgrammerTest, RetriesStopAtTheCap) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  Script(kLoad, "done 0x80000005");
  // The application area is already to be erased at the start. The five loads are the first
  // attempt and four retries.
  EXPECT_EQ(LoadOf(target, true), 2);
  EXPECT_EQ(CountJournal("Load "), 5);
}

TEST_F(IntelProgrammerTest, OtherFailuresEndTheLoadWithTheirText) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  // The three numbers after the code are the inserts of the message and appear in the error text
  // in the same order.
  Script(kLoad, "done 0xC0000034 10 20 30");
  EXPECT_EQ(LoadOf(target), 2);
  EXPECT_EQ(programmer_.lastError,
            "Insufficient resources: these applications would require an additional 10 bytes flash, 20 bytes "
            "ram, and 30 bytes thunk.");
  EXPECT_EQ(CountJournal("Load "), 1);
  // The pause follows a load that is not retried as well.
  EXPECT_TRUE(JournalHas("250 ms"));
}

TEST_F(IntelProgrammerTest, ModuleProgressIsASubTaskOfTheApplicationsStep) {
  ASSERT_EQ(ConnectSerial(), 0);
  DeviceConfig target = LoadTarget();
  // Each progress carries two numbers, and their meaning depends on the message. For a module load
  // 40 is the overall step and 60 the step within the module. For the CRC check the second number,
  // 80, is the overall step and there is no sub-task, which is shown as -1.
  Script(kLoad, "progress 0x40000017 40 60 s:app.dll;progress 0x4000000C 70 80;done 0");
  EXPECT_EQ(LoadOf(target), 0);
  const std::vector<LoaderProgress> progress = sink_.Progress();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].kind, 4);
  EXPECT_EQ(progress[0].message, "Loading application modules");
  EXPECT_EQ(progress[0].currentStep, 40);
  EXPECT_EQ(progress[0].totalSteps, 100);
  EXPECT_EQ(progress[0].currentSubTask, 1);
  EXPECT_EQ(progress[0].subTaskCurrentStep, 60);
  EXPECT_EQ(progress[0].subTaskTotalSteps, 100);
  EXPECT_EQ(progress[0].subTaskMessage, "Loading module \"app.dll\"");
  EXPECT_EQ(progress[1].message, "Verifying CRCs");
  EXPECT_EQ(progress[1].currentStep, 80);
  EXPECT_EQ(progress[1].currentSubTask, -1);
}

TEST_F(IntelProgrammerTest, EraseReportsItsCaptionAndTheLibrarysResult) {
  ASSERT_EQ(ConnectSerial(), 0);
  Script(kLoad, "done 0xC000002E");
  EXPECT_EQ(programmer_.EraseDevice(true, false), 2);
  ASSERT_FALSE(sink_.Progress().empty());
  // The caption is reported before the library's failure is known, so the sink sees it even though
  // the erase does not succeed.
  EXPECT_EQ(sink_.Progress()[0].message, "Erasing application data");
  EXPECT_TRUE(LogHas("EraseDevice returns: 0xc000002e (\"Unable to erase the device.\")"));
}

TEST(IntelProgrammerInstanceTest, InstanceBindsTheLibrary) {
  FakeFlintmark fake;
  int result = -1;
  IntelProgrammer* programmer = IntelProgrammer::GetInstance(&result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(programmer, nullptr);
  // The cast yields the address of the notifier base inside the programmer, which is what the
  // binding holds and need not equal the programmer's own address. Releasing the instance must
  // clear it, or the library would call into a released object.
  EXPECT_EQ(fake.binding->GetNotifier(), static_cast<FlintmarkNotifier*>(programmer));
  IntelProgrammer::ReleaseInstance();
  EXPECT_EQ(fake.binding->GetNotifier(), nullptr);
}

}  // namespace

namespace {

TEST(IntelProgrammerUnboundTest, WithoutTheLibraryEveryCallFailsCleanly) {
  // The clock is set even so, because the programmer still needs one, but no library is behind the
  // calls.
  IntelProgrammer programmer;  // never initialised
  ManualProgrammerClock clock;
  programmer.SetClock(clock);
  ConnectParams params;
  params.kind = ConnectParams::kSerial;
  EXPECT_EQ(programmer.Connect(params, 5), 7);
  EXPECT_EQ(programmer.ReadConfiguration(), 2);
  EXPECT_EQ(programmer.EraseDevice(true, false), 2);
  uint32_t hardwareId = 0;
  // The call reports success although nothing was read; the caller has to recognise 0xFFFFFFFF as
  // no id.
  EXPECT_EQ(programmer.GetHardwareID(&hardwareId), 0);
  EXPECT_EQ(hardwareId, 0xFFFFFFFFu);
  DeviceConfig target;
  // With the three figures present the load gets past its own check, so the result is 2 for the
  // absent library and not 7 for a bad target.
  for (int id : {DeviceConfig::kAppSectors, DeviceConfig::kFileSysSectors, DeviceConfig::kThunkSectors})
    target.SetParameter(id, 1);
  EXPECT_EQ(programmer.Load(target, false, false, nullptr, nullptr), 2);
  LoadCheckResult result;
  EXPECT_EQ(programmer.CheckLoad(target, result, false, false), 0);
  // Planning keeps its rule here too: the call returns 0 and the failure shows up as a single
  // problem.
  EXPECT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(programmer.Disconnect(), 0);
}

}  // namespace
