// Loads through the library's function table onto the serial-boot
// simulator: an OS image and application modules written, linked and
// marked, then read back by a new session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/devsim/serialboot/SerialBootChain.h"
#include "serial_programmer/entry/FlintmarkLibrary.h"
#include "serial_programmer/execution/LoadCommand.h"
#include "serial_programmer/execution/LoadWrite.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/support/ChainBuilder.h"
#include "serial_programmer/support/OsImageBuilder.h"
#include "serial_programmer/support/PeModuleBuilder.h"
#include "serial_programmer/support/RecordingHost.h"
#include "serial_programmer/support/SerialBootFixture.h"

namespace {

using flintmark_test::HostCall;
using flintmark_test::RecordingHost;
namespace fs = std::filesystem;

class LoadExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flintmark::SetLibraryTiming(&timing_);
    host_ = std::make_unique<RecordingHost>();
    ASSERT_TRUE(flintmark::StartLibrary(&host_->Callbacks(), &api_));
    folder_ = fs::temp_directory_path() / ("load-execution-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    fixture_ = std::make_unique<flintmark_test::SerialBootFixture>();
    ASSERT_TRUE(fixture_->Ok()) << fixture_->Error();
  }
  void TearDown() override {
    api_.Close();
    flintmark::SetLibraryTiming(nullptr);
    fs::remove_all(folder_);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // The OS in the area's top sector and two modules that import from it.
  std::vector<std::string> Files() {
    flintmark_test::OsImageBuilder os;
    os.base = 0x3FE0000;
    os.exports = {{"QorAlloc", 0x3FE0100}, {"QorCatastrophicAPIFailure", 0x3FE0104}};
    // The device's 2 MiB of RAM end with the OS's own; the applications'
    // data starts with the OS's.
    os.fixedRamStart = 0x1C0000;
    os.fixedRamSize = 0x40000;
    os.dataAddress = 0;
    std::vector<std::string> paths = {Write("os.bin", os.Build())};
    for (const char* name : {"ALPHA.DLL", "BETA.DLL"}) {
      flintmark_test::PeModuleBuilder module;
      module.name = name;
      module.imports = {{"OS.EXE", {{"QorAlloc", 0}}}};
      module.withVersionResource = true;
      module.fileVersion[3] = static_cast<uint16_t>(name[0]);
      paths.push_back(Write(std::string(name) + ".dll", module.Build()));
    }
    return paths;
  }
  // The next call of `callback` not yet taken by an earlier wait.
  const HostCall* WaitFor(const std::string& callback) {
    for (int i = 0; i < 4000; ++i) {
      calls_ = host_->Calls();
      size_t seen = 0;
      for (const HostCall& c : calls_)
        if (c.callback == callback && seen++ == taken_[callback]) {
          ++taken_[callback];
          return &c;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
  }
  uint32_t Done(const std::string& callback) {
    const HostCall* c = WaitFor(callback);
    EXPECT_NE(c, nullptr) << callback;
    return c ? c->id : 0xFFFFFFFF;
  }
  void NewHost() {
    host_ = std::make_unique<RecordingHost>();
    taken_.clear();
    ASSERT_TRUE(flintmark::StartLibrary(&host_->Callbacks(), &api_));
  }
  void Open() {
    NewHost();
    ASSERT_TRUE(api_.Open(7, nullptr, 0, 1));
    ASSERT_EQ(Done("OnOpenDone"), 0u);
  }
  uint32_t Load(const std::vector<std::string>& paths, std::array<uint32_t, 5> allocation = {0, 0, ~0u, ~0u, ~0u}) {
    std::vector<LoadListEntry> list;
    for (const std::string& p : paths) list.push_back(LoadListEntry{p.c_str(), 0, 0});
    list.push_back(LoadListEntry{nullptr, 0, 0});
    api_.Load(list.data(), allocation[0], allocation[1], allocation[2], allocation[3], allocation[4], 0);
    return Done("OnLoadDone");
  }
  // A load of no files that only removes the named device modules.
  uint32_t Remove(const std::vector<std::string>& names) {
    std::vector<LoadListEntry> removals;
    for (const std::string& n : names) removals.push_back(LoadListEntry{n.c_str(), 0, 0});
    removals.push_back(LoadListEntry{nullptr, 0, 0});
    api_.SetLoadOptions(0, 0, removals.data());
    api_.Load(nullptr, 0, 0, ~0u, ~0u, ~0u, 0);
    const uint32_t id = Done("OnLoadDone");
    api_.SetLoadOptions(0, 0, nullptr);
    return id;
  }
  // A new host and session, so completions are counted afresh.
  void Reopen() {
    ASSERT_TRUE(api_.Close());
    Open();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const ConfigurationEntry* e = api_.GetResult(); e && e->name; ++e) names.push_back(e->name);
    return names;
  }
  devsim::SerialBootChain Chain() {
    devsim::SerialBootChain chain;
    std::string error;
    EXPECT_TRUE(devsim::ReadSerialBootChain("boot", {}, &chain, &error)) << error;
    return chain;
  }
  // The 64 KiB sectors erased since the journal had `from` entries.
  std::set<uint32_t> ErasedSince(size_t from) {
    std::set<uint32_t> erased;
    const std::vector<devsim::FlashJournalEntry> journal = fixture_->FlashJournal();
    for (size_t i = from; i < journal.size(); ++i)
      if (journal[i].erased) erased.insert(journal[i].address);
    return erased;
  }
  void Serve(const devsim::SerialBootSettings& settings) {
    fixture_.reset();
    fixture_ = std::make_unique<flintmark_test::SerialBootFixture>(settings);
    ASSERT_TRUE(fixture_->Ok()) << fixture_->Error();
  }
  // A device whose free flash lies in single sectors between its modules,
  // and a two-sector module that fits the free space but no gap.
  std::string PlantFragmentedDevice() {
    flintmark_test::ChainModule os;
    os.name = "OS.EXE";
    os.size = 0x10000;
    os.dataAddress = 0x10000;
    os.ramBytes = 0x1000;
    os.osRamStart = 0x20000;
    os.osRamSize = 0x10000;
    os.versionHigh = 0x00020000;
    os.versionLow = 0x000D001F;  // 2.0.13.31, the first that compacts
    os.exports = {"QorAlloc", "QorCatastrophicAPIFailure"};
    flintmark_test::ChainBuilder chain(0x3FF0000, 0x3F00000);
    chain.Group({os});
    for (int i = 0; i < 5; ++i) {
      flintmark_test::ChainModule m;
      m.name = "M" + std::to_string(i) + ".DLL";
      m.dataAddress = 0x11000 + 0x100 * static_cast<uint32_t>(i);
      m.ramBytes = 0x100;
      m.exports = {"Run"};
      chain.Group({m});
      if (i < 4) chain.EmptySector();
    }
    EXPECT_TRUE(chain.Plant(*fixture_));
    flintmark_test::PeModuleBuilder big;
    big.name = "BIG.DLL";
    big.imports = {{"OS.EXE", {{"QorAlloc", 0}}}};
    big.textPadTo = 0x18000;
    return Write("big.dll", big.Build());
  }
  // The step percents of the compaction wait, repeats left out.
  std::vector<int32_t> CompactionPercents() {
    std::vector<int32_t> percents;
    bool defragmenting = false;
    for (const HostCall& c : host_->Calls()) {
      if (c.callback != "OnProgress") continue;
      if (c.id == 0x40000018) defragmenting = true;
      if (defragmenting && c.id == 0x40000018 && (percents.empty() || percents.back() != c.step))
        percents.push_back(c.step);
    }
    return percents;
  }

  flintmark::RecordingSerialTiming timing_{4};  // slow enough for a loaded machine
  std::unique_ptr<RecordingHost> host_;
  std::vector<HostCall> calls_;
  std::map<std::string, size_t> taken_;
  FlintmarkApi api_{};
  fs::path folder_;
  std::unique_ptr<flintmark_test::SerialBootFixture> fixture_;
};

TEST_F(LoadExecutionTest, LoadWritesLinksAndMarksTheDevice) {
  Open();
  const std::vector<std::string> files = Files();
  ASSERT_EQ(Load(files), 0u);
  EXPECT_EQ(fixture_->ReadMemory(0x3FF6000, 4), flintmark_test::Bytes({0xF8, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(api_.Close());

  Open();
  const ConfigurationEntry* result = api_.GetResult();
  ASSERT_NE(result, nullptr);
  std::vector<std::string> names;
  for (const ConfigurationEntry* e = result; e->name; ++e) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"OS.EXE", "ALPHA.DLL", "BETA.DLL"}));
  EXPECT_EQ(result[0].versionHigh, 0x00020000u);
  EXPECT_EQ(result[1].versionHigh, 0x00010002u);
  EXPECT_EQ(result[1].versionLow, 0x00030000u | 'A');
  // Every free sector below the area's end and above the lowest used one
  // carries a free-sector marker.
  devsim::SerialBootChain chain;
  std::string error;
  ASSERT_TRUE(devsim::ReadSerialBootChain("boot", {}, &chain, &error)) << error;
  EXPECT_TRUE(chain.broken.empty()) << chain.broken;

  // The same files again change nothing.
  const size_t flashBefore = fixture_->FlashJournal().size();
  EXPECT_EQ(Load(files), 0xc0000026u);
  EXPECT_EQ(fixture_->FlashJournal().size(), flashBefore);
}

TEST_F(LoadExecutionTest, AnOsForOtherHardwareIsRefusedWithBothNames) {
  Open();
  flintmark_test::OsImageBuilder os;
  os.base = 0x3FE0000;
  os.withHardwareRecord = true;
  os.hardwareId = 0x02020200;
  os.hardwareName = "Other handheld";
  ASSERT_EQ(Load({Write("other.bin", os.Build())}), 0xc000001du);
  const HostCall* done = &calls_.back();
  ASSERT_EQ(done->callback, "OnLoadDone");
  EXPECT_EQ(done->inserts, (std::vector<std::string>{"QOR Corvanthessilaine for Mobitex (Intel)", "Other handheld"}));
}

TEST_F(LoadExecutionTest, WipeOfTheApplicationsEmptiesTheDevice) {
  Open();
  ASSERT_EQ(Load(Files()), 0u);
  NewHost();
  api_.SetLoadOptions(0, 1, nullptr);
  api_.Load(nullptr, 0, 0, ~0u, ~0u, ~0u, 0);
  EXPECT_EQ(Done("OnLoadDone"), 0u);
  ASSERT_TRUE(api_.Close());
  Open();
  EXPECT_EQ(api_.GetInfo(1), 0xFFFFFFFEu);
  ASSERT_NE(api_.GetResult(), nullptr);
  EXPECT_EQ(api_.GetResult()->name, nullptr);
}

// A device whose free flash lies in single sectors between its modules:
// a two-sector module fits the free space but no gap, so the device is
// left to compact itself.
TEST_F(LoadExecutionTest, FragmentedFlashIsLeftToTheDeviceToCompact) {
  const std::string big = PlantFragmentedDevice();
  Open();
  ASSERT_EQ(api_.GetResult()[5].name, std::string("M4.DLL"));

  EXPECT_EQ(Load({big}), 0x80000005u);
  EXPECT_EQ(fixture_->ReadMemory(0x3FF6000, 4), flintmark_test::Bytes({0, 0, 0, 0}));
  std::vector<int32_t> expected;
  for (int p = 0; p <= 100; p += 2) expected.push_back(p);
  EXPECT_EQ(CompactionPercents(), expected);
}

// How the device ends its compaction decides the host's message: 253 is
// a failure, silence counts as success (said on standard error), and a
// countdown that starts at 0 is done at once.
TEST_F(LoadExecutionTest, TheCompactionWaitEndsOnTheDevicesLastWord) {
  struct Case {
    int compaction;
    uint32_t id;
    std::vector<int32_t> percents;
    bool silenceLine;
  } cases[] = {
      {devsim::kCompactionFailed, 0x80000004, {0, 100}, false},
      {devsim::kCompactionSilent, 0x80000005, {0, 100}, true},
      {0, 0x80000005, {0, 100}, false},
  };
  flintmark::SetCompactionByteTimeout(300);  // three silent reads end the wait
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compaction);
    devsim::SerialBootSettings settings;
    settings.compaction = c.compaction;
    Serve(settings);
    const std::string big = PlantFragmentedDevice();
    Open();
    testing::internal::CaptureStderr();
    const uint32_t id = Load({big});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(fixture_->ReadMemory(0x3FF6000, 4), flintmark_test::Bytes({0, 0, 0, 0}));
    EXPECT_EQ(CompactionPercents(), c.percents);
    EXPECT_EQ(errors.find("its state is unconfirmed") != std::string::npos, c.silenceLine) << errors;
    ASSERT_TRUE(api_.Close());
  }
  flintmark::SetCompactionByteTimeout(60000);
}

// Removing one module of a group rewrites it in place, marked removed;
// removing the last one empties the group, whose sectors are erased.
// Names the device does not hold are passed over.
TEST_F(LoadExecutionTest, RemovalListsTakeModulesOffTheDevice) {
  Open();
  ASSERT_EQ(Load(Files()), 0u);
  Reopen();
  ASSERT_EQ(Names(), (std::vector<std::string>{"OS.EXE", "ALPHA.DLL", "BETA.DLL"}));
  const devsim::SerialBootChain before = Chain();
  ASSERT_EQ(before.entries.size(), 3u);
  const uint32_t groupSector = before.entries[1].base & ~0xFFFFu;
  ASSERT_EQ(before.entries[2].base & ~0xFFFFu, groupSector);  // ALPHA and BETA share a sector

  size_t journal = fixture_->FlashJournal().size();
  EXPECT_EQ(Remove({"alpha.dll", "NOTHERE.DLL"}), 0u);
  EXPECT_EQ(ErasedSince(journal).count(groupSector), 0u);
  Reopen();
  EXPECT_EQ(Names(), (std::vector<std::string>{"OS.EXE", "BETA.DLL"}));
  devsim::SerialBootChain chain = Chain();
  EXPECT_TRUE(chain.broken.empty()) << chain.broken;
  ASSERT_EQ(chain.entries.size(), 3u);
  EXPECT_TRUE(chain.entries[1].removed);
  EXPECT_EQ(chain.entries[1].name, "ALPHA.DLL");
  EXPECT_EQ(chain.entries[1].base, before.entries[1].base);
  EXPECT_FALSE(chain.entries[2].removed);

  // The group now lists a removed module and the last live one.
  journal = fixture_->FlashJournal().size();
  EXPECT_EQ(Remove({"BETA.DLL"}), 0u);
  EXPECT_EQ(ErasedSince(journal).count(groupSector), 1u);
  EXPECT_EQ(fixture_->ReadMemory(before.entries[2].base, 16), std::vector<uint8_t>(16, 0xFF));
  Reopen();
  EXPECT_EQ(Names(), std::vector<std::string>{"OS.EXE"});
  chain = Chain();
  EXPECT_TRUE(chain.broken.empty()) << chain.broken;
  ASSERT_EQ(chain.entries.size(), 1u);
  EXPECT_EQ(chain.entries[0].name, "OS.EXE");
  // A module can be added back into the freed space.
  EXPECT_EQ(Load({Files()[1]}), 0u);
  Reopen();
  EXPECT_EQ(Names(), (std::vector<std::string>{"OS.EXE", "ALPHA.DLL"}));
}

// The five allocation values of Load divide the flash before anything is
// planned; values that keep everything leave the allocation sector alone.
TEST_F(LoadExecutionTest, AllocationValuesOfALoadDivideTheFlash) {
  Open();
  size_t journal = fixture_->FlashJournal().size();
  EXPECT_EQ(Load({}, {0, 0, ~0u, ~0u, ~0u}), 0xc0000026u);  // nothing to do
  EXPECT_EQ(ErasedSince(journal).count(0x3FF4000), 0u);

  Reopen();
  api_.Load(nullptr, 6, 9, 3, 2, 0, 0);
  ASSERT_EQ(Done("OnLoadDone"), 0u);
  const auto expectDivision = [this](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(api_.GetInfo(3), 6u * 65536);  // file area
    EXPECT_EQ(api_.GetInfo(2), 9u * 65536);  // OS/apps
    EXPECT_EQ(api_.GetInfo(4), 0u);          // unused
    EXPECT_EQ(api_.GetInfo(7), 3u);
    EXPECT_EQ(api_.GetInfo(8), 2u);
    EXPECT_EQ(api_.GetInfo(9), 16380u);  // no thunk blocks: the jump sectors
  };
  expectDivision("after the load");
  Reopen();
  expectDivision("read from the device");

  // Too small an OS/apps area is refused and changes nothing.
  journal = fixture_->FlashJournal().size();
  api_.Load(nullptr, 0, 1, ~0u, ~0u, ~0u, 0);
  EXPECT_EQ(Done("OnLoadDone"), 0xc000004du);
  EXPECT_EQ(ErasedSince(journal), std::set<uint32_t>{});
  expectDivision("after a refused division");
  // With modules on the device the thunk blocks stay as they are.
  Reopen();
  ASSERT_EQ(Load(Files()), 0u);
  Reopen();
  api_.Load(nullptr, 0, 0, ~0u, ~0u, 2, 0);
  EXPECT_EQ(Done("OnLoadDone"), 0xc0000058u);
  EXPECT_EQ(api_.GetInfo(9), 16380u);
}

// With thunk blocks the import tables live in the sectors below the OS:
// before a load they are erased where not blank, and the modules that
// stay write their tables again.
TEST_F(LoadExecutionTest, ThunkBlocksAreErasedAndTheStayingModulesRelinked) {
  Open();
  const std::vector<std::string> files = Files();
  ASSERT_EQ(Load({files[0], files[1]}, {0, 0, ~0u, ~0u, 2}), 0u);
  Reopen();
  ASSERT_EQ(Names(), (std::vector<std::string>{"OS.EXE", "ALPHA.DLL"}));
  EXPECT_EQ(api_.GetInfo(9), 2u * 65536);
  const uint32_t osBase = 0x3FE0000 - 0x20000;
  const std::vector<uint8_t> tables = fixture_->ReadMemory(osBase, 0x10000);
  ASSERT_NE(std::count(tables.begin(), tables.end(), 0xFF), static_cast<long>(tables.size()))
      << "ALPHA's import table lies in the first thunk block";
  ASSERT_EQ(fixture_->ReadMemory(osBase + 0x10000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));

  const size_t journal = fixture_->FlashJournal().size();
  ASSERT_EQ(Load({files[2]}), 0u);
  const std::set<uint32_t> erased = ErasedSince(journal);
  EXPECT_EQ(erased.count(osBase), 1u);
  EXPECT_EQ(erased.count(osBase + 0x10000), 0u);  // blank: left alone
  const std::vector<uint8_t> after = fixture_->ReadMemory(osBase, 0x10000);
  size_t kept = 0;
  for (size_t i = 0; i < tables.size(); ++i) kept += tables[i] == 0xFF || after[i] == tables[i];
  EXPECT_EQ(kept, tables.size()) << "ALPHA's import table is written again";
  Reopen();
  EXPECT_EQ(Names(), (std::vector<std::string>{"OS.EXE", "ALPHA.DLL", "BETA.DLL"}));
  EXPECT_TRUE(Chain().broken.empty());
}

// A Close from another thread while the load writes: the load ends at
// once with its completion, which arrives before Close returns.
TEST_F(LoadExecutionTest, CloseFromAnotherThreadEndsARunningLoad) {
  devsim::SerialBootSettings settings;
  settings.lineRate = 2;  // a 64 KiB OS takes seconds
  Serve(settings);
  Open();
  const std::vector<std::string> files = Files();
  std::vector<LoadListEntry> list;
  for (const std::string& p : files) list.push_back(LoadListEntry{p.c_str(), 0, 0});
  list.push_back(LoadListEntry{nullptr, 0, 0});
  api_.Load(list.data(), 0, 0, ~0u, ~0u, ~0u, 0);
  bool writing = false;
  for (int i = 0; i < 6000 && !writing; ++i) {
    for (const HostCall& c : host_->Calls()) writing = writing || (c.callback == "OnProgress" && c.id == 0x40000017);
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(writing);
  std::vector<HostCall> atReturn;
  std::thread closer([&] {
    api_.Close();
    atReturn = host_->Calls();
  });
  closer.join();
  size_t done = 0;
  for (const HostCall& c : atReturn)
    if (c.callback == "OnLoadDone") {
      ++done;
      EXPECT_NE(c.id, 0u);
    }
  EXPECT_EQ(done, 1u);
  EXPECT_NE(fixture_->ReadMemory(0x3FF6000, 4), flintmark_test::Bytes({0xF8, 0xFF, 0xFF, 0xFF}));
  // The worker is gone: nothing calls the host any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host_->Calls().size(), atReturn.size());
}

TEST_F(LoadExecutionTest, TheSilentWritesOutcomeBecomesTheHostsMessage) {
  struct Case {
    bool succeeded;
    int result;
    uint32_t id;
  } cases[] = {
      {true, 7, 0x80000005}, {true, 8, 0x80000005}, {true, 0, 0},           {false, 4, 0x80000001},
      {false, 5, 0x80000002}, {false, 6, 0x80000002}, {false, 7, 0x80000003}, {false, 8, 0x80000004},
      // Any other failure: the reporting run's own error (a module
      // without its OS cannot link).
      {false, 1, 0xc0000025},
  };
  Open();
  const std::vector<std::string> files = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.succeeded << " " << c.result);
    flintmark::SetSilentWriteForTests([c](int* result) {
      *result = c.result;
      return c.succeeded;
    });
    NewHost();
    EXPECT_EQ(Load({files[1]}), c.id);
    ASSERT_TRUE(api_.Close());
    ASSERT_TRUE(api_.Open(7, nullptr, 0, 1));
    ASSERT_EQ(Done("OnOpenDone"), 0u);
    flintmark::SetSilentWriteForTests(nullptr);
  }
}

TEST_F(LoadExecutionTest, LoadSizeAndCheckPlanWithoutTouchingTheDevice) {
  Open();
  const std::vector<std::string> files = Files();
  std::vector<LoadListEntry> list;
  for (const std::string& p : files) list.push_back(LoadListEntry{p.c_str(), 0, 0});
  list.push_back(LoadListEntry{nullptr, 0, 0});
  uint32_t id = 7, flash = 0, thunk = 0;
  const FlintmarkMessageArgument* arguments = nullptr;
  EXPECT_EQ(api_.GetLoadSize(0, list.data(), nullptr, nullptr, &arguments, 0), 0u);
  EXPECT_FALSE(api_.CheckLoad(0, list.data(), nullptr, &flash, nullptr, &id, &arguments, 0));
  const size_t journal = fixture_->FlashJournal().size();
  const uint32_t size = api_.GetLoadSize(0, list.data(), nullptr, &id, &arguments, 0);
  EXPECT_EQ(id, 0u);
  EXPECT_GT(size, 0x10000u);  // the OS's sector and the two modules
  ASSERT_TRUE(api_.CheckLoad(0, list.data(), nullptr, &flash, &thunk, &id, &arguments, 0));
  EXPECT_EQ(flash, size);
  EXPECT_GT(thunk, 0u);
  EXPECT_EQ(fixture_->FlashJournal().size(), journal);
  const std::string missing = (folder_ / "missing.dll").string();
  const LoadListEntry absent[] = {{missing.c_str(), 0, 0}, {nullptr, 0, 0}};
  EXPECT_FALSE(api_.CheckLoad(0, absent, nullptr, &flash, &thunk, &id, &arguments, 0));
  EXPECT_EQ(id, 0xc0000040u);
  ASSERT_NE(arguments, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(arguments[0]), missing.c_str());
}

}  // namespace
