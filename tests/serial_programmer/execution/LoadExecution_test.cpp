// Loads through the library's function table onto the serial-boot
// simulator: an OS image and application modules written, linked and
// marked, then read back by a new session.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/devsim/serialboot/SerialBootChain.h"
#include "serial_programmer/entry/FlintmarkLibrary.h"
#include "serial_programmer/execution/LoadCommand.h"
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
  const HostCall* WaitFor(const std::string& callback) {
    for (int i = 0; i < 4000; ++i) {
      for (const HostCall& c : calls_ = host_->Calls())
        if (c.callback == callback) return &calls_.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
  }
  uint32_t Done(const std::string& callback) {
    const HostCall* c = WaitFor(callback);
    EXPECT_NE(c, nullptr) << callback;
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
      if (it->callback == callback) return it->id;
    return 0xFFFFFFFF;
  }
  void Open() {
    host_ = std::make_unique<RecordingHost>();
    ASSERT_TRUE(flintmark::StartLibrary(&host_->Callbacks(), &api_));
    ASSERT_TRUE(api_.Open(7, nullptr, 0, 1));
    ASSERT_EQ(Done("OnOpenDone"), 0u);
  }
  uint32_t Load(const std::vector<std::string>& paths) {
    std::vector<LoadListEntry> list;
    for (const std::string& p : paths) list.push_back(LoadListEntry{p.c_str(), 0, 0});
    list.push_back(LoadListEntry{nullptr, 0, 0});
    api_.Load(list.data(), 0, 0, ~0u, ~0u, ~0u, 0);
    return Done("OnLoadDone");
  }

  flintmark::RecordingSerialTiming timing_{4};  // slow enough for a loaded machine
  std::unique_ptr<RecordingHost> host_;
  std::vector<HostCall> calls_;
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
  const HostCall* done = WaitFor("OnLoadDone");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->inserts, (std::vector<std::string>{"QOR Corvanthessilaine for Mobitex (Intel)", "Other handheld"}));
}

TEST_F(LoadExecutionTest, WipeOfTheApplicationsEmptiesTheDevice) {
  Open();
  ASSERT_EQ(Load(Files()), 0u);
  host_ = std::make_unique<RecordingHost>();
  ASSERT_TRUE(flintmark::StartLibrary(&host_->Callbacks(), &api_));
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
  ASSERT_TRUE(chain.Plant(*fixture_));
  Open();
  ASSERT_EQ(api_.GetResult()[5].name, std::string("M4.DLL"));

  flintmark_test::PeModuleBuilder big;
  big.name = "BIG.DLL";
  big.imports = {{"OS.EXE", {{"QorAlloc", 0}}}};
  big.textPadTo = 0x18000;
  EXPECT_EQ(Load({Write("big.dll", big.Build())}), 0x80000005u);
  EXPECT_EQ(fixture_->ReadMemory(0x3FF6000, 4), flintmark_test::Bytes({0, 0, 0, 0}));
  std::vector<int32_t> percents;
  bool defragmenting = false;
  for (const HostCall& c : host_->Calls()) {
    if (c.callback != "OnProgress") continue;
    if (c.id == 0x40000018) defragmenting = true;
    if (defragmenting && c.id == 0x40000018 && (percents.empty() || percents.back() != c.step)) percents.push_back(c.step);
  }
  std::vector<int32_t> expected;
  for (int p = 0; p <= 100; p += 2) expected.push_back(p);
  EXPECT_EQ(percents, expected);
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
    host_ = std::make_unique<RecordingHost>();
    ASSERT_TRUE(flintmark::StartLibrary(&host_->Callbacks(), &api_));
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
