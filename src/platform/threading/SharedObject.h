#pragma once
// The part that named events and named shared memory share: a per-user
// POSIX shared-memory object (mode 0600) that begins with a header counting
// the processes that hold it. Counts of dead processes are pruned when the
// name is opened; the last holder to leave unlinks the name, unless the
// name was unlinked earlier on purpose.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::shared {

constexpr unsigned kHolderSlots = 64;

struct HolderSlot {
  std::atomic<int32_t> pid;
  std::atomic<uint32_t> count;
};

struct Header {
  std::atomic<uint32_t> magic;  // stored last by the creator
  std::atomic<uint32_t> dead;   // the name is being (or has been) unlinked
  std::atomic<int32_t> lockHolder;
  HolderSlot slots[kHolderSlots];
};

// A lock between processes over one header; a holder that died is replaced.
class HeaderLock {
 public:
  explicit HeaderLock(Header* header);
  ~HeaderLock();
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  Header* header_;
};

// "/loader-<uid>-<kind>-<name>": letters, digits and "-_." kept, the rest
// escaped, long names shortened with a hash.
std::string ObjectName(const char* kind, const char* name);

// Fills a new header whose creator is the one holder, then publishes magic.
void InitialiseHeader(Header* header, uint32_t magic);

enum class AttachResult { Attached, Dead, Failed };
// Counts this process as one more holder of an existing object. An object
// whose holders all died is marked dead and its name unlinked, so the
// caller creates a fresh one. Failed sets ERROR_NOT_ENOUGH_MEMORY.
AttachResult AttachHolder(Header* header, const std::string& objectName, int fd);

// Drops one count of this process and the counts of dead processes; the
// last holder unlinks the name.
void DetachHolder(Header* header, const std::string& objectName);

// Unlinks the name now while the holders keep their mappings; later opens
// by name fail. False when it was already gone.
bool UnlinkName(Header* header, const std::string& objectName);

// Checks that an existing object belongs to this user, is private and at
// least `minimum` bytes long, maps all of it and waits for the creator's
// magic. Null with the last error set (ERROR_ACCESS_DENIED, or
// ERROR_INVALID_HANDLE for a damaged object). *mappedSize gets the length.
Header* MapExisting(int fd, size_t minimum, uint32_t magic, size_t* mappedSize);

bool ProcessAlive(int32_t pid);
void ShortPause();

}  // namespace platform::shared
