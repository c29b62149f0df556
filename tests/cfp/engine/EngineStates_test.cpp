// The engine's connection states against a simulated device behind the USB
// driver: what each state allows, and what is sent.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "bootrom/BootromTestSupport.h"
#include "cfp/engine/CFP_Imp.h"
#include "cfp/images/fs/FileSystemImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/model/ResultCodes.h"
#include "cfp/transport/USBDriver.h"
#include "cfp/model/ramlibrary/RamImageLibrary.h"

namespace {

using namespace QOR_CFP;

// Widens byte by byte, which is enough for the ASCII text of a GUID.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Counts the frames the engine hands to the driver.
class CountingTransport : public Transport {
 public:
  // Takes its kind from the wrapped transport, so the engine treats it like the driver itself. The
  // wrapped transport isn't owned and must outlive this object.
  explicit CountingTransport(Transport* inner) : Transport(inner->Kind()), inner_(inner) {}
  int Abort() override { return inner_->Abort(); }
  int Open(int channel, int timeoutMs) override { return inner_->Open(channel, timeoutMs); }
  int CloseChannel(bool wait) override { return inner_->CloseChannel(wait); }
  int Close() override { return inner_->Close(); }
  int SendFrame(const uint8_t* data, int length) override {
    // Counted before forwarding, so a frame the driver fails to send counts too. Received frames
    // aren't counted.
    ++sent;
    return inner_->SendFrame(data, length);
  }
  int ReceiveFrame(uint8_t* buffer, int* length, int capacity, int timeoutMs) override {
    return inner_->ReceiveFrame(buffer, length, capacity, timeoutMs);
  }
  int DefaultTimeout(int size, int minimumMs) override { return inner_->DefaultTimeout(size, minimumMs); }
  int Purge(bool wait, int count, int timeoutMs) override { return inner_->Purge(wait, count, timeoutMs); }
  int MaxFrameSize() override { return inner_->MaxFrameSize(); }
  int sent = 0;

 private:
  Transport* inner_;
};

// Fixture with the counting transport between engine and driver. A test compares the count before
// and after a call to prove that a refused operation sent nothing, rather than only that it
// returned an error.
class EngineStates : public cfp_test::BootromFixture {
 protected:
  void SetUp() override {
    cfp_test::BootromFixture::SetUp();
    device_ = MakeBootrom("engine", 0x320);
    USBDriverTimings timings;
    timings.closeChannelWaitMs = 50;
    driver_.reset(CreateUSBDriver(&notifier_, timings));
    const std::u16string guid = Wide(device_->Identity().guid);
    ASSERT_EQ(driver_->Open(u"GUID", guid.c_str(), guid.c_str()), kOk);
    counting_ = std::make_unique<CountingTransport>(driver_.get());
  }
  void TearDown() override {
    // Torn down from the engine towards the driver, since the engine and the counter each hold a
    // plain pointer to the part below.
    engine_.reset();
    counting_.reset();
    if (driver_) driver_->Close();
    driver_.reset();
    cfp_test::BootromFixture::TearDown();
  }

  // An engine over a one-row table: the built-in desktop loader given to the hardware id.
  void MakeEngine(uint32_t hardwareId) {
    // The single row is a copy, so giving it another hardware id leaves the built-in table alone.
    // The engine is handed rows_ itself, which is why it is a member.
    rows_[0] = RamImageLibraryTable()[0];
    rows_[0].hardwareId = hardwareId;
    engine_.reset(static_cast<CFP_Imp*>(CreateCFP(counting_.get(), &notifier_, 0, rows_, 1)));
    ASSERT_TRUE(engine_);
    EngineEnvironment environment = EngineEnvironment::System();
    // The engine's own sleeps return at once here, so the tests don't wait for them.
    environment.sleepMs = [](int) {};
    engine_->SetEnvironment(environment);
  }

  cfp_test::LockedNotifier notifier_;
  std::shared_ptr<devsim::SimulatedDevice> device_;
  std::unique_ptr<USBDriver> driver_;
  std::unique_ptr<CountingTransport> counting_;
  HardwareStruct rows_[1];
  std::unique_ptr<CFP_Imp> engine_;
};

TEST_F(EngineStates, ConnectsToTheBootromAndRefusesRamLoaderWorkBeforeTheRamLoader) {
  MakeEngine(0x00000505);
  EXPECT_TRUE(engine_->HasRamImageLibrary());
  EXPECT_EQ(engine_->GetState(), kStateIdle);

  // Nothing that needs the RAM loader sends anything in state 1.
  OSFileImage os;
  FileSystemImage fs;
  MemoryRegion region(0x01000000u, 0x10000u);
  // Left unset, as the call is refused before a digest could be read.
  uint8_t digest[20];
  EXPECT_EQ(engine_->WipeDevice(false), kWrongState);
  EXPECT_EQ(engine_->EraseRegion(region, true), kWrongState);
  EXPECT_EQ(engine_->HashBootrom(digest), kWrongState);
  EXPECT_EQ(engine_->WriteActionLog("E"), kWrongState);
  EXPECT_EQ(engine_->ReadDeviceState(false), kWrongState);
  EXPECT_EQ(engine_->FreshnessSeal(), kWrongState);
  EXPECT_EQ(engine_->LoadFSImage(&fs, false), kWrongState);
  EXPECT_EQ(counting_->sent, 0);

  ASSERT_EQ(engine_->ConnectToBootrom(15000, 100, true), kOk);
  EXPECT_EQ(engine_->GetState(), kStateBootromSelected);
  EXPECT_EQ(engine_->GetBootrom()->GetHardwareID(), 0x00000505u);
  // Connecting sent frames, so the refusals below are measured against this count and not against
  // 0.
  const int sent = counting_->sent;
  EXPECT_EQ(engine_->FixMisc("FixMisc"), kWrongState);
  // The empty image and the null file name are reported as bad arguments, although the engine
  // isn't in the RAM loader state either; FixMisc above has good arguments and gets kWrongState.
  EXPECT_EQ(engine_->LoadOSImage(&os), kBadArgument);
  EXPECT_EQ(engine_->LoadFlashImageFile(nullptr, false, false, false), kBadArgument);
  EXPECT_TRUE(notifier_.HasLine("Filename is null."));
  EXPECT_EQ(counting_->sent, sent);

  // A USB nuke is for an idle engine only.
  EXPECT_EQ(engine_->NukeDevice(), kNukeWrongState);
  // Leaving the bootrom ends in state 1 whatever the exit answers.
  engine_->Disconnect();
  EXPECT_EQ(engine_->GetState(), kStateIdle);
}

TEST_F(EngineStates, AHardwareIdWithoutRowEndsInState3WithTheSelectionsResult) {
  // The device reports 0x505, as the test above shows, so the only row doesn't match. The
  // connection itself works, and the failure comes from choosing an image.
  MakeEngine(0x00000999);
  EXPECT_EQ(engine_->ConnectToBootrom(15000, 100, true), kNoRamImage);
  EXPECT_EQ(engine_->GetState(), kStateBootromNoImage);
  // Selecting connects again and meets the same answer.
  EXPECT_EQ(engine_->SelectDefaultRamImage(15000, 100, false, false), kNoRamImage);
  EXPECT_EQ(engine_->GetState(), kStateBootromNoImage);
}

TEST_F(EngineStates, AbortFromAnotherThreadEndsAWaitAtOnce) {
  MakeEngine(0x00000505);
  // A device that never answers: the connection waits until aborted.
  AddFault(device_, "QOR-BootLoader delay 2000");
  std::thread aborter([&] {
    // Gives the main thread time to enter its wait, so that Abort meets a connection in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine_->Abort();
  });
  const auto started = std::chrono::steady_clock::now();
  // A non-fatal check, so the join below is reached even when it fails; destroying a thread that
  // is still joinable would end the whole program.
  EXPECT_NE(engine_->ConnectToBootrom(20000, 100, true), kOk);
  aborter.join();
  // The bound lies under the device's 2000 ms delay and far under the 20000 ms timeout, so neither
  // of them can be what ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_TRUE(notifier_.HasLine("CFP_Imp::Abort() called"));
}

}  // namespace
