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
#include "serial_programmer/port/SerialTiming.h"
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

  flintmark::RecordingSerialTiming timing_{10};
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

}  // namespace
