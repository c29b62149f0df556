#pragma once
// The write of a planned load: the hardware check, placement (or, when
// only fragmentation stops it, the device's own compaction), the link
// check, then erasing, rewriting and programming the modules, the
// free-sector markers and the load-state marker. The compaction wait
// follows the session's end while the device moves its modules.

#include <cstdint>

namespace flintmark {

class LoadEngine;
struct LoadRequest;

namespace write_messages {
inline constexpr uint32_t kPreparing = 0x40000013;
inline constexpr uint32_t kErasingJumpSectors = 0x40000014;
inline constexpr uint32_t kErasingOld = 0x40000015;
inline constexpr uint32_t kRelinking = 0x40000016;
inline constexpr uint32_t kLoading = 0x40000017;
inline constexpr uint32_t kDefragmenting = 0x40000018;
inline constexpr uint32_t kRelocationFailed = 0xc000000a;
inline constexpr uint32_t kHardwareMismatch = 0xc000001d;
inline constexpr uint32_t kImportsUnresolved = 0xc0000025;
inline constexpr uint32_t kUnchanged = 0xc0000026;
inline constexpr uint32_t kCannotErase = 0xc000002e;
inline constexpr uint32_t kCannotWrite = 0xc000002f;
inline constexpr uint32_t kCannotWriteWipe = 0xc0000030;
inline constexpr uint32_t kFragmented = 0xc0000033;
}  // namespace write_messages

// Result codes of the write.
enum WriteResult : int {
  kWriteOk = 0,
  kWriteGeneral = 1,
  kWriteUnresolved = 2,
  kWriteResourcesShort = 3,
  kWriteFragmented = 7,
  kWriteCompacted = 8,
  kWriteApiCheck = 9,
};

inline constexpr uint32_t kMarkerCompact = 0;

// Marks the named device modules removed (a name not on the device is
// passed over).
void MarkRemovals(LoadEngine& engine, const LoadRequest& request);
// Adds the load list's files ("NEW GROUP" starts a group); false with the
// error set at the first failure.
bool AddLoadList(LoadEngine& engine, const LoadRequest& request);
// False with the result code; the error set where the step says.
bool WriteLoad(LoadEngine& engine, const LoadRequest& request, bool force, bool reporting, int* result);

// Tests: the wait after a compaction reads bytes with this time-out
// (60000 ms normally) and its silence line goes through this stream.
void SetCompactionByteTimeout(int32_t milliseconds);

}  // namespace flintmark
