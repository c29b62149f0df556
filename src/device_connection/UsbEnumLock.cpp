/*
 * Hands lock and unlock requests from any thread to one worker, which alone takes and releases the
 * system-wide mutex. Lock sets an event and blocks until the worker answers, while Unlock stores a
 * delay, sets an event and returns. Run counts the holds within this process, so the mutex is
 * taken for the first and released for the last. Initialize must have run before a USBEnumLock is
 * made, or that guard does nothing.
 */
#include "device_connection/UsbEnumLock.h"

#include <cerrno>
#include <mutex>

#include "logging/clogger/CLogger.h"
#include "platform/threading/SystemWideLock.h"

namespace {

std::mutex g_instanceLock;
USBEnumManager* g_instance = nullptr;
std::atomic<uint32_t> g_maximumWait{180000};

}  // namespace

USBEnumManager::USBEnumManager()
    : lockRequest_(false, false), lockAnswered_(false, false), unlockRequest_(false, false) {}

USBEnumManager::~USBEnumManager() {
  // The limit is the last unlock delay plus 1000, since the worker may have to sleep that delay
  // before it can end: a delay of 5000 gives 6000.
  Stop(static_cast<int32_t>(delay_.load() + 1000));
  lockRequest_.Close();
  lockAnswered_.Close();
  unlockRequest_.Close();
}

USBEnumManager* USBEnumManager::Initialize() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  if (!g_instance) {
    LOG_PRINT("USBEnumManager", 20, "Initialize");
    g_instance = new USBEnumManager;
    g_instance->Start();
  }
  return g_instance;
}

USBEnumManager* USBEnumManager::Instance() {
  std::lock_guard<std::mutex> hold(g_instanceLock);
  return g_instance;
}

void USBEnumManager::Finalize() {
  USBEnumManager* gone = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    // The pointer is taken out under the lock but deleted after it, so calls to Instance() aren't
    // held up while the worker stops.
    gone = g_instance;
    g_instance = nullptr;
  }
  LOG_PRINT("USBEnumManager", 20, "Finalize");
  delete gone;
}

void USBEnumManager::Lock(uint32_t maximumWaitMs) {
  LOG_PRINT("USBEnumManager", 20, "Lock requested, maximum wait = %d ms", maximumWaitMs);
  // Stored before the event is set, so that the worker finds the new wait when it wakes.
  maximumWait_ = maximumWaitMs;
  lockRequest_.Set();
  lockAnswered_.Wait(~uint64_t{0});
  LOG_PRINT("USBEnumManager", 20, "Lock acquired");
}

void USBEnumManager::Unlock(uint32_t delayMs) {
  LOG_PRINT("USBEnumManager", 20, "Unlock requested, delay = %d ms", delayMs);
  delay_ = delayMs;
  unlockRequest_.Set();
}

void USBEnumManager::Run() {
  LOG_PRINT("USBEnumManager", 20, "Creating mutex");
  platform::SystemWideLock mutex;
  if (!mutex.Open(kLockName)) LOG_PRINT("USBEnumManager", 1, "Unable to create mutex: %d", errno);
  // Lock requests answered while the lock is held; the last unlock
  // releases it.
  uint32_t holds = 0;
  // The sleep comes before the release, so other programs stay locked out for the delay. The
  // worker handles no other request meanwhile, and a Lock made then waits until the release is
  // done.
  auto release = [&] {
    SleepMilliseconds(delay_);
    if (!mutex.Release()) LOG_PRINT("USBEnumSerializer", 1, "Unexpected error unlocking mutex: %d", errno);
    holds = 0;
  };
  // The wait's answer is the place in this array counted from 1: 1 stop, 2 lock, 3 unlock.
  SyncEvent* events[] = {&StopEvent(), &lockRequest_, &unlockRequest_};
  for (;;) {
    int which = SyncEvent::WaitForMultiple(3, events, ~uint64_t{0}, false);
    if (which == 2) {
      // Two locks bring the count to 2; the first unlock lowers it to 1 and the second releases
      // the mutex.
      if (holds > 0) {
        ++holds;
      } else if (mutex.IsOpen()) {
        switch (mutex.Acquire(maximumWait_)) {
          case platform::LockResult::Acquired:
            holds = 1;
            break;
          // The former owner ended without releasing, but ownership has still passed to this
          // thread, so it counts as a hold.
          case platform::LockResult::Abandoned:
            LOG_PRINT("USBEnumManager", 10, "Acquired abandoned mutex");
            holds = 1;
            break;
          case platform::LockResult::TimedOut:
          case platform::LockResult::Failed:
            LOG_PRINT("USBEnumManager", 1, "Mutex acquisition timed out");
            break;
        }
      }
      // Set on success, timeout and an unopened mutex alike, because Lock waits for it without
      // limit. After a failed try the count stays 0 and the matching unlock does nothing.
      lockAnswered_.Set();
    } else if (which == 3) {
      if (holds > 1)
        --holds;
      else if (holds == 1)
        release();
    } else if (which == 1) {
      // However many holds remain, one release ends them all when the thread stops.
      if (holds > 0) release();
      break;
    }
  }
  mutex.Close();
}

USBEnumLock::USBEnumLock(bool take, uint32_t delayMs) : delay_(delayMs) {
  if (!take) return;
  // When this gives null, or the lock wasn't wanted, manager_ stays null and the destructor has
  // nothing to unlock.
  manager_ = USBEnumManager::Instance();
  if (!manager_) {
    LOG_PRINT("USBEnumManager", 10, "No enumeration manager: the operation goes on without the lock");
    return;
  }
  manager_->Lock(g_maximumWait);
}

USBEnumLock::~USBEnumLock() {
  if (manager_) manager_->Unlock(delay_);
}

void USBEnumLock::SetMaximumWait(uint32_t milliseconds) { g_maximumWait = milliseconds; }
