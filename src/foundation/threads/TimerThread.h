#pragma once
// The one process-wide timer service: a thread that keeps one-shot timers
// in a min-heap by due time, sleeps until the earliest is due or the
// schedule changes, and calls each due timer on its own thread. Created by
// the first AddTimer, stopped and deleted when the last user goes.

#include <cstdint>
#include <memory>

#include "foundation/threads/RecursiveMutex.h"
#include "foundation/threads/SyncEvent.h"
#include "foundation/threads/Thread.h"
#include "platform/core/WinTypes.h"

class Timer;

class TimerListener {
 public:
  virtual ~TimerListener() = default;
  virtual void TimerFired(Timer* timer) = 0;
};

// A timer's owner derives from Timer; the service uses only these fields.
class Timer {
 public:
  explicit Timer(int32_t periodMs = 0, TimerListener* listener = nullptr)
      : listener(listener), period(periodMs) {}
  virtual ~Timer() = default;

  // Called on the timer thread when due, without the service's lock held.
  virtual void OnTimer() { Notify(); }

  void Notify();
  // Milliseconds left; false (and 0) once overdue.
  bool Remaining(int32_t* milliseconds) const;

  bool queued = false;
  DWORD armedAt = 0;
  DWORD due = 0;
  DWORD previousDue = 0;
  int32_t position = 0;  // 1-based heap position, 0 when not queued
  TimerListener* listener;
  int32_t period;
};

class TimerThread : public Thread {
 public:
  TimerThread();
  ~TimerThread() override;

  static bool AddTimer(Timer* timer);
  static void RemoveTimer(Timer* timer);
  static TimerThread* Instance();
  static void AddUser();
  static void ReleaseUser();
  // False when there is no instance.
  static bool IsInstanceHeapValid();

  bool Schedule(Timer* timer);
  void Unschedule(Timer* timer);
  bool IsHeapValid();

  // Tick source of the service (tests make the counter wrap); null
  // restores the system's.
  using TickSource = DWORD (*)();
  static void SetTickSource(TickSource source);
  static DWORD Now();

 protected:
  void Run() override;

 private:
  Timer*& At(int32_t position) { return heap_[position - 1]; }
  void Place(int32_t position, Timer* timer);
  void SiftUp(int32_t position);
  void SiftDown(int32_t position);
  void Append(Timer* timer);

  std::unique_ptr<Timer*[]> heap_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t growth_ = 100;
  RecursiveMutex lock_;
  SyncEvent wake_{false, false};
};

// Holds one user reference of the timer service for its lifetime.
class TimerThreadUser {
 public:
  TimerThreadUser() { TimerThread::AddUser(); }
  ~TimerThreadUser() { TimerThread::ReleaseUser(); }
  TimerThreadUser(const TimerThreadUser&) = delete;
  TimerThreadUser& operator=(const TimerThreadUser&) = delete;
};
