#pragma once
// What a simulated device in USB mass-storage mode shows the computer: a
// storage fixture file ($LOADER_HOME/storage/devsim-<name>.nodes) with one
// disk and volume per root switched to mass storage, mounted at the root's
// folder below "files/". Roots named "store" are on-board memory, the
// others media cards.

#include <string>
#include <vector>

namespace devsim {

class SimulatedDevice;

// Rewrites the device's file for the roots given (names without slashes);
// none removes it, unless keepUsbNode leaves the device's USB node alone.
// Roots listed in unmounted show no medium.
bool WriteMassStorageFixture(const SimulatedDevice& device, const std::vector<std::string>& roots,
                             bool keepUsbNode = false, const std::vector<std::string>& unmounted = {});

}  // namespace devsim
