#pragma once
// Cuts an engine operation at every packet: the operation runs once on a
// fresh device to count its RAM-loader packets, then once per packet n on
// another fresh device whose RAM-loader channel closes right after the
// device handled packet n. What the device's flash journal says it finished
// is handed to the caller's check together with the result.

#include <functional>
#include <string>
#include <vector>

#include "PresetDevice.h"

namespace cfp_test {

struct CutRun {
  int packet = 0;  // the packet after which the channel closed
  int total = 0;   // packets of the whole operation
  int result = 0;
  // Journal entries the operation made before the cut.
  std::vector<devsim::FlashJournalEntry> journal;
};

// Which packets a sweep cuts: every `step`-th (0: none), the first and the
// last `edge` ones, and `spread` more spread evenly between; `prepare` sets
// up each fresh device before the engine connects.
struct SweepPlan {
  int step = 1;
  int edge = 0;
  int spread = 0;
  std::function<void()> prepare;
};

class FaultSweepFixture : public PresetFixture {
 protected:
  // `operation` runs on a connected engine; `check` sees every cut run
  // while its device is still there.
  void SweepCuts(const std::string& preset, const std::function<int(QOR_CFP::CFP_Imp&)>& operation,
                 const std::function<void(const CutRun&)>& check, const SweepPlan& plan);
  void SweepCuts(const std::string& preset, const std::function<int(QOR_CFP::CFP_Imp&)>& operation,
                 const std::function<void(const CutRun&)>& check, int step = 1) {
    SweepCuts(preset, operation, check, SweepPlan{step, 0, 0, nullptr});
  }
  // A device like the cut one, reconnected: the next run starts from the flash the cut left.
  void Reconnect();
};

// Applies finished erases and writes to a copy of `flash` covering
// [base, base + size): erases set the unit to `erased`, writes AND the
// bytes of `source` (addressed from `sourceBase`) in.
void ApplyJournal(const std::vector<devsim::FlashJournalEntry>& journal, uint32_t base, std::vector<uint8_t>& flash,
                  const uint8_t* source, uint32_t sourceBase, uint32_t sourceSize, uint32_t unit);

}  // namespace cfp_test
