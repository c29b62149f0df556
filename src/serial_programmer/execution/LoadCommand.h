#pragma once
// The load command of the session: the marker check, the wipe, a fresh
// read after wiping the applications, the flash allocation, the removals,
// and the planned write with its outcome turned into the host's message.

#include <cstdint>
#include <functional>

#include "serial_programmer/session/LoadSession.h"

namespace flintmark {

class LoadEngine;

namespace load_messages {
inline constexpr uint32_t kCorruptWipe = 0x80000001;
inline constexpr uint32_t kOsOnly = 0x80000002;
inline constexpr uint32_t kRelocationSetup = 0x80000003;
inline constexpr uint32_t kRelocation = 0x80000004;
inline constexpr uint32_t kRelocationPerformed = 0x80000005;
inline constexpr uint32_t kWipeFailed = 0xc000002d;
inline constexpr uint32_t kCannotCommit = 0xc0000031;
}  // namespace load_messages

struct LoadRequest {
  bool wipeFileArea = false;
  bool wipeApplications = false;
  CopiedList removals;
  CopiedList loadList;
  // File-area sectors, OS/apps sectors, 1K, 4K and thunk blocks, as the
  // host gave them: a negative value (as signed) keeps the current one.
  uint32_t allocation[5] = {};
  bool keepRelocations = true;
  uint32_t marker = 0xFFFFFFF8;
};

// Tests: stands in for the silent write (its success and result code).
void SetSilentWriteForTests(std::function<bool(int* result)> write);

// Runs the command on the connected engine; the error, if any, is the
// notifier's. `readConfiguration` is the session's read (with its error).
void RunLoad(LoadEngine& engine, const LoadRequest& request, const std::function<bool()>& readConfiguration);

}  // namespace flintmark
