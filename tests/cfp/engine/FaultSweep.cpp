/*
 * SweepCuts measures how many RAM-loader packets an operation needs, then repeats it on a new
 * device for each chosen packet and closes the channel there. The caller's check gets the result
 * and the journal entries that run added. ApplyJournal can turn such entries into the expected
 * flash contents, and Reconnect lets a test carry on from the cut device.
 */
#include "FaultSweep.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cfp/model/ResultCodes.h"
#include "cfp/ramloader/RamLoaderPacket.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"

namespace cfp_test {

using namespace QOR_CFP;

void FaultSweepFixture::SweepCuts(const std::string& preset, const std::function<int(CFP_Imp&)>& operation,
                                  const std::function<void(const CutRun&)>& check, const SweepPlan& plan) {
  // The operation's packets, counted once.
  MakeDevice(preset, 1, 0);
  if (plan.prepare) plan.prepare();
  Connect();
  // Connecting sends packets of its own, which are subtracted to leave the operation's.
  const size_t connectPackets = recorder_->Requests().size();
  ASSERT_EQ(operation(*engine_), kOk) << LogText(notifier_);
  const int total = static_cast<int>(recorder_->Requests().size() - connectPackets);
  ASSERT_GT(total, 0);
  std::vector<int> cuts;
  for (int n = 1; n <= total; ++n)
    if (n <= plan.edge || n > total - plan.edge || (plan.step > 0 && (n - 1) % plan.step == 0)) cuts.push_back(n);
  // With total 101 and spread 3 this adds packets 26, 51 and 76; cuts already chosen by step or
  // edge are dropped below as duplicates.
  for (int i = 1; i <= plan.spread; ++i) cuts.push_back(1 + i * (total - 1) / (plan.spread + 1));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (const int n : cuts) {
    // The engine uses the recorder and the recorder holds a raw pointer to the driver, so they go
    // in this order.
    engine_.reset();
    recorder_.reset();
    driver_->Close();
    driver_.reset();
    devsim::Simulator::Instance().Detach(device_, true);
    MakeDevice(preset, 1, n);
    if (plan.prepare) plan.prepare();
    Connect();
    // A closed channel shows as missing replies: keep their waits short.
    BootImageInterface::Waits waits = engine_->GetBootImageInterface().GetWaits();
    waits.shortReply = 100;
    waits.longReply = 200;
    engine_->GetBootImageInterface().SetWaits(waits);
    recorder_->timeoutCapMs = 200;
    const size_t before = Journal().size();
    const size_t packets = recorder_->Requests().size();
    // The channel's count includes the connection: after 12 connect packets, n = 3 closes it after
    // packet 15.
    AddFault(device_, std::string(devsim::kRamLoaderChannelName) + " close-after " + std::to_string(packets + n));
    CutRun run;
    run.packet = n;
    run.total = total;
    run.result = operation(*engine_);
    const auto journal = Journal();
    run.journal.assign(journal.begin() + static_cast<long>(before), journal.end());
    check(run);
    // A fatal assertion inside check only leaves check, so the loop has to stop itself.
    if (testing::Test::HasFatalFailure()) return;
  }
}

void FaultSweepFixture::Reconnect() {
  engine_.reset();
  device_->Faults().Clear();
  devsim::Simulator::Instance().Reset(device_, std::chrono::milliseconds(10));
  ASSERT_TRUE(devsim_test::Eventually([&] { return device_->Mode() == devsim::DeviceMode::Bootrom; }));
  Connect();
}

void ApplyJournal(const std::vector<devsim::FlashJournalEntry>& journal, uint32_t base, std::vector<uint8_t>& flash,
                  const uint8_t* source, uint32_t sourceBase, uint32_t sourceSize, uint32_t unit) {
  const uint64_t end = uint64_t{base} + flash.size();
  for (const auto& entry : journal) {
    if (entry.command == RamLoader::kCmdEraseSector) {
      if (!entry.erased) continue;
      // Rounds down to the unit: 0x01012345 with unit 0x10000 starts at 0x01010000.
      const uint64_t first = entry.address / unit * unit;
      for (uint64_t a = first; a < uint64_t{entry.address} + std::max<uint32_t>(entry.count, 1); a += unit)
        for (uint64_t b = a; b < a + unit; ++b)
          if (b >= base && b < end) flash[b - base] = 0xFF;
    } else if (entry.command == RamLoader::kCmdFlashDataErase || entry.command == RamLoader::kCmdFlashDataWrite) {
      for (uint64_t a = entry.address; a < uint64_t{entry.address} + entry.count; ++a) {
        if (a < base || a >= end) continue;
        const uint8_t byte = a >= sourceBase && a < uint64_t{sourceBase} + sourceSize ? source[a - sourceBase] : 0xFF;
        // Programming can only clear bits: 0xF0 with 0x3C gives 0x30, and the 0xFF used outside
        // the source changes nothing.
        flash[a - base] &= byte;
      }
    }
  }
}

}  // namespace cfp_test
