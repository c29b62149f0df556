#pragma once
// Reads what the device holds: the load-state marker, then the module
// chains of the OS/apps area from its top down, group by group. The walk
// only goes down and never reads outside the area, so a damaged chain
// ends with an error instead of looping or wandering.

#include <cstdint>

#include "serial_programmer/chain/ModuleList.h"

namespace flintmark {

class BootLink;
class FlashGeometry;
class LinkProgress;
class SessionNotifier;

namespace configuration_messages {
inline constexpr uint32_t kReading = 0x40000011;
inline constexpr uint32_t kNoLoaderInfo = 0xc0000029;
inline constexpr uint32_t kNoLoadTables = 0xc000002a;
inline constexpr uint32_t kUnreadableImages = 0xc000002b;
inline constexpr uint32_t kOsNeedsNewerProgrammer = 0xc0000048;
}  // namespace configuration_messages

inline constexpr uint32_t kLoadStateMarkerAddress = 0x3FF6000;
inline constexpr uint32_t kMarkerInterrupted = 0xFFFFFFFF;

class ConfigurationReader {
 public:
  ConfigurationReader(BootLink& link, const FlashGeometry& geometry, SessionNotifier& notifier,
                      LinkProgress* progress = nullptr)
      : link_(link), geometry_(geometry), notifier_(notifier), progress_(progress) {}

  // Rebuilds the list and reads the marker word; false with the error
  // reported (the list then holds what was read before it).
  bool Read(ModuleList& list, uint32_t* marker);

 private:
  bool Fail(uint32_t id);

  BootLink& link_;
  const FlashGeometry& geometry_;
  SessionNotifier& notifier_;
  LinkProgress* progress_;
};

}  // namespace flintmark
