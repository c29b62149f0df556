#include "platform/threading/Event.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/core/LastError.h"
#include "platform/threading/Futex.h"
#include "platform/threading/Waitable.h"

namespace win {

namespace {

// The state of one event; for a named event it lives in shared memory, so
// it holds only lock-free, address-free atomics.
struct EventState {
  std::atomic<uint32_t> change;
  std::atomic<uint32_t> signalled;
  uint32_t manualReset;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

class EventBase : public WaitableObject {
 public:
  std::atomic<uint32_t>& ChangeWord() override { return State().change; }
  bool TryAcquire() override {
    EventState& state = State();
    if (state.manualReset) return state.signalled.load(std::memory_order_acquire) != 0;
    uint32_t expected = 1;
    return state.signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  void Set() {
    EventState& state = State();
    state.signalled.store(1, std::memory_order_release);
    state.change.fetch_add(1, std::memory_order_acq_rel);
    platform::futex::WakeAll(state.change, ChangeWordShared());
  }
  void Reset() { State().signalled.store(0, std::memory_order_release); }

 protected:
  virtual EventState& State() = 0;
};

class LocalEvent final : public EventBase {
 public:
  LocalEvent(bool manualReset, bool initialState) {
    state_.change.store(0);
    state_.signalled.store(initialState ? 1 : 0);
    state_.manualReset = manualReset ? 1 : 0;
  }

 protected:
  EventState& State() override { return state_; }

 private:
  EventState state_;
};

// ---- named events ---------------------------------------------------------

constexpr uint32_t kMagic = 0x5456454C;  // "LEVT"
constexpr unsigned kSlots = 64;

struct HolderSlot {
  std::atomic<int32_t> pid;
  std::atomic<uint32_t> count;
};

struct SharedEventBlock {
  std::atomic<uint32_t> magic;  // stored last by the creator
  std::atomic<uint32_t> dead;   // the name is being (or has been) unlinked
  std::atomic<int32_t> lockHolder;
  EventState state;
  HolderSlot slots[kSlots];
};

bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

void ShortPause() {
  timespec ts{0, 200000};
  nanosleep(&ts, nullptr);
}

// A lock between processes; a holder that died is replaced.
class BlockLock {
 public:
  explicit BlockLock(SharedEventBlock* block) : block_(block) {
    const int32_t self = static_cast<int32_t>(getpid());
    for (;;) {
      int32_t holder = 0;
      if (block_->lockHolder.compare_exchange_strong(holder, self, std::memory_order_acq_rel)) return;
      if (!ProcessAlive(holder) &&
          block_->lockHolder.compare_exchange_strong(holder, self, std::memory_order_acq_rel))
        return;
      ShortPause();
    }
  }
  ~BlockLock() { block_->lockHolder.store(0, std::memory_order_release); }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

 private:
  SharedEventBlock* block_;
};

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Event names may hold any character; the shared-memory name keeps letters,
// digits and "-_." and escapes the rest, and is per user.
std::string SharedName(const char* name) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  std::string result = "/loader-" + std::to_string(geteuid()) + "-event-";
  if (escaped.size() > 180) {
    char hash[17];
    uint64_t h = Fnv1a(name);
    for (int i = 15; i >= 0; --i, h >>= 4) hash[i] = kHex[h & 15];
    hash[16] = 0;
    escaped = escaped.substr(0, 160) + "~" + hash;
  }
  return result + escaped;
}

class NamedEvent final : public EventBase {
 public:
  NamedEvent(SharedEventBlock* block, std::string sharedName) : block_(block), sharedName_(std::move(sharedName)) {}
  ~NamedEvent() override { Detach(); }

  bool ChangeWordShared() const override { return true; }

 protected:
  EventState& State() override { return block_->state; }

 private:
  // Drops this process's count; the last holder unlinks the name.
  void Detach() {
    {
      BlockLock lock(block_);
      const int32_t self = static_cast<int32_t>(getpid());
      uint32_t total = 0;
      for (HolderSlot& slot : block_->slots) {
        if (slot.pid.load() == self && slot.count.load() > 0) {
          slot.count.fetch_sub(1);
          if (slot.count.load() == 0) slot.pid.store(0);
        }
        if (slot.pid.load() != 0) total += slot.count.load();
      }
      if (total == 0) {
        block_->dead.store(1);
        shm_unlink(sharedName_.c_str());
      }
    }
    munmap(block_, sizeof(SharedEventBlock));
  }

  SharedEventBlock* block_;
  std::string sharedName_;
};

enum class AttachResult { Attached, Dead, Failed };

// Counts this process as a holder of an existing block. A block whose
// holders all died is marked dead and its name unlinked, so the caller
// creates a fresh one.
AttachResult AttachHolder(SharedEventBlock* block, const std::string& sharedName, int fd) {
  BlockLock lock(block);
  if (block->dead.load()) {
    // The last holder may have died between marking and unlinking: unlink
    // the name here when it still names this very object.
    struct stat mine {}, named {};
    std::string path = "/dev/shm" + sharedName;
    if (fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev)
      shm_unlink(sharedName.c_str());
    return AttachResult::Dead;
  }
  const int32_t self = static_cast<int32_t>(getpid());
  uint32_t total = 0;
  HolderSlot* own = nullptr;
  HolderSlot* free = nullptr;
  for (HolderSlot& slot : block->slots) {
    int32_t pid = slot.pid.load();
    if (pid != 0 && pid != self && !ProcessAlive(pid)) {
      slot.count.store(0);
      slot.pid.store(0);
      pid = 0;
    }
    if (pid == self) own = &slot;
    if (pid == 0 && !free) free = &slot;
    if (pid != 0) total += slot.count.load();
  }
  if (total == 0) {
    block->dead.store(1);
    shm_unlink(sharedName.c_str());
    return AttachResult::Dead;
  }
  if (!own) {
    if (!free) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return AttachResult::Failed;
    }
    own = free;
    own->count.store(0);
    own->pid.store(self);
  }
  own->count.fetch_add(1);
  return AttachResult::Attached;
}

// Checks that an existing object belongs to this user, is private and has
// been initialised; maps it.
SharedEventBlock* MapExisting(int fd) {
  for (int tries = 0; tries < 10000; ++tries) {
    struct stat info {};
    if (fstat(fd, &info) != 0) break;
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (info.st_size >= static_cast<off_t>(sizeof(SharedEventBlock))) {
      void* memory = mmap(nullptr, sizeof(SharedEventBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (memory == MAP_FAILED) break;
      auto* block = static_cast<SharedEventBlock*>(memory);
      for (; tries < 10000; ++tries) {
        if (block->magic.load(std::memory_order_acquire) == kMagic) return block;
        ShortPause();
      }
      munmap(memory, sizeof(SharedEventBlock));
      break;
    }
    ShortPause();  // the creator has not sized it yet
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Opens (create == false) or creates-or-opens the named event.
HANDLE OpenNamed(const char* name, bool create, bool manualReset, bool initialState) {
  const std::string sharedName = SharedName(name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (create) {
      int fd = shm_open(sharedName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        void* memory = MAP_FAILED;
        if (fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(SharedEventBlock)) == 0)
          memory = mmap(nullptr, sizeof(SharedEventBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (memory == MAP_FAILED) {
          shm_unlink(sharedName.c_str());
          SetLastError(ERROR_NOT_ENOUGH_MEMORY);
          return nullptr;
        }
        auto* block = new (memory) SharedEventBlock();
        block->state.change.store(0);
        block->state.signalled.store(initialState ? 1 : 0);
        block->state.manualReset = manualReset ? 1 : 0;
        block->slots[0].pid.store(static_cast<int32_t>(getpid()));
        block->slots[0].count.store(1);
        block->magic.store(kMagic, std::memory_order_release);
        SetLastError(ERROR_SUCCESS);
        return new NamedEvent(block, sharedName);
      }
      if (errno != EEXIST) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return nullptr;
      }
    }
    int fd = shm_open(sharedName.c_str(), O_RDWR, 0);
    if (fd < 0) {
      if (errno == ENOENT) {
        if (create) continue;  // vanished between the two calls
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
      return nullptr;
    }
    SharedEventBlock* block = MapExisting(fd);
    if (!block) {
      close(fd);
      return nullptr;
    }
    AttachResult result = AttachHolder(block, sharedName, fd);
    close(fd);
    if (result == AttachResult::Attached) {
      SetLastError(create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return new NamedEvent(block, sharedName);
    }
    munmap(block, sizeof(SharedEventBlock));
    if (result == AttachResult::Failed) return nullptr;
    if (!create) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    ShortPause();
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

EventBase* AsEvent(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<EventBase*>(handle);
}

}  // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*attributes*/, BOOL manualReset, BOOL initialState, const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_SUCCESS);
    return new LocalEvent(manualReset != FALSE, initialState != FALSE);
  }
  return OpenNamed(name, true, manualReset != FALSE, initialState != FALSE);
}

HANDLE OpenEventA(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenNamed(name, false, false, false);
}

BOOL SetEvent(HANDLE event) {
  EventBase* object = AsEvent(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  EventBase* object = AsEvent(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Reset();
  return TRUE;
}

}  // namespace win
