// A cut at any packet of a flash write is a failure that leaves the flash
// a real device would hold: what the device finished, no more, no less.
#include <gtest/gtest.h>

#include <random>

#include "FaultSweep.h"
#include "cfp/images/FileImage.h"
#include "cfp/model/ResultCodes.h"

namespace {

using namespace QOR_CFP;

constexpr uint32_t kBase = 0x01200000;
constexpr uint32_t kSize = 0x20000;

class EngineFaultSweep : public cfp_test::FaultSweepFixture {
 protected:
  void SetUp() override {
    cfp_test::FaultSweepFixture::SetUp();
    image_.SetRegionCount(1);
    image_.SetRegion(0, MemoryRegion(kBase, kSize));
    image_.SetDataLength(kSize);
    std::mt19937 random(3);
    for (uint32_t i = 0; i < kSize; ++i) image_.GetData()[i] = static_cast<uint8_t>(random());
    image_.SetValid(true);
  }
  FileImage image_;
};

TEST_F(EngineFaultSweep, AWriteCutAtEveryPacketFailsAndLeavesOnlyWhatTheDeviceFinished) {
  int cuts = 0;
  SweepCuts(
      "nor", [&](CFP_Imp& engine) { return engine.WriteRegions(&image_, true, false); },
      [&](const cfp_test::CutRun& run) {
        ++cuts;
        // Only a cut after the last reply may end well.
        if (run.packet < run.total) {
          EXPECT_NE(run.result, kOk) << run.packet;
        }
        std::vector<uint8_t> expected(kSize, 0xFF);
        cfp_test::ApplyJournal(run.journal, kBase, expected, image_.GetData(), kBase, kSize, 0x10000);
        std::vector<uint8_t> actual(kSize);
        auto flash = Flash();
        ASSERT_TRUE(flash);
        ASSERT_TRUE(flash->Read(kBase, kSize, actual.data()));
        EXPECT_EQ(actual, expected) << "cut after packet " << run.packet << " of " << run.total;
        // The device comes back and takes the write again.
        flash.reset();
        Reconnect();
        ASSERT_EQ(engine_->WriteRegions(&image_, true, true), kOk) << run.packet;
        EXPECT_EQ(engine_->VerifyImage(&image_, 0, nullptr), kOk) << run.packet;
      },
      2);
  EXPECT_GT(cuts, 5);
}

}  // namespace

namespace {

// Replies lost or damaged at every tenth packet: the write either ends well
// with a flash that verifies, or says it failed.
TEST_F(EngineFaultSweep, LostOrDamagedRepliesEndInSuccessThatVerifiesOrInAnError) {
  int instance = 0;
  for (const char* kind : {"drop", "corrupt-crc"}) {
    MakeDevice("nor", 1, ++instance);
    Connect();
    std::string numbers;
    const size_t from = recorder_->Requests().size();
    for (size_t n = from + 10; n <= from + 50; n += 10) numbers += " " + std::to_string(n);
    BootImageInterface::Waits waits = engine_->GetBootImageInterface().GetWaits();
    waits.shortReply = 300;
    waits.longReply = 600;
    engine_->GetBootImageInterface().SetWaits(waits);
    recorder_->timeoutCapMs = 600;
    AddFault(device_, std::string("QOR-RAMLoader ") + kind + numbers);
    const int result = engine_->WriteRegions(&image_, true, false);
    // A failure may be told; a success must hold.
    if (result == kOk) {
      device_->Faults().Clear();
      EXPECT_EQ(engine_->VerifyImage(&image_, 0, nullptr), kOk) << kind;
    }
    engine_.reset();
    recorder_.reset();
    driver_->Close();
    driver_.reset();
    devsim::Simulator::Instance().Detach(device_, true);
  }
}

}  // namespace
