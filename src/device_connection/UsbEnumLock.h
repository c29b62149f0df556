#pragma once
// Serialises USB enumeration of handhelds across the programs of the suite
// with one system-wide lock, owned by a worker thread so that lock and
// unlock may come from different threads; USBEnumLock takes and gives it
// back around one operation.

#include <atomic>
#include <cstdint>

#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/Thread.h"

class USBEnumManager : public Thread {
 public:
  // The lock's name, the same in every program that takes part.
  static constexpr const char* kLockName = "QOR-SORVANE-{6D1E3A7C-2F48-4B9D-9C51-0A7E3B2D4F16}";

  static USBEnumManager* Initialize();
  static USBEnumManager* Instance();
  static void Finalize();

  // Returns once the worker has tried, whether or not it took the lock.
  void Lock(uint32_t maximumWaitMs);
  // Returns at once; the delay and the release run on the worker.
  void Unlock(uint32_t delayMs);

  ~USBEnumManager() override;

 protected:
  void Run() override;

 private:
  USBEnumManager();

  std::atomic<uint32_t> maximumWait_{0};
  std::atomic<uint32_t> delay_{0};
  SyncEvent lockRequest_;
  SyncEvent lockAnswered_;
  SyncEvent unlockRequest_;
};

class USBEnumLock {
 public:
  USBEnumLock(bool take, uint32_t delayMs);
  ~USBEnumLock();
  USBEnumLock(const USBEnumLock&) = delete;
  USBEnumLock& operator=(const USBEnumLock&) = delete;

  // The wait of every later lock (180000 ms by default).
  static void SetMaximumWait(uint32_t milliseconds);

 private:
  USBEnumManager* manager_ = nullptr;
  uint32_t delay_;
};
