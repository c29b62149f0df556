// The radio-modem loader end to end: the USB driver opens the simulated
// device's "vandrel" channel and the loader boots, reads and programs the
// simulated radio, whose flash and settings really change.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../platform/devsim/DeviceSimTestSupport.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/support/RecordingNotifier.h"
#include "cfp/transport/USBDriver.h"
#include "cfp/vandrel/loader/Vandrel.h"
#include "cfp/vandrel/image/VandrelFileImage.h"
#include "cfp/vandrel/link/VandrelTransport.h"
#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/simulator/Faults.h"
#include "platform/devsim/radio/RadioPersonality.h"
#include "platform/devsim/radio/RadioState.h"
#include "platform/devsim/radio/RadioTestData.h"

namespace {

using namespace QOR_CFP;
using Bytes = std::vector<uint8_t>;

// One mutex guards the recorded entries, so a test can search the log while another thread is
// still reporting.
class LockedNotifier : public cfp_test::RecordingNotifier {
 public:
  void Progress(int stage, int value, int extra) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The qualified call reaches the base recorder directly, while the lock is held.
    RecordingNotifier::Progress(stage, value, extra);
  }
  void Log(int level, const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    RecordingNotifier::Log(level, text);
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& line : logs)
      if (line.text == text) return true;
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    for (const auto& line : logs) out += std::to_string(line.level) + " " + line.text + "\n";
    return out;
  }

 private:
  std::mutex lock_;
};

class SimulatedRadioTest : public devsim_test::SimulatorFixture {
 protected:
  void SetUp() override {
    SimulatorFixture::SetUp();
    // The simulator registers its services, the radio's among them.
    devsim::Simulator::Instance();
  }
  void TearDown() override {
    // The loader goes first because it holds a bare pointer to the driver, which in turn must be
    // closed before the device is released.
    vandrel_.reset();
    if (driver_) driver_->Close();
    driver_.reset();
    // The event log is looked up by the device's name, so it is printed before the device goes,
    // and only for a failed test.
    if (HasFailure() && device_)
      for (const std::string& line : devsim::ReadEvents(device_->Name())) std::printf("event: %s\n", line.c_str());
    device_.reset();
    SimulatorFixture::TearDown();
  }

  // A device in OS mode whose radio has the generation and settings.
  void Make(uint32_t generation, const std::function<void(devsim::RadioSettings&)>& change = nullptr) {
    // The serial differs for each generation, so generation 2 gets 0x3A02.
    devsim::DeviceIdentity id = devsim_test::Identity(0x3A00 + generation);
    id.radioGeneration = generation;
    std::string error;
    const std::string name = "radio" + std::to_string(generation);
    device_ = devsim::Simulator::Instance().Create(name, id, devsim::DeviceMode::Os, &error);
    // An ASSERT in a helper ends only the helper; the test that called it goes on.
    ASSERT_TRUE(device_) << error;
    devsim::RadioSettings settings = devsim::DefaultRadioSettings(generation);
    // The change starts from the generation's defaults and is stored before the driver opens the
    // device, so the first connection already finds it.
    if (change) change(settings);
    ASSERT_TRUE(devsim::WriteRadioSettings(name, settings));
    ASSERT_TRUE(devsim::WriteTazmotAnswers(name, settings.tazmotAnswers));
    USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    driver_.reset(CreateUSBDriver(&notifier_, timings));
    const std::u16string guid(id.guid.begin(), id.guid.end());
    ASSERT_EQ(driver_->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
    vandrel_ = std::make_unique<Vandrel>(nullptr, driver_.get(), &notifier_);
  }
  // Needs Make first, since the fault is added to the current device. A line that does not parse
  // fails the test and is shown in the message.
  void AddFault(const std::string& line) {
    devsim::Fault fault;
    ASSERT_TRUE(devsim::ParseFault(line, &fault)) << line;
    device_->Faults().Add(fault);
  }
  int Connect() { return vandrel_->ConnectTunnel(10000, 14000, 19200, true); }
  // Reads the stored settings afresh, so tests compare what the radio kept and not what the loader
  // believes.
  devsim::RadioSettings Settings() {
    devsim::RadioSettings settings;
    std::string error;
    EXPECT_TRUE(devsim::ReadRadioSettings(device_->Name(), device_->Identity().radioGeneration, &settings, &error))
        << error;
    return settings;
  }
  // Reads the stored flash without going through the loader. If it cannot be opened, the failure
  // is recorded and zeros come back, which differ from erased 0xFF bytes.
  Bytes Flash(uint32_t address, uint32_t count) {
    std::string error;
    auto flash = devsim::OpenRadioFlash(device_->Name(), device_->Identity().radioGeneration, &error);
    EXPECT_TRUE(flash) << error;
    Bytes out(count);
    if (flash) {
      EXPECT_TRUE(flash->Read(address, count, out.data()));
    }
    return out;
  }

  // Members are destroyed in reverse order, so the notifier outlives the driver and the loader,
  // which both hold its address.
  LockedNotifier notifier_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::unique_ptr<USBDriver> driver_;
  std::unique_ptr<Vandrel> vandrel_;
};

class SimulatedRadioLoad : public SimulatedRadioTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SimulatedRadioLoad, IsIdentifiedReadAndProgrammed) {
  const uint32_t generation = GetParam();
  // These answers serve the Tazmot commands; the first is looked for in the log at the end of the
  // generation-0 run.
  Make(generation, [](devsim::RadioSettings& s) { s.tazmotAnswers = {{"ver", "Vandrel OK"}, {"set mode 1", "done"}}; });
  ASSERT_EQ(Connect(), kOk) << notifier_.All();
  EXPECT_EQ(vandrel_->GetGeneration(), static_cast<int>(generation));
  uint32_t millivolts = 0;
  ASSERT_EQ(vandrel_->GetVoltage(&millivolts), kOk);
  EXPECT_EQ(millivolts, 4000u);
  uint32_t version = 0;
  ASSERT_EQ(vandrel_->GetVersion(&version), kOk) << notifier_.All();
  EXPECT_EQ(version, 0x0A010203u);

  // The specification serves twice: the file is built from it, and its blocks are what flash must
  // hold afterwards.
  devsim::RadioImageSpec spec = devsim::SampleRadioImage(generation);
  const Bytes file = devsim::BuildRadioImageFile(spec);
  VandrelFileImage image;
  ASSERT_EQ(image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size())), kOk);
  ASSERT_EQ(vandrel_->Load(image, false), kOk) << notifier_.All();

  // Block 0 is left out because the loader must not write it; it gets its own check below.
  for (size_t i = 1; i < spec.blocks.size(); ++i) {
    const auto& block = spec.blocks[i];
    EXPECT_EQ(Flash(block.address, static_cast<uint32_t>(block.bytes.size())), block.bytes) << i;
  }
  // The bootstrap block stays as it was (erased).
  EXPECT_EQ(Flash(0, 16), Bytes(16, 0xFF));
  const devsim::RadioSettings after = Settings();
  // A finished load has to leave the flag clear.
  EXPECT_FALSE(after.loadFlag);
  // Only generation 2 is checked for a stored digest, which must equal the one computed from the
  // image.
  if (generation == 2) {
    uint8_t digest[20];
    image.GetCodeDigest(digest);
    EXPECT_EQ(Bytes(after.digest, after.digest + 20), Bytes(digest, digest + 20));
    // A second load finds the same digest and skips.
    ASSERT_EQ(vandrel_->Load(image, false), kOk) << notifier_.All();
    EXPECT_TRUE(notifier_.Has("The Vandrel digest is the same, load skipped."));
  }
  if (generation == 0) {
    // "Vandrel OK" is the answer set for "ver" above, so this line shows that the command reached
    // the radio and its reply was matched.
    EXPECT_TRUE(notifier_.Has("Got desired response: Vandrel OK"));
  }
  EXPECT_EQ(vandrel_->Disconnect(), kOk);
}

// Runs the whole load once for each radio generation; GetParam delivers the number.
INSTANTIATE_TEST_SUITE_P(Generations, SimulatedRadioLoad, ::testing::Values(0u, 1u, 2u));

TEST_F(SimulatedRadioTest, GenerationZeroLineSpeedIsFoundAt19200) {
  Make(0, [](devsim::RadioSettings& s) { s.atSpeed = 19200; });
  // The radio is set to 19200 but the connection is given 115200, so the right result can only
  // come from searching for the radio's own speed.
  ASSERT_EQ(vandrel_->ConnectTunnel(10000, 14000, 115200, true), kOk);
  uint32_t speed = 0;
  int mode = 0;
  ASSERT_EQ(vandrel_->FindLineSpeed(&speed, &mode), kOk) << notifier_.All();
  EXPECT_EQ(speed, 19200u);
  EXPECT_TRUE(notifier_.Has("Vandrel baud rate is 19200 in AT mode"));
}

TEST_F(SimulatedRadioTest, RefusedWritesAndSilentBootroms) {
  Make(2);
  ASSERT_EQ(Connect(), kOk);
  FileImage block;
  ASSERT_EQ(block.SetDataLength(8), kOk);
  // Zeros can be programmed over any content, since they only clear bits, so the first write needs
  // no erase.
  std::memset(block.GetData(), 0x00, 8);
  block.SetRegionCount(1);
  block.SetRegion(0, MemoryRegion(0x20000, 8));
  ASSERT_EQ(vandrel_->WriteFlash(block, 8, 0), kOk) << notifier_.All();
  // Zero bits cannot become ones without an erase.
  std::memset(block.GetData(), 0xF0, 8);
  // Each byte is now 0x00, and 0xF0 would turn four of its bits back to one, so the radio refuses
  // the write.
  EXPECT_EQ(vandrel_->WriteFlash(block, 8, 0), kNoValidResponse);
  EXPECT_TRUE(notifier_.Has("Got IFC write error code: Verification Error"));

  // The first radio is taken down in dependency order, loader, driver, device, before the
  // simulator is unloaded and Make builds the second.
  vandrel_.reset();
  driver_->Close();
  driver_.reset();
  device_.reset();
  devsim::Simulator::Instance().Unload();
  Make(0);
  AddFault("vandrel radio-mute 7");
  // The connection must still succeed with the fault in place; it is the download that finds no
  // answer and has to end in a timeout.
  ASSERT_EQ(vandrel_->ConnectTunnel(10000, 2000, 19200, true), kOk);
  EXPECT_EQ(vandrel_->DownloadRamImage(vandrel_->GetRamImage(), false), kTimeout);
}

TEST_F(SimulatedRadioTest, AbortFromAnotherThreadEndsAWait) {
  Make(2);
  ASSERT_EQ(Connect(), kOk);
  // Added after the connection, so connecting gets its answers and the reset below is the call
  // left waiting.
  AddFault("vandrel radio-mute 1");
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    // The delay gives the main thread time to enter ResetRadio, so the abort meets a wait in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vandrel_->Abort();
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const int rc = vandrel_->ResetRadio(Vandrel::kExecuteMode);
  // Taken before the join, so it measures the reset alone and not the stopper thread.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  stopper.join();
  // Any failure code will do; what counts is that the wait ends about 200 ms in, well inside the
  // 900 ms bound.
  EXPECT_NE(rc, kOk);
  EXPECT_TRUE(done);
  EXPECT_LT(elapsed, std::chrono::milliseconds(900));
}

// The radio behind a RAM loader that started a radio image with the
// tunnel bit: the same load through 184/128 packets on "QOR-RAMLoader".
TEST_F(SimulatedRadioTest, GenerationTwoLoadsThroughTheRamLoaderTunnel) {
  devsim::DeviceIdentity id = devsim_test::Identity(0x3A10);
  id.radioGeneration = 2;
  std::string error;
  device_ = devsim::Simulator::Instance().Create("tunnel", id, devsim::DeviceMode::RamLoader, &error);
  ASSERT_TRUE(device_) << error;
  Bytes metrics(128, 0);
  // Pairs of offset and value, stored little-endian: 0x10007 at offset 0 becomes 07 00 01 00.
  const uint32_t words[][2] = {{0, 0x10007}, {4, 128}, {12, 8}, {16, 2}, {32, 1}};
  for (const auto& [offset, value] : words)
    for (int i = 0; i < 4; ++i) metrics[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  devsim::RamImageStartedHandler started = devsim::GetRamImageStartedHandler();
  ASSERT_TRUE(started);
  // Calling the handler directly brings the device to the point after an image start, with no
  // download needed.
  started(*device_, Bytes(64, 0), metrics);
  // The rest of the test means little unless the radio is really reached through the tunnel, so
  // this stops it early.
  ASSERT_EQ(device_->GetRadioRoute(), devsim::RadioRoute::Tunnel);

  USBDriverTimings timings;
  timings.closeChannelWaitMs = 50;
  driver_.reset(CreateUSBDriver(&notifier_, timings));
  const std::u16string guid(id.guid.begin(), id.guid.end());
  ASSERT_EQ(driver_->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
  // The RAM-loader channel is opened here by hand, and the tunnel transport then works over the
  // open driver.
  ASSERT_EQ(driver_->Open(kChannelRamLoader, 5000), kOk);
  VandrelTransport tunnel(driver_.get(), &notifier_);
  vandrel_ = std::make_unique<Vandrel>(nullptr, &tunnel, &notifier_);
  ASSERT_EQ(Connect(), kOk) << notifier_.All();
  // The generation-2 hardware id arrived through the packets, so both directions of the tunnel
  // work.
  EXPECT_EQ(vandrel_->GetHardwareId(), 0x84000F05u);

  devsim::RadioImageSpec spec = devsim::SampleRadioImage(2);
  const Bytes file = devsim::BuildRadioImageFile(spec);
  VandrelFileImage image;
  ASSERT_EQ(image.LoadFromMemory(file.data(), static_cast<uint32_t>(file.size())), kOk);
  ASSERT_EQ(vandrel_->Load(image, false), kOk) << notifier_.All();
  // Block 1 is the first one after the bootstrap block, which the loader leaves alone.
  EXPECT_EQ(Flash(spec.blocks[1].address, static_cast<uint32_t>(spec.blocks[1].bytes.size())), spec.blocks[1].bytes);
  uint8_t digest[20];
  image.GetCodeDigest(digest);
  const devsim::RadioSettings after = Settings();
  EXPECT_EQ(Bytes(after.digest, after.digest + 20), Bytes(digest, digest + 20));
  EXPECT_FALSE(after.loadFlag);
  uint32_t version = 0;
  ASSERT_EQ(vandrel_->GetVersion(&version), kOk) << notifier_.All();
  EXPECT_EQ(version, 0x0A010203u);
  // The loader points at the local tunnel, which ends with this scope, so it cannot wait for
  // TearDown.
  vandrel_.reset();
}

}  // namespace
