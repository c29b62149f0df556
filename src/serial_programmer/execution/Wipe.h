#pragma once
// The wipe that runs before a load's planning: the file area's non-blank
// sectors, and with the applications option the jump sectors and every
// non-blank sector of the OS/apps area, after which the marker reads -2.

namespace flintmark {

class LoadEngine;

namespace wipe_messages {
inline constexpr unsigned kWipingFileSystem = 0x4000000e;
inline constexpr unsigned kWipingApplications = 0x40000012;
}  // namespace wipe_messages

inline constexpr unsigned kMarkerWiped = 0xFFFFFFFE;

// False when an erase or the marker's write fails (the caller reports).
// `clearList` empties the engine's module list after a wipe of the
// applications.
bool Wipe(LoadEngine& engine, bool wipeFileArea, bool wipeApplications, bool clearList);

}  // namespace flintmark
