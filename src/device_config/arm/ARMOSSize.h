#pragma once
// The sizes of an ARM OS as the load planning counts them.

#include <cstdint>

namespace QOR_CFP {
class OS;
class PlantFileImage;
}  // namespace QOR_CFP

// End - start - 1 of the metrics (0 without them), plus the LDR data the
// set carries beside the OS.
uint32_t getSplitOSSize(const QOR_CFP::OS* metrics, const QOR_CFP::PlantFileImage* imageSet);
// The data length of the set's OS image; 0 without a set.
uint32_t getOSFileSize(const QOR_CFP::PlantFileImage* imageSet);
