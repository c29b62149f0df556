// The library's session through its function table, against the
// serial-boot simulator: open, configuration, touch, device block, file
// system and close, as the host sees them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <thread>

#include "serial_programmer/entry/FlintmarkLibrary.h"
#include "serial_programmer/entry/MessageCatalogue.h"
#include "serial_programmer/entry/SessionNotifier.h"
#include "serial_programmer/link/BootLink.h"
#include "serial_programmer/port/SerialTiming.h"
#include "serial_programmer/session/LoadSession.h"
#include "serial_programmer/support/ChainBuilder.h"
#include "serial_programmer/support/FileSystemImageFile.h"
#include "serial_programmer/support/RecordingHost.h"
#include "serial_programmer/support/SerialBootFixture.h"

namespace {

using flintmark_test::HostCall;
using flintmark_test::RecordingHost;
using flintmark_test::SerialBootFixture;

// Connects the three parties of each test: api_ is the function table that StartLibrary fills,
// host_ records the callbacks and fixture_ is the simulated device. A test usually calls Serve,
// then OpenAndWait, then an operation followed by Wait. seen_ holds the number of completions
// already waited for.
class FlintmarkSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flintmark::SetLibraryTiming(&timing_);
    ResetHost();
    // Every message must be in the catalogue with the inserts it names.
    flintmark::LibraryNotifier().SetMessageCheck([this](uint32_t id, const uintptr_t* arguments) {
      std::vector<char> kinds;
      if (!flintmark::CatalogueInserts(id, &kinds) || (!kinds.empty() && !arguments)) ++badMessages_;
    });
  }
  void TearDown() override {
    // Ends the session first, because the message check and the timing removed below both belong
    // to this object. If the test has already closed, this call merely returns false.
    api_.Close();
    flintmark::LibraryNotifier().SetMessageCheck(nullptr);
    flintmark::SetLibraryTiming(nullptr);
    EXPECT_EQ(badMessages_, 0);
  }
  // A fresh recording host, given to the library.
  void ResetHost(std::function<void(FlintmarkHostCallbacks&)> change = {}) {
    // Callers close any open session before this, since its callbacks would go to the recorder
    // destroyed here.
    host_.reset();
    host_ = std::make_unique<RecordingHost>();
    // The new recorder starts with no calls, so the old count would make Wait overlook its first
    // completions.
    seen_ = 0;
    // Changes are made before StartLibrary, so the library is given the table in its final form.
    if (change) change(host_->MutableCallbacks());
    ASSERT_TRUE(flintmark::StartLibrary(&host_->Callbacks(), &api_));
  }
  void Serve(const devsim::SerialBootSettings& settings = {}, const std::string& password = "") {
    // Plain assignment would build the new simulator while the old one still exists; the reset
    // ends the old one first.
    fixture_.reset();
    fixture_ = std::make_unique<SerialBootFixture>(settings, password);
    ASSERT_TRUE(fixture_->Ok()) << fixture_->Error();
  }
  // Waits for the next completion callback (the library's own event is
  // Close's to wait on).
  void Wait() {
    // Polls for up to 2000 * 5 ms = 10 s, then fails in the assertion below.
    for (int i = 0; i < 2000 && Completions() <= seen_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(Completions(), seen_) << "no completion";
    // Takes in everything that has arrived, so two completions close together satisfy one Wait,
    // not two.
    seen_ = Completions();
  }
  size_t Completions() const {
    size_t n = 0;
    // Counts callbacks whose names end in "Done": in "OnOpenDone" the match is at 6 = 10 - 4. The
    // length test is needed because for a three-letter name the subtraction wraps to npos, which
    // is also what rfind returns when it finds nothing.
    for (const HostCall& c : host_->Calls()) n += c.callback.size() > 4 && c.callback.rfind("Done") == c.callback.size() - 4;
    return n;
  }
  std::vector<HostCall> Calls(const std::string& callback) const {
    std::vector<HostCall> out;
    for (const HostCall& c : host_->Calls())
      if (c.callback == callback) out.push_back(c);
    return out;
  }
  // Callbacks other than progress, in order.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const HostCall& c : host_->Calls()) {
      if (c.callback == "OnProgress") continue;
      char text[64];
      // Numbers are printed in upper-case hex, as in "OnOpenDone C000001A". OnStatus and
      // GetPassword show their value, the others their message number.
      std::snprintf(text, sizeof text, "%s %X", c.callback.c_str(),
                    c.callback == "OnStatus" || c.callback == "GetPassword" ? static_cast<uint32_t>(c.value) : c.id);
      out.push_back(text);
    }
    return out;
  }
  // Returns on any completion, also that of a failed connect, so the caller has to look at the
  // number in OnOpenDone.
  void OpenAndWait(bool readConfiguration = true) {
    ASSERT_TRUE(api_.Open(fixture_->Port(), nullptr, 0, readConfiguration));
    Wait();
  }

  flintmark::RecordingSerialTiming timing_{4};  // slow enough for a loaded machine
  std::unique_ptr<RecordingHost> host_;
  size_t seen_ = 0;
  FlintmarkApi api_{};
  std::unique_ptr<SerialBootFixture> fixture_;
  std::atomic<int> badMessages_{0};
};

TEST_F(FlintmarkSessionTest, OpenReadsTheDeviceAndCloseEndsTheSession) {
  Serve();
  ASSERT_TRUE(api_.Open(7, nullptr, 0, 1));
  EXPECT_FALSE(api_.Open(7, nullptr, 0, 1));  // one session at a time
  Wait();
  EXPECT_EQ(Events(), (std::vector<std::string>{"OnStatus 1", "OnOpenDone 0"}));
  EXPECT_TRUE(Calls("OnOpenDone")[0].nullArguments);
  // Refused because the configuration is already there. After the second Open below, whose last
  // argument is 0, the same call is accepted and completes through OnConfigurationDone.
  EXPECT_FALSE(api_.ReadConfiguration());  // Open already read it
  const uint32_t expected[10] = {13, 0xFFFFFFFE, 655360, 327680, 0, 0x01010100, 0xFFFFFFF8, 0, 0, 16380};
  for (int selector = 0; selector < 10; ++selector) EXPECT_EQ(api_.GetInfo(selector), expected[selector]) << selector;
  const ConfigurationEntry* result = api_.GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->name, nullptr);  // an erased device: the terminator alone
  EXPECT_EQ(api_.ListDeviceImages(), nullptr);
  EXPECT_TRUE(api_.Close());
  EXPECT_FALSE(api_.Close());
  // Selector 0 gave 13 during the session; with no session the answer is 0.
  EXPECT_EQ(api_.GetInfo(0), 0u);
  ASSERT_TRUE(api_.Open(7, nullptr, 0, 0));  // again after Close
  Wait();
  EXPECT_TRUE(api_.ReadConfiguration());
  Wait();
  EXPECT_EQ(Calls("OnConfigurationDone").size(), 1u);
  EXPECT_EQ(Calls("OnConfigurationDone")[0].id, 0u);
  EXPECT_TRUE(api_.Close());
}

TEST_F(FlintmarkSessionTest, OpenWithoutAPortFailsWithoutCallbacks) {
  // With no device served, Open itself returns false and OnOpenDone never comes, so there is
  // nothing to wait for.
  EXPECT_FALSE(api_.Open(9, nullptr, 0, 1));
  EXPECT_TRUE(host_->Calls().empty());
  EXPECT_FALSE(api_.Close());
}

TEST_F(FlintmarkSessionTest, FailedConnectsNameTheirCause) {
  // Each case alters the settings of a fresh simulator and names the message and inserts expected.
  // In the version case the bytes are little-endian with the low word first: 0x24 and 0x00010000,
  // shown from the top half down as 1, 0, 0, 36.
  struct Case {
    const char* what;
    std::function<void(devsim::SerialBootSettings&)> device;
    uint32_t id;
    std::vector<std::string> inserts;
  } cases[] = {
      {"other programmer", [](devsim::SerialBootSettings& s) { s.otherProgrammer = true; }, 0x8000004a, {}},
      {"family seed 0", [](devsim::SerialBootSettings& s) { s.knows = "UvoHrz"; }, 0xc0000041, {}},
      {"programmer too old",
       [](devsim::SerialBootSettings& s) { s.requiredVersion = std::vector<uint8_t>{0x24, 0, 0, 0, 0, 0, 1, 0}; },
       0xc0000045, {"1", "0", "0", "36"}},
      {"flash type without layout", [](devsim::SerialBootSettings& s) { s.flashType = 0x1234; }, 0xc0000029, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    devsim::SerialBootSettings settings;
    c.device(settings);
    Serve(settings);
    OpenAndWait();
    std::vector<HostCall> done = Calls("OnOpenDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].id, c.id);
    EXPECT_EQ(done[0].inserts, c.inserts);
    // The failed status is reported ahead of the completion that names the cause.
    EXPECT_EQ(Events().front(), "OnStatus 0");
    // Has to precede ResetHost, which destroys the recorder the session reports to.
    EXPECT_TRUE(api_.Close());
    ResetHost();
  }
}

TEST_F(FlintmarkSessionTest, SilentDeviceCannotBeConnected) {
  Serve();
  // Faults belong to the simulator that Serve creates, so they are added after it and before Open.
  fixture_->AddFault(devsim::kFaultSerialBootSilent, {0});
  OpenAndWait();
  EXPECT_EQ(Events(), (std::vector<std::string>{"OnStatus 0", "OnOpenDone C000001A"}));
}

// The script for the password callback: Answer hands out the entries in turn, then null. It is
// global state, so each attempt sets answered back to 0 before opening.
const char* answers[3];
int answered = 0;
const char* Answer(int32_t) { return answered < 3 ? answers[answered++] : nullptr; }

TEST_F(FlintmarkSessionTest, PasswordComesFromTheHostUntilItGivesUp) {
  Serve({}, "abc");
  ResetHost([](FlintmarkHostCallbacks& c) { c.GetPassword = Answer; });
  answers[0] = "x";
  // Null means that the host gives up. The wrong "x" and this null make two questions, and the
  // open then fails.
  answers[1] = nullptr;
  answered = 0;
  OpenAndWait();
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(Calls("OnOpenDone")[0].id, 0xc000001cu);
  ASSERT_TRUE(api_.Close());

  answers[0] = "x";
  answers[1] = "abc";
  answered = 0;
  OpenAndWait();
  EXPECT_EQ(answered, 2);
  // The recorder still holds the first attempt's completion, hence the last entry instead of the
  // first.
  EXPECT_EQ(Calls("OnOpenDone").back().id, 0u);
}

TEST_F(FlintmarkSessionTest, DeviceBlockTouchAndCommandZ) {
  Serve();
  OpenAndWait();
  // Starts at a value that is neither 0 nor 1, so the checks below show that the call has written
  // it.
  uint8_t valid = 7;
  uint32_t value = 0;
  EXPECT_FALSE(api_.ReadDeviceBlock(nullptr, &value));
  EXPECT_FALSE(api_.ReadDeviceBlock(&valid, nullptr));
  uint8_t block[24] = {0xE3, 0x87, 0xAA, 0xF4};
  // Bytes 20 and 21 come back as the little-endian value 0x1234.
  block[20] = 0x34;
  block[21] = 0x12;
  ASSERT_TRUE(devsim::PlantSerialBootDeviceBlock("boot", {}, block));
  ASSERT_TRUE(api_.ReadDeviceBlock(&valid, &value));
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(value, 0x1234u);
  // Changing the first byte makes the block invalid. The read still succeeds, since the return
  // value speaks for the transfer and valid for the content.
  block[0] = 0x11;
  ASSERT_TRUE(devsim::PlantSerialBootDeviceBlock("boot", {}, block));
  ASSERT_TRUE(api_.ReadDeviceBlock(&valid, &value));
  EXPECT_EQ(valid, 0);
  api_.Touch();
  // Touch reports through a callback, unlike ReadDeviceBlock, whose results are there when it
  // returns.
  Wait();
  EXPECT_EQ(Calls("OnTouchDone").back().id, 0u);
  EXPECT_TRUE(api_.SendCommandZ());
}

TEST_F(FlintmarkSessionTest, CloseEndsATouchThatLostItsDevice) {
  Serve();
  OpenAndWait();
  std::vector<int64_t> anyFrame(2000);
  // Lists frames 1 to 2000, so the hang-up strikes whichever frame comes next, without the test
  // knowing how many have passed.
  std::iota(anyFrame.begin(), anyFrame.end(), 1);
  fixture_->AddFault(devsim::kFaultSerialBootHangup, anyFrame);  // at the next frame
  api_.Touch();
  // Waits up to 5 s for OnIdle, which here shows that the touch has noticed the loss and goes on
  // trying.
  for (int i = 0; i < 500 && Calls("OnIdle").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Calls("OnIdle").size(), 1u);
  EXPECT_TRUE(Calls("OnTouchDone").empty());  // still trying
  api_.Close();
  // Checked without waiting: the completion must have been delivered by the time Close returns.
  ASSERT_EQ(Calls("OnTouchDone").size(), 1u);
  EXPECT_EQ(Calls("OnTouchDone")[0].id, 0xc000002cu);
}

TEST_F(FlintmarkSessionTest, AWorkerThatCannotStartOwesNoCompletion) {
  Serve();
  flintmark::LoadSession::RefuseNextWorkerStart();
  // Open still returns true; the failure shows only as OnStatus 0, with no OnOpenDone to follow.
  ASSERT_TRUE(api_.Open(7, nullptr, 0, 1));
  EXPECT_EQ(Events(), std::vector<std::string>{"OnStatus 0"});
  const auto start = std::chrono::steady_clock::now();
  api_.Close();
  // Close normally waits for the worker's end, and here it must not wait for a completion that
  // will never come.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(Events(), std::vector<std::string>{"OnStatus 0"});
}

TEST_F(FlintmarkSessionTest, DeviceModulesAreListedForTheHost) {
  Serve();
  flintmark_test::ChainModule os;
  os.name = "OS.EXE";
  os.size = 0x10000;
  os.osRamSize = 0x8000;
  os.versionHigh = 0x00020000;
  os.versionLow = 0x000D001F;
  flintmark_test::ChainModule app, gone;
  app.name = "APP.DLL";
  app.versionLow = 5;
  gone.name = "OLD.DLL";
  gone.removed = true;
  flintmark_test::ChainBuilder chain(0x3FF0000, 0x3F00000);
  // The modules have to be in place before the open below, which reads the configuration.
  ASSERT_TRUE(chain.Group({os}).Group({app, gone}).Plant(*fixture_));
  OpenAndWait();
  ASSERT_EQ(Calls("OnOpenDone")[0].id, 0u);
  const ConfigurationEntry* result = api_.GetResult();
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result[0].name, "OS.EXE");
  EXPECT_EQ(result[0].versionHigh, 0x00020000u);
  EXPECT_STREQ(result[1].name, "APP.DLL");
  EXPECT_EQ(result[1].versionLow, 5u);
  // OLD.DLL was planted as removed and is left out, so the terminator follows directly after
  // APP.DLL.
  EXPECT_EQ(result[2].name, nullptr);
  DeviceImageInfo** images = api_.ListDeviceImages();
  ASSERT_NE(images, nullptr);
  ASSERT_NE(images[0], nullptr);
  ASSERT_NE(images[1], nullptr);
  EXPECT_EQ(images[2], nullptr);
  EXPECT_STREQ(images[0]->name, "OS.EXE");
  EXPECT_EQ(images[0]->deviceSize, 0x10000u);
  EXPECT_EQ(images[1]->deviceSize, 0x800u);
  EXPECT_EQ(images[1]->reserved1, 0u);
  EXPECT_EQ(images[1]->reserved2, 0u);
  // Each entry is released separately through the table's function, which takes another struct
  // type, hence the cast. The null at the end stops the loop.
  for (int i = 0; images[i]; ++i) api_.FreeImageFileInfo(reinterpret_cast<ImageFileInfo*>(images[i]));
}

TEST_F(FlintmarkSessionTest, InterruptedLoadShowsNoResultAndRefusesALoadWithoutWipe) {
  Serve();
  {
    // Jump sectors erased and nothing written after: a load that stopped.
    flintmark::BootLink link(7, flintmark::kSessionSpeed, nullptr, false, {}, &timing_);
    ASSERT_TRUE(link.OpenPort());
    ASSERT_TRUE(link.Synchronise(nullptr));
    ASSERT_TRUE(link.EraseSector(0x3FF6000, nullptr));
    // The port can be opened only once at a time, so this link must let go before the session
    // opens it.
    link.Close();
  }
  OpenAndWait();
  // A finished configuration gives 0xFFFFFFFE here, as after the successful load below.
  EXPECT_EQ(api_.GetInfo(1), 0xFFFFFFFFu);
  // Null says that there is no valid configuration. A valid but empty one gives a list holding
  // only its terminator, as at the end of this test.
  EXPECT_EQ(api_.GetResult(), nullptr);
  // An unchanged journal length proves that the refused load did not touch the flash.
  const size_t flashBefore = fixture_->FlashJournal().size();
  api_.Load(nullptr, 0, 0, ~0u, ~0u, ~0u, 1);
  Wait();
  EXPECT_EQ(Calls("OnLoadDone").back().id, 0x80000001u);
  EXPECT_EQ(fixture_->FlashJournal().size(), flashBefore);

  // With the wipe of the applications the load goes ahead.
  api_.SetLoadOptions(0, 1, nullptr);
  api_.Load(nullptr, 0, 0, ~0u, ~0u, ~0u, 1);
  Wait();
  EXPECT_EQ(Calls("OnLoadDone").back().id, 0u);
  // Little-endian for 0xFFFFFFFE, the value that GetInfo(1) reports next.
  EXPECT_EQ(fixture_->ReadMemory(0x3FF6000, 4), flintmark_test::Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(api_.GetInfo(1), 0xFFFFFFFEu);
  ASSERT_NE(api_.GetResult(), nullptr);
  EXPECT_EQ(api_.GetResult()->name, nullptr);
}

TEST_F(FlintmarkSessionTest, FileSystemSaveReportsThroughItsCallback) {
  Serve();
  OpenAndWait();
  // The process number keeps test runs in parallel from sharing the file.
  const std::string path = (std::filesystem::temp_directory_path() / ("session-fs-" + std::to_string(getpid()))).string();
  api_.SaveFileSystem(path.c_str());
  Wait();
  ASSERT_EQ(Calls("OnFileSystemDone").size(), 1u);
  EXPECT_EQ(Calls("OnFileSystemDone")[0].id, 0u);
  EXPECT_TRUE(Calls("OnFileSystemDone")[0].nullArguments);
  EXPECT_EQ(std::filesystem::file_size(path), 1u << 20);
  std::filesystem::remove(path);
  // A host without the callback: nothing is called and Close returns.
  api_.Close();
  // Close comes before this, because the recorder of the running session is replaced.
  ResetHost([](FlintmarkHostCallbacks& c) { c.OnFileSystemDone = nullptr; });
  OpenAndWait();
  // The path does not exist, so the load ends in failure, and that end must pass quietly without a
  // callback to report it.
  api_.LoadFileSystem("/nonexistent/file.fs");
  EXPECT_TRUE(api_.Close());  // waits for the load's end
  EXPECT_TRUE(Calls("OnFileSystemDone").empty());
}

// A file-system image loaded through the session lands in the device's
// file area; one the device cannot take is refused with its name.
TEST_F(FlintmarkSessionTest, FileSystemLoadReportsThroughItsCallback) {
  Serve();
  OpenAndWait();
  constexpr uint32_t kBase = 0x3F00000;
  flintmark_test::FileSystemImageFile image(1u << 20);
  image.SetEntry(kBase, kBase + 0x50000);
  std::vector<uint8_t> data(0x3000);
  // Since 13 is odd, the pattern goes through all 256 byte values before it repeats, so data
  // shifted by less than 256 bytes would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  image.Put(kBase + 0x12000, data);
  const std::string path = (std::filesystem::temp_directory_path() / ("session-fs-" + std::to_string(getpid()))).string();
  ASSERT_TRUE(image.Write(path));
  api_.LoadFileSystem(path.c_str());
  Wait();
  ASSERT_EQ(Calls("OnFileSystemDone").size(), 1u);
  EXPECT_EQ(Calls("OnFileSystemDone")[0].id, 0u);
  EXPECT_TRUE(Calls("OnFileSystemDone")[0].nullArguments);
  EXPECT_EQ(fixture_->ReadMemory(kBase + 0x12000, 0x3000), data);
  // The image holds no data for the start of the area, which has to read as erased flash.
  EXPECT_EQ(fixture_->ReadMemory(kBase, 0x100), std::vector<uint8_t>(0x100, 0xFF));

  // At 0x7F000 bytes this image is smaller than the 1 MiB one accepted above, and it is refused
  // before the session ends, with the path as the only insert.
  flintmark_test::FileSystemImageFile small(0x7F000);
  ASSERT_TRUE(small.Write(path));
  api_.LoadFileSystem(path.c_str());
  Wait();
  // The recorder was not reset, so the second load's completion stands at index 1.
  ASSERT_EQ(Calls("OnFileSystemDone").size(), 2u);
  EXPECT_EQ(Calls("OnFileSystemDone")[1].id, 0xc000003eu);
  EXPECT_EQ(Calls("OnFileSystemDone")[1].inserts, std::vector<std::string>{path});
  std::filesystem::remove(path);
}

}  // namespace
