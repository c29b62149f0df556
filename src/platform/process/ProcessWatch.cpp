#include "platform/process/ProcessWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/LastError.h"
#include "platform/threading/Futex.h"
#include "platform/threading/Waitable.h"

namespace {

constexpr int kPollStepMs = 250;

// Through the system call: the C library's wrapper may be missing.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

std::atomic<bool> g_forcePolling{false};

// A zombie has ended although kill() still finds it.
bool HasEnded(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* stat = std::fopen(path, "r");
  if (!stat) return true;
  char line[512];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  if (!read) return true;
  // "pid (name) S ...": the state follows the last ")".
  const char* close = nullptr;
  for (const char* c = line; *c; ++c)
    if (*c == ')') close = c;
  return close && close[1] == ' ' && close[2] == 'Z';
}

class ProcessObject;

// One watched process; the watcher owns it, the handle's object points at
// it until the object goes.
struct WatchEntry {
  pid_t pid = 0;
  int pidfd = -1;  // -1: looked at by polling
  ProcessObject* owner = nullptr;
};

class ProcessWatcher {
 public:
  static ProcessWatcher& Instance() {
    // Never destroyed: handles may outlive static destruction.
    static ProcessWatcher* watcher = new ProcessWatcher;
    return *watcher;
  }

  void Add(std::shared_ptr<WatchEntry> entry) {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.push_back(std::move(entry));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    Wake();
  }
  // The object goes: the entry is dropped (and its pidfd closed) by the
  // watcher thread, so no descriptor it polls is ever closed under it.
  void Forget(WatchEntry& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    entry.owner = nullptr;
    Wake();
  }
  std::mutex& Lock() { return lock_; }

 private:
  ProcessWatcher() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }
  void Run();

  std::mutex lock_;
  std::vector<std::shared_ptr<WatchEntry>> entries_;
  std::thread thread_;
  int wake_;
};

class ProcessObject final : public win::WaitableObject {
 public:
  explicit ProcessObject(std::shared_ptr<WatchEntry> entry) : entry_(std::move(entry)) {}
  std::atomic<uint32_t>& ChangeWord() override { return change_; }
  bool TryAcquire() override { return ended_.load(std::memory_order_acquire); }

  // Under the watcher's lock.
  void MarkEnded() {
    ended_.store(true, std::memory_order_release);
    change_.fetch_add(1, std::memory_order_seq_cst);
    platform::futex::WakeAll(change_, false);
  }

 protected:
  ~ProcessObject() override { ProcessWatcher::Instance().Forget(*entry_); }

 private:
  std::shared_ptr<WatchEntry> entry_;
  std::atomic<uint32_t> change_{0};
  std::atomic<bool> ended_{false};
};

void ProcessWatcher::Run() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<WatchEntry>> polled;
    bool anyPolling = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::vector<std::shared_ptr<WatchEntry>> kept;
      for (std::shared_ptr<WatchEntry>& entry : entries_) {
        if (!entry->owner) {
          if (entry->pidfd >= 0) close(entry->pidfd);
          continue;
        }
        if (entry->pidfd < 0) {
          if (HasEnded(entry->pid)) {
            entry->owner->MarkEnded();
            continue;
          }
          anyPolling = true;
        } else {
          fds.push_back(pollfd{entry->pidfd, POLLIN, 0});
          polled.push_back(entry);
        }
        kept.push_back(entry);
      }
      entries_.swap(kept);
    }
    fds.push_back(pollfd{wake_, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), anyPolling ? kPollStepMs : -1);
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    if (fds.back().revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < polled.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      WatchEntry& entry = *polled[i];
      if (entry.owner) entry.owner->MarkEnded();
      // Ended: nothing more to watch; the entry goes on the next round.
      close(entry.pidfd);
      entry.pidfd = -1;
      entry.owner = nullptr;
    }
  }
}

}  // namespace

namespace win {

HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  if (desiredAccess != SYNCHRONIZE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (processId == 0 || processId > static_cast<DWORD>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto entry = std::make_shared<WatchEntry>();
  entry->pid = static_cast<pid_t>(processId);
  if (!g_forcePolling.load()) {
    // The descriptor is made close-on-exec. Without pidfds (or without a
    // descriptor to spare) the process is looked at by polling.
    entry->pidfd = OpenPidfd(entry->pid);
    if (entry->pidfd < 0 && (errno == ESRCH || errno == EINVAL)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  if (entry->pidfd < 0 && kill(entry->pid, 0) != 0 && errno == ESRCH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new ProcessObject(entry);
  {
    std::lock_guard<std::mutex> hold(ProcessWatcher::Instance().Lock());
    entry->owner = object;
  }
  ProcessWatcher::Instance().Add(std::move(entry));
  return object;
}

}  // namespace win

namespace platform {

void SetProcessWatchPollingForTesting(bool polling) { g_forcePolling.store(polling); }

}  // namespace platform
