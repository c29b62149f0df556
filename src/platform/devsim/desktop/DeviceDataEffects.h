#pragma once
// What erasing a simulated handheld's application data does to its folder:
// the databases emptied, the on-board storage tree emptied.

#include <string>

namespace devsim {

// Empties every database that is not read-only (ids and headers kept),
// gives their room back to the free memory and writes "purge" to the
// device's event log. False when a database or the settings cannot be
// written.
bool PurgeDeviceData(const std::string& deviceName);

// Empties "files/store", as on a new device ("store wiped" in the event
// log).
bool WipeDeviceStore(const std::string& deviceName);

}  // namespace devsim
