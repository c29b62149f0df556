#pragma once
// The version of the system's common-controls library, which the program
// entry checks. There is no such library here; the controls the program
// draws stand for version 6.0.0.

#include <cstdint>

// False when a pointer is missing.
bool GetCommonControlsVersion(uint32_t* major, uint32_t* minor, uint32_t* build);

using CommonControlsVersionSource = bool (*)(uint32_t* major, uint32_t* minor, uint32_t* build);
// False when the version cannot be read; otherwise whether it is at least
// major.minor.build (major first, then minor, then build).
bool IsCommonControlsVersionAtLeast(uint32_t major, uint32_t minor, uint32_t build,
                                    CommonControlsVersionSource source = &GetCommonControlsVersion);
