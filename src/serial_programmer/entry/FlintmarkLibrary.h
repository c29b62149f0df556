#pragma once
// The library's entry: Start exchanges the host's callbacks for the table
// of library functions. One instance of the library's state exists per
// process. The entries that need a device session answer as they do while
// none is open.

#include <cstdint>

#include "flintmark/FlintmarkAbi.h"
#include "serial_programmer/flash/FlashGeometry.h"

namespace flintmark {

class SerialTiming;
class SessionNotifier;

// Start's work: false, with nothing copied, for a null table.
FlintmarkBool StartLibrary(const FlintmarkHostCallbacks* callbacks, FlintmarkApi* api);
// The library's notifier (tests install a message check on it).
SessionNotifier& LibraryNotifier();
// Tests: the clock of the next Open's link (null: the real one).
void SetLibraryTiming(SerialTiming* timing);
// GetInfo's value for an open session.
uint32_t LayoutInfo(int32_t selector, const LayoutSummary& summary, uint32_t hardwareId);

}  // namespace flintmark
