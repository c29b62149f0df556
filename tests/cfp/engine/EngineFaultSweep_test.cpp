// A cut at any packet of a flash write is a failure that leaves the flash
// a real device would hold: what the device finished, no more, no less.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "FaultSweep.h"
#include "cfp/images/FileImage.h"
#include "cfp/model/ResultCodes.h"

namespace {

using namespace QOR_CFP;

constexpr uint32_t kBase = 0x01200000;
// Two sectors of 0x10000, so a cut can fall after the first is finished and before the second is.
constexpr uint32_t kSize = 0x20000;

// Holds one image with a single region of pseudo-random bytes. The seed is fixed, so each run
// writes the same data and a failing packet number can be tried again.
class EngineFaultSweep : public cfp_test::FaultSweepFixture {
 protected:
  void SetUp() override {
    cfp_test::FaultSweepFixture::SetUp();
    image_.SetRegionCount(1);
    image_.SetRegion(0, MemoryRegion(kBase, kSize));
    image_.SetDataLength(kSize);
    std::mt19937 random(3);
    for (uint32_t i = 0; i < kSize; ++i) image_.GetData()[i] = static_cast<uint8_t>(random());
    // Marked valid last, once the region, the length and the bytes agree.
    image_.SetValid(true);
  }
  FileImage image_;
};

// SweepCuts takes the write as one callback and the check as another, and calls the check with a
// CutRun that holds the packet, the total, the result and the device's journal.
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
        // Starts as erased flash. Replaying the journal over it puts in only what the device
        // recorded as finished, so the expectation comes from the device and not from what the
        // engine believed it had sent.
        std::vector<uint8_t> expected(kSize, 0xFF);
        cfp_test::ApplyJournal(run.journal, kBase, expected, image_.GetData(), kBase, kSize, 0x10000);
        std::vector<uint8_t> actual(kSize);
        auto flash = Flash();
        ASSERT_TRUE(flash);
        ASSERT_TRUE(flash->Read(kBase, kSize, actual.data()));
        EXPECT_EQ(actual, expected) << "cut after packet " << run.packet << " of " << run.total;
        // The device comes back and takes the write again.
        flash.reset();
        // The flash handle is dropped before this. From here on engine_ is the one to use, as the
        // write that was cut belonged to the connection before.
        Reconnect();
        ASSERT_EQ(engine_->WriteRegions(&image_, true, true), kOk) << run.packet;
        EXPECT_EQ(engine_->VerifyImage(&image_, 0, nullptr), kOk) << run.packet;
      },
      2);
  // Guards against a sweep that never calls the check and would pass without testing anything.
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
    // Fault positions count from the first request, and connecting has already used some. If it
    // took 12, the faults fall on 22, 32, 42, 52 and 62, all within the write.
    const size_t from = recorder_->Requests().size();
    for (size_t n = from + 10; n <= from + 50; n += 10) numbers += " " + std::to_string(n);
    // A lost reply is noticed only when its wait runs out, so the two waits are cut down to keep
    // the test short. The others keep their values because the set is read, changed and written
    // back.
    BootImageInterface::Waits waits = engine_->GetBootImageInterface().GetWaits();
    waits.shortReply = 300;
    waits.longReply = 600;
    engine_->GetBootImageInterface().SetWaits(waits);
    recorder_->timeoutCapMs = 600;
    AddFault(device_, std::string("QOR-RAMLoader ") + kind + numbers);
    const int result = engine_->WriteRegions(&image_, true, false);
    // A failure may be told; a success must hold.
    if (result == kOk) {
      // The remaining faults are removed first; otherwise a damaged reply during the check could
      // make a good write look bad.
      device_->Faults().Clear();
      EXPECT_EQ(engine_->VerifyImage(&image_, 0, nullptr), kOk) << kind;
    }
    // Taken down from the engine to the device, so the second kind of fault starts with a new
    // device and a new connection.
    engine_.reset();
    recorder_.reset();
    driver_->Close();
    driver_.reset();
    devsim::Simulator::Instance().Detach(device_, true);
  }
}

}  // namespace

#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/support/ImageGenerator.h"

namespace {

using namespace QOR_CFP;

// The NOR device's OS and file-system areas: below them the bootrom and
// the table, above them NV and the password sector, which the operations
// here leave alone.
constexpr uint32_t kAreaBase = 0x01010000;
// The first address past the area. The span is 0x7C0000 bytes, or 124 sectors of 0x10000.
constexpr uint32_t kAreaEnd = 0x017D0000;
constexpr uint32_t kSector = 0x10000;

cfp_test::Bytes OSBytes(uint32_t size) {
  cfp_test::OsImageSpec spec;
  spec.size = size;
  spec.kernel = false;
  return cfp_test::MakeOsImage(spec);
}

// Returns a value, so a failed load can only be noted with EXPECT; the caller still gets the
// object.
std::unique_ptr<OSFileImage> SweepOS(uint32_t size) {
  const cfp_test::Bytes bytes = OSBytes(size);
  auto os = std::make_unique<OSFileImage>();
  EXPECT_EQ(os->LoadFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), kOk);
  return os;
}

// Shared by the sweeps of whole operations. HoldOS fills the device beforehand, the operation
// callback stores the area in before_ just ahead of the engine call, and the check compares the
// flash after the cut with before_ plus the journal.
class EngineOperationSweep : public cfp_test::FaultSweepFixture {
 protected:
  // Without a flash handle it returns zeros of the full size, after a failed EXPECT, so callers
  // can compare lengths and go on.
  std::vector<uint8_t> ReadArea() {
    std::vector<uint8_t> bytes(kAreaEnd - kAreaBase);
    auto flash = Flash();
    EXPECT_TRUE(flash);
    if (flash) {
      EXPECT_TRUE(flash->Read(kAreaBase, static_cast<uint32_t>(bytes.size()), bytes.data()));
    }
    return bytes;
  }
  // The device already holds an OS of `size` bytes: its whole image, so
  // that erases show.
  std::function<void()> HoldOS(uint32_t size) {
    return [this, size] {
      // Its own payload past the metrics, so its bytes never pass for the
      // new OS's.
      cfp_test::Bytes old = OSBytes(size);
      std::mt19937 random(99);
      for (size_t i = 0x1000; i < old.size(); ++i) old[i] = static_cast<uint8_t>(random());
      auto flash = Flash();
      ASSERT_TRUE(flash);
      // Programs the flash directly, not through the engine, so this preparation is no part of the
      // operation under test.
      ASSERT_TRUE(flash->Program(kAreaBase, old.data(), static_cast<uint32_t>(old.size())));
    };
  }
  // The flash after a cut: what it held before, plus what the device's
  // journal says it finished of `written` (null: erases only).
  void ExpectJournalled(const cfp_test::CutRun& run, const FileImage* written) {
    std::vector<uint8_t> expected = before_;
    if (written != nullptr) {
      MemoryRegion region;
      ASSERT_EQ(written->GetRegion(0, region), kOk);
      cfp_test::ApplyJournal(run.journal, kAreaBase, expected, written->GetData(), region.GetStart(),
                             written->GetDataLength(), kSector);
    } else {
      cfp_test::ApplyJournal(run.journal, kAreaBase, expected, nullptr, 0, 0, kSector);
    }
    const std::vector<uint8_t> actual = ReadArea();
    ASSERT_EQ(actual.size(), expected.size());
    // Looks for the first difference instead of comparing the vectors, which would print millions
    // of bytes. A difference at index 0x20000 is reported as address 0x1030000.
    size_t first = 0;
    while (first < actual.size() && actual[first] == expected[first]) ++first;
    EXPECT_EQ(first, actual.size()) << "cut after packet " << run.packet << " of " << run.total << ": first difference at 0x"
                                    << std::hex << kAreaBase + first;
  }
  // After the last packet the device has already answered everything, so success is allowed there,
  // but not required.
  void ExpectFailureUnlessLast(const cfp_test::CutRun& run) {
    if (run.packet < run.total) {
      EXPECT_NE(run.result, kOk) << "cut after packet " << run.packet << " of " << run.total;
    }
  }
  // Valid only for the run in progress: each operation callback overwrites it before it calls the
  // engine.
  std::vector<uint8_t> before_;
};

TEST_F(EngineOperationSweep, AFactorySetLoadCutAnywhereFailsAndIsTakenAgain) {
  auto os = SweepOS(0x20000);
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(os.get()), kOk);
  int cuts = 0;
  SweepCuts(
      "nor",
      [&](CFP_Imp& engine) {
        // Read ahead of the load, while the old OS is still in place.
        before_ = ReadArea();
        return engine.LoadFlashImage(&set, false, false);
      },
      [&](const cfp_test::CutRun& run) {
        ++cuts;
        ExpectFailureUnlessLast(run);
        ExpectJournalled(run, os.get());
        Reconnect();
        // The second load meets the flash just as the cut left it, half erased or half written,
        // and must succeed without any repair in between.
        ASSERT_EQ(engine_->LoadFlashImage(&set, false, false), kOk) << run.packet << LogText(notifier_);
        EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk) << run.packet;
      },
      cfp_test::SweepPlan{0, 2, 1, HoldOS(0x30000)});
  EXPECT_GE(cuts, 4);
}

TEST_F(EngineOperationSweep, AnOSLoadCutAnywhereFailsAndIsTakenAgain) {
  // The set wraps the same OS object that is loaded directly. It is there for VerifyFlash, which
  // takes a set.
  auto os = SweepOS(0x20000);
  PlantFileImage set;
  ASSERT_EQ(set.SetOSImage(os.get()), kOk);
  int cuts = 0;
  SweepCuts(
      "nor",
      [&](CFP_Imp& engine) {
        before_ = ReadArea();
        return engine.LoadOSImage(os.get());
      },
      [&](const cfp_test::CutRun& run) {
        ++cuts;
        ExpectFailureUnlessLast(run);
        ExpectJournalled(run, os.get());
        Reconnect();
        ASSERT_EQ(engine_->LoadOSImage(os.get()), kOk) << run.packet << LogText(notifier_);
        EXPECT_EQ(engine_->VerifyFlash(&set, true), kOk) << run.packet;
      },
      cfp_test::SweepPlan{0, 2, 1, HoldOS(0x60000)});
  EXPECT_GE(cuts, 4);
}

TEST_F(EngineOperationSweep, AWipeCutAnywhereFailsAndIsTakenAgain) {
  int cuts = 0;
  SweepCuts(
      "nor",
      [&](CFP_Imp& engine) {
        before_ = ReadArea();
        return engine.WipeDevice(true);
      },
      [&](const cfp_test::CutRun& run) {
        ++cuts;
        ExpectFailureUnlessLast(run);
        // A wipe writes no data, so the replay needs no source image and only the erases in the
        // journal count.
        ExpectJournalled(run, nullptr);
        Reconnect();
        ASSERT_EQ(engine_->WipeDevice(true), kOk) << run.packet << LogText(notifier_);
        const std::vector<uint8_t> area = ReadArea();
        // After the second wipe every byte from kAreaBase up to kAreaEnd must be erased, not only
        // those the old OS covered.
        EXPECT_EQ(std::count(area.begin(), area.end(), 0xFF), static_cast<long>(area.size())) << run.packet;
      },
      cfp_test::SweepPlan{0, 2, 1, HoldOS(0x40000)});
  EXPECT_GE(cuts, 4);
}

TEST_F(EngineOperationSweep, ADumpCutAnywhereFailsChangesNothingAndIsTakenAgain) {
  // As long as the OS put on the device, so the dump covers exactly those bytes.
  constexpr uint32_t kLength = 0x30000;
  auto back = std::make_unique<FileImage>();
  ASSERT_EQ(back->SetRegionCount(1), kOk);
  ASSERT_EQ(back->SetRegion(0, MemoryRegion(kAreaBase, kLength)), kOk);
  ASSERT_EQ(back->SetDataLength(kLength), kOk);
  back->SetValid(true);
  int cuts = 0;
  SweepCuts(
      "nor",
      [&](CFP_Imp& engine) {
        before_ = ReadArea();
        return engine.DumpFlash(back.get(), false, true);
      },
      [&](const cfp_test::CutRun& run) {
        ++cuts;
        ExpectFailureUnlessLast(run);
        // Reading must leave no erase or write in the journal. The next check then compares the
        // flash itself with before_.
        EXPECT_TRUE(run.journal.empty()) << run.packet;
        ExpectJournalled(run, nullptr);
        Reconnect();
        // Clears what the interrupted dump left behind, so that old bytes cannot pass for the
        // result of the second one.
        std::fill(back->GetData(), back->GetData() + kLength, 0);
        ASSERT_EQ(engine_->DumpFlash(back.get(), false, true), kOk) << run.packet;
        // The dumped region and before_ both start at kAreaBase, so their first kLength bytes line
        // up.
        EXPECT_EQ(std::memcmp(back->GetData(), before_.data(), kLength), 0) << run.packet;
      },
      cfp_test::SweepPlan{0, 2, 1, HoldOS(0x30000)});
  EXPECT_GE(cuts, 4);
}

}  // namespace
