/*
 * Implements events as a signal flag plus a change counter that threads sleep on with a futex. Set
 * stores the flag, then moves the counter, then wakes sleepers; a taker tries the flag through
 * TryAcquire, while watchers on standby follow the counter alone. EventBase reaches its data
 * through State(), which lies in the object itself for an unnamed event and in shared memory for a
 * named one. OpenNamed creates or attaches to that memory, and functions given a handle go through
 * AsEvent first.
 */
#include "platform/threading/Event.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <ctime>
#include <string>

#include "platform/core/LastError.h"
#include "platform/threading/Futex.h"
#include "platform/threading/SharedObject.h"
#include "platform/threading/Wait.h"
#include "platform/threading/Waitable.h"

namespace win {

namespace {

// The state of one event; for a named event it lives in shared memory, so
// it holds only lock-free, address-free atomics.
struct EventState {
  // Moved by Set and Nudge but not by Reset or a take, so a sleeper can tell that a set happened
  // even when another thread has already taken the signal.
  std::atomic<uint32_t> change;
  std::atomic<uint32_t> signalled;
  uint32_t manualReset;
  std::atomic<uint32_t> sleepers;
  std::atomic<uint32_t> standby;  // watchers that leave the signal to the sleepers
  std::atomic<uint32_t> deferred;  // a taker comes back: a set leaves the watchers be
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

bool Passed(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

class EventBase : public WaitableObject {
 public:
  bool IsEvent() const final { return true; }
  std::atomic<uint32_t>& ChangeWord() override { return State().change; }
  std::atomic<uint32_t>* SleeperCount() override { return &State().sleepers; }
  bool TryAcquire() override {
    EventState& state = State();
    // A manual-reset event keeps its signal, so any number of waits succeed until Reset.
    if (state.manualReset) return state.signalled.load(std::memory_order_acquire) != 0;
    // Looked at first: a wait tries every event it waits on, and a locked
    // exchange on an event that is not set would only fail.
    if (state.signalled.load(std::memory_order_relaxed) == 0) return false;
    // The exchange lets one of several racing takers turn 1 into 0, so a set releases a single
    // wait however often it was repeated before.
    uint32_t expected = 1;
    return state.signalled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
  }
  void Set() {
    EventState& state = State();
    // Sequentially consistent with the take, so a thread that stood aside
    // for a taker (it saw the change, then the taker still waiting) can
    // rely on the taker's next try seeing the signal.
    state.signalled.store(1, std::memory_order_seq_cst);
    // Sequentially consistent against the waiter's count-then-snapshot: a
    // waiter this misses has not yet read the change word, so cannot sleep
    // on the old value. Watchers on standby are woken only when nobody
    // else waits to take the signal.
    state.change.fetch_add(1, std::memory_order_seq_cst);
    if (state.sleepers.load(std::memory_order_seq_cst) != 0)
      platform::futex::WakeAllButStandby(state.change, ChangeWordShared());
    else if (state.standby.load(std::memory_order_seq_cst) != 0 &&
             state.deferred.load(std::memory_order_seq_cst) == 0)
      platform::futex::WakeAll(state.change, ChangeWordShared());
  }
  // A flag and not a count: however many takers set it, one WakeStandby ends it for all.
  void DeferStandby() {
    std::atomic<uint32_t>& deferred = State().deferred;
    // Looked at first: the word is shared with the setting process.
    if (deferred.load(std::memory_order_relaxed) == 0) deferred.store(1, std::memory_order_seq_cst);
  }
  void WakeStandby() {
    EventState& state = State();
    // Cleared before the wake, so later sets reach the watchers again by themselves. The change
    // count is not moved: a watcher woken here returns if an earlier set moved it, and otherwise
    // sleeps on.
    state.deferred.store(0, std::memory_order_seq_cst);
    if (state.standby.load(std::memory_order_seq_cst) != 0)
      platform::futex::WakeAll(state.change, ChangeWordShared());
  }
  // Nobody is woken, as clearing the signal can satisfy no wait.
  void Reset() { State().signalled.store(0, std::memory_order_release); }
  // The signal flag is left alone, so waiters wake to find nothing to take, unless it was set
  // already, while watchers see the count moved.
  void Nudge() {
    EventState& state = State();
    state.change.fetch_add(1, std::memory_order_seq_cst);
    platform::futex::WakeAll(state.change, ChangeWordShared());
  }
  bool WatchOnStandby(uint32_t seen, const timespec* deadline) {
    EventState& state = State();
    // Counting itself before reading the change word mirrors Set, which moves the word before
    // reading this count: either the watcher sees the move or Set sees the watcher.
    state.standby.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
      // A wake alone does not end the watch. With seen at 7, it goes on sleeping while the count
      // is 7 and leaves at 8.
      if (state.change.load(std::memory_order_seq_cst) != seen) break;
      if (deadline && Passed(*deadline)) break;
      platform::futex::WaitOnStandby(state.change, seen, ChangeWordShared(), deadline);
    }
    state.standby.fetch_sub(1, std::memory_order_seq_cst);
    return state.change.load(std::memory_order_seq_cst) != seen;
  }

 protected:
  virtual EventState& State() = 0;
};

class LocalEvent final : public EventBase {
 public:
  LocalEvent(bool manualReset, bool initialState) {
    state_.change.store(0);
    state_.signalled.store(initialState ? 1 : 0);
    state_.manualReset = manualReset ? 1 : 0;
    state_.sleepers.store(0);
    state_.standby.store(0);
    state_.deferred.store(0);
  }

 protected:
  EventState& State() override { return state_; }

 private:
  EventState state_;
};

// ---- named events ---------------------------------------------------------

constexpr uint32_t kMagic = 0x5456454C;  // "LEVT"

struct SharedEventBlock {
  // Must stay first: OpenNamed casts the mapped Header pointer to the whole block.
  platform::shared::Header header;
  EventState state;
};

class NamedEvent final : public EventBase {
 public:
  NamedEvent(SharedEventBlock* block, size_t mappedSize, std::string sharedName)
      : block_(block), mappedSize_(mappedSize), sharedName_(std::move(sharedName)) {}
  ~NamedEvent() override {
    // Detaching works on the header in the mapping, so it has to come before munmap.
    platform::shared::DetachHolder(&block_->header, sharedName_);
    munmap(block_, mappedSize_);
  }

  // Processes may map the word at different addresses; a private futex matches by address within
  // one process and would miss wakers in another.
  bool ChangeWordShared() const override { return true; }
  bool UnlinkName() { return platform::shared::UnlinkName(&block_->header, sharedName_); }

 protected:
  EventState& State() override { return block_->state; }

 private:
  SharedEventBlock* block_;
  size_t mappedSize_;
  std::string sharedName_;
};

// Opens (create == false) or creates-or-opens the named event.
HANDLE OpenNamed(const char* name, bool create, bool manualReset, bool initialState) {
  using namespace platform::shared;
  const std::string sharedName = ObjectName("event", name);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (create) {
      // O_EXCL lets one creator win; the others get EEXIST and go on to open what it made.
      int fd = shm_open(sharedName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        void* memory = MAP_FAILED;
        // The umask can take bits from the mode given to shm_open, so fchmod sets it outright. A
        // new object has length zero and needs its size before it is used through a mapping.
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
        block->state.sleepers.store(0);
        block->state.standby.store(0);
        block->state.deferred.store(0);
        // Done last, so the state is filled in before the header is made valid.
        InitialiseHeader(&block->header, kMagic);
        SetLastError(ERROR_SUCCESS);
        return new NamedEvent(block, sizeof(SharedEventBlock), sharedName);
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
    size_t mappedSize = 0;
    Header* header = MapExisting(fd, sizeof(SharedEventBlock), kMagic, &mappedSize);
    if (!header) {
      close(fd);
      return nullptr;
    }
    AttachResult result = AttachHolder(header, sharedName, fd);
    close(fd);
    if (result == AttachResult::Attached) {
      SetLastError(create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return new NamedEvent(reinterpret_cast<SharedEventBlock*>(header), mappedSize, sharedName);
    }
    munmap(header, mappedSize);
    if (result == AttachResult::Failed) return nullptr;
    // Neither attached nor failed: the object found could not be joined. An open reports the name
    // as missing; a create pauses and tries again, up to 1000 rounds in all.
    if (!create) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    ShortPause();
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Null for the two empty handle values and for objects that are not events. Any other value is
// dereferenced, so it must be a live handle.
EventBase* AsEvent(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  WaitableObject* waitable = handle->AsWaitableObject();
  // Only EventBase answers IsEvent.
  return waitable && waitable->IsEvent() ? static_cast<EventBase*>(waitable) : nullptr;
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

namespace platform {

uint32_t EventStateChanges(HANDLE event) {
  win::EventBase* object = win::AsEvent(event);
  return object ? object->ChangeWord().load(std::memory_order_seq_cst) : 0;
}

bool WatchEventOnStandby(HANDLE event, uint32_t seen, DWORD milliseconds) {
  win::EventBase* object = win::AsEvent(event);
  if (!object) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return false;
  }
  object->AddRef();  // kept through the watch, as a wait keeps what it waits on
  // An absolute time, so sleeping again after an early wake does not lengthen the watch. INFINITE
  // leaves it unused and passes null.
  timespec deadline{};
  if (milliseconds != win::INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  const bool moved = object->WatchOnStandby(seen, milliseconds != win::INFINITE ? &deadline : nullptr);
  object->Release();
  return moved;
}

bool NudgeEvent(HANDLE event) {
  win::EventBase* object = win::AsEvent(event);
  if (!object) return false;
  object->Nudge();
  return true;
}

bool DeferEventStandby(HANDLE event) {
  win::EventBase* object = win::AsEvent(event);
  if (!object) return false;
  object->DeferStandby();
  return true;
}

bool WakeEventStandby(HANDLE event) {
  win::EventBase* object = win::AsEvent(event);
  if (!object) return false;
  object->WakeStandby();
  return true;
}

bool UnlinkEventName(HANDLE event) {
  // The cast turns null and unnamed events alike into null, so both report false.
  auto* named = dynamic_cast<win::NamedEvent*>(win::AsEvent(event));
  return named != nullptr && named->UnlinkName();
}

}  // namespace platform
