#pragma once
// The new device configuration of the loader wizard: the engine's package
// database prepared for the configuration the device holds, the plan
// turned into the configuration the device is to hold and checked by the
// engine's programmers, and, for a forced load, the erase reasons, storage
// changes and backup that follow from the check.

#include <cstdint>
#include <vector>

#include "programmers/LoadProblem.h"

class DeviceConfig;
class Loader;

// The engine's database against its device configuration: the registered
// packages loaded again, the sources kept for the device, the changes to
// the device, the packages matched to its module groups, and packages for
// the groups no desktop package provides.
void PreparePackageDatabase(Loader& engine);

// Of the prepared database: whether a system package of the top level is
// older than the device's (`downgrade`), and whether the device package
// configuration reports both its policy flags (`suppressed`).
void CheckSystemDowngrade(Loader& engine, bool* downgrade, bool* suppressed);

// The configuration of the planned load in `target` (a copy of the
// engine's device configuration without its modules and groups, filled
// with what the device will hold, its reserved blocks applied), checked by
// the programmers into `problems`; non-zero when they recorded problems.
int BuildNewConfiguration(Loader& engine, DeviceConfig& target, std::vector<LoadProblem>& problems);
// The same without the check: what the device will hold after the planned
// load, its reserved blocks applied.
void BuildResultingConfiguration(Loader& engine, DeviceConfig& target);

// Gives `applicationSectors` to applications and the rest of TotalSectors
// to the file system (AppSectors, FileSysSectors). False, with nothing
// written and the unworkable configuration logged for `component`, when
// the file system would fall below MinFileSysSectors; signed, so more
// sectors than the device has is no size at all rather than a huge one.
bool ResizeApplicationArea(DeviceConfig& config, int64_t applicationSectors, const char* component);

// The forced load's new configuration in `config`: true when it is ready
// for the write; false with `*result` 0 (nothing to change) or 7 (the
// configuration cannot be built).
bool SetupNewConfiguration(Loader& engine, DeviceConfig& config, int* result);
