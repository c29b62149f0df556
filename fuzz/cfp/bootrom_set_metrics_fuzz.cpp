// Arbitrary bytes as a bootrom metrics block: every accessor, the checks
// against a fixed OS and RAM image, and the report.

#include <cstddef>
#include <cstdint>

#include "FuzzNotifier.h"
#include "cfp/model/metrics/Bootrom.h"
#include "cfp/model/metrics/DSPOS.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/model/metrics/RamImageMetrics.h"

namespace {

// Loads the input into a Bootrom as its metrics, then runs its queries, its checks and its dump.
// The other side of each check is constant, so differences between runs come from the input alone.
// The OS record is built once, on the first call, and shared by later runs. Results are discarded,
// because a refusal is a valid answer to arbitrary bytes.
const QOR_CFP::OS& FixedOS() {
  static QOR_CFP::OS os = [] {
    uint8_t record[460] = {};
    // Stores v little-endian at any offset, aligned or not: put(4, 460) writes 0xCC, 0x01, 0, 0 to
    // bytes 4 to 7.
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 0x3000C), put(4, 460), put(8, 0x01010000), put(12, 0x01100000), put(124, 0x505);
    put(154, 0xFFFF), put(160, 300), put(164, 3), put(300, 0x0402000E), put(304, 0x04020104), put(308, 0xFF);
    QOR_CFP::OS value;
    value.SetMetrics(record, 460, nullptr, sizeof record);
    return value;
  }();
  return os;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QOR_CFP::Bootrom bootrom;
  bootrom.SetMetrics(data, static_cast<uint32_t>(size));
  FuzzNotifier notifier;
  uint32_t value = 0;
  (void)bootrom.GetFlashID(value);
  (void)bootrom.IsBandMaskValid();
  (void)bootrom.IsSecurityEnabled();
  const uint8_t* table = nullptr;
  (void)bootrom.GetMemoryConfigTable(&table, &value);
  // The count is read once and the walk stops at 4096 entries, so a huge count cannot stall the
  // run.
  for (int i = 0, n = bootrom.GetHWVCount(); i < n && i < 4096; ++i) (void)bootrom.GetHWVEntry(i);
  (void)bootrom.CheckOS(&FixedOS(), &bootrom.GetEmbeddedTable(), false, &notifier);
  uint8_t ram[128] = {0x09, 0x00, 0x01, 0x00, 128, 0, 0, 0};
  ram[40] = 64, ram[44] = 2, ram[64] = 0x0E, ram[66] = 1, ram[67] = 3, ram[68] = 0xFF;
  QOR_CFP::RamImageMetrics image(ram, sizeof ram, sizeof ram);
  (void)bootrom.CheckRamImage(&image, nullptr, &notifier);
  QOR_CFP::DSPOS dspos;
  (void)bootrom.CheckHardwareID(&dspos);
  bootrom.Dump(&notifier, 2);
  return 0;
}
