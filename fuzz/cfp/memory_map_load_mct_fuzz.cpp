// Arbitrary bytes as flash descriptors and a memory configuration table:
// byte 0 gives how many 20-byte descriptors follow (at most 9, so arrays
// without an id 0 are met), the rest is the table. Every query then runs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzNotifier.h"
#include "cfp/model/memory/MemoryMap.h"

using namespace QOR_CFP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t count = data[0] % 10;
  if (size < 1 + count * sizeof(FlashDescriptor)) return 0;
  // Room for nine: shorter arrays end with id 0, nine fill it without one.
  std::vector<FlashDescriptor> descriptors(9, FlashDescriptor{});
  if (count > 0) std::memcpy(descriptors.data(), data + 1, count * sizeof(FlashDescriptor));
  const uint8_t* table = data + 1 + count * sizeof(FlashDescriptor);
  const auto length = static_cast<uint32_t>(size - 1 - count * sizeof(FlashDescriptor));

  MemoryMap map(nullptr);
  map.SetMapOption(length % 2 == 1);
  map.LoadMCT(table, length, 0x105, count > 0 ? descriptors.data() : nullptr);

  MemoryRegion region;
  char message[48];
  const int ranges = map.GetFlashRangeCount();
  for (int i = 0; i < ranges && i < 16; ++i) {
    if (map.GetFlashRange(i, region) != 0) continue;
    for (uint32_t address : {region.GetStart(), region.GetEnd(), region.GetStart() / 2 + region.GetEnd() / 2}) {
      (void)map.GetSectorSize(address);
      (void)map.AlignDownToSector(address);
      (void)map.TranslateAddress(address);
    }
    map.ValidateRange(region, message, sizeof message, false);
    map.ValidateSecureRange(region, message, sizeof message);
    map.ValidateRAMRange(region, message, sizeof message);
    (void)map.ValidateRegionSectors(region);
  }
  map.GetOSRegion(region);
  map.GetDSPOSRegion(region);
  map.GetOSExtRegion(region);
  map.GetInstallerRegion(region);
  map.GetUMPRegion(region);
  map.GetPasswordSector(region);
  map.GetQCNVRegion(region);
  map.GetOSNVRegion(0, region);
  map.GetBootRegion(region, 0x505);
  map.GetMCTSector(region);
  const int fsCount = map.GetFSRegionCount();
  for (int i = 0; i < fsCount && i < 16; ++i) map.GetFSRegion(i, region);
  (void)map.GetFSSectorCount();
  (void)map.IsFSFixed();
  uint64_t bytes = 0;
  map.GetUsableFlashSize(&bytes);
  map.GetSpaceAfterUMP(&bytes);
  bool dynamic = false;
  map.IsOSDynamic(&dynamic);
  const int chips = map.GetMCTFlashChipCount();
  for (int i = 0; i < chips && i < 16; ++i) {
    uint32_t chip = 0, sub = 0, extra = 0;
    uint64_t base = 0;
    map.GetFlashChipNumber(i, &chip, &sub);
    map.GetFlashChipBase(i, &base);
    map.GetFlashChipEnd(i, &base);
    map.GetChipExtraSizeByIndex(i, &extra);
    (void)map.GetFlashChipSize(chip);
  }
  FuzzNotifier notifier;
  // Without a label: the table's own report has its own fuzz target.
  map.Dump(&notifier, 2, nullptr);
  return 0;
}
