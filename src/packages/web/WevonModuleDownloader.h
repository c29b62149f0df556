#pragma once
// Fetches the modules of a web bundle in the background while the loading
// engine goes on with a load, on up to four threads, and checks each file
// against the SHA-512 digest the bundle data gave for it. A download is
// written to a private temporary file and put at the module's path only
// once its digest matches, so a file at that path is always a verified
// one; a verified file is never fetched again.
//
// Calling order: SetModules; StartDownloads when it counted modules;
// optionally Cancel; WaitForDownloads (0, 2 or 6); after 2 optionally start
// and wait again. Setting the modules and starting are refused during a
// run. The destructor cancels the run and waits for its threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packages/WevonClient.h"
#include "packages/web/ModuleDownloaderProgress.h"
#include "platform/core/WinTypes.h"

class DeviceModule;
class WevonModuleDownloader;

// One module to fetch.
struct ModuleDownloadRecord {
  std::string localPath;            // as the module knows it (ANSI code page)
  std::string expectedDigest;       // 128 hexadecimal digits, either case
  std::u16string downloadAddress;
  std::u16string localPathWide;
};

// What one download thread works with.
struct DownloadThreadParams {
  WevonClient* client = nullptr;
  HWND* ownerWindow = nullptr;
  const std::vector<ModuleDownloadRecord>* list = nullptr;
  int32_t first = 0;
  int32_t count = 0;
  std::atomic<int32_t>* done = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  WevonModuleDownloader* owner = nullptr;  // its pause between attempts and its end signal
};

class WevonModuleDownloader {
 public:
  static constexpr int32_t kMaxThreads = 4;
  static constexpr int32_t kParallelFrom = 20;  // fewer modules use one thread
  static constexpr int32_t kAttempts = 3;
  static constexpr uint32_t kRetryPauseMs = 10000;
  static constexpr uint32_t kWaitStepMs = 500;

  // Thread exit codes.
  static constexpr DWORD kThreadDone = 0;
  static constexpr DWORD kThreadServerUnavailable = 1;
  static constexpr DWORD kThreadCancelled = 2;
  static constexpr DWORD kThreadFailed = 3;

  // The pause between attempts; the default waits and ends early on a
  // cancel.
  using Sleeper = std::function<void(uint32_t milliseconds)>;
  // Waits up to the time given for every thread to end; true when they have.
  using ThreadWait = std::function<bool(uint32_t milliseconds)>;
  // One step of WaitForDownloads: gets the step's length and the real wait,
  // answers whether every thread has ended. The default is the real wait.
  using StepClock = std::function<bool(uint32_t milliseconds, const ThreadWait& wait)>;
  // Starts thread `index` on `body`; throws std::system_error when it
  // cannot. The default makes a std::thread.
  using ThreadStarter = std::function<std::thread(int32_t index, std::function<void()> body)>;

  // The owner window parents the authentication prompt (may be null); the
  // progress sink is not owned (may be null).
  WevonModuleDownloader(HWND ownerWindow, WevonModuleDownloaderProgressCB* progress);
  ~WevonModuleDownloader();
  WevonModuleDownloader(const WevonModuleDownloader&) = delete;
  WevonModuleDownloader& operator=(const WevonModuleDownloader&) = delete;

  // Takes the modules that are web downloads; -1 during a run, else their
  // number.
  int32_t SetModules(const std::vector<std::shared_ptr<DeviceModule>>& modules);
  // False during a run; true otherwise, also when there is nothing to fetch.
  bool StartDownloads();
  // Threads stop before their next module; a download in progress goes on.
  void Cancel();
  // 0 every thread finished its share, 2 one failed, 6 cancelled (which wins).
  // Reports progress through the sink every wait step.
  int32_t WaitForDownloads();

  void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  void SetStepClock(StepClock clock) { stepClock_ = std::move(clock); }
  void SetThreadStarter(ThreadStarter starter) { threadStarter_ = std::move(starter); }

  int32_t ThreadCount() const { return threadCount_; }
  int32_t ModuleCount() const { return moduleCount_; }
  bool IsBusy() const { return busy_; }
  const std::vector<ModuleDownloadRecord>& Records() const { return list_; }
  // The first record and the number of records of thread k in this run.
  int32_t ShareFirst(int32_t k) const { return params_[k].first; }
  int32_t ShareCount(int32_t k) const { return params_[k].count; }

 private:
  static DWORD DownloadThread(const DownloadThreadParams& params);
  static DWORD DownloadShare(const DownloadThreadParams& params);

  void ResetRun();
  void Pause(uint32_t milliseconds);
  void ThreadEnded(int32_t index, DWORD exitCode);
  bool WaitForThreads(uint32_t milliseconds);
  void JoinThreads();

  HWND ownerWindow_ = nullptr;
  WevonModuleDownloaderProgressCB* progress_ = nullptr;
  WevonClient client_;
  int32_t threadCount_ = 0;
  int32_t moduleCount_ = 0;
  bool busy_ = false;
  std::atomic<bool> cancelled_{false};
  DownloadThreadParams params_[kMaxThreads];
  std::atomic<int32_t> done_[kMaxThreads];
  // Joinable threads: waiting for one also waits for everything its exit
  // runs, so nothing of a run outlives WaitForDownloads.
  std::thread threads_[kMaxThreads];
  DWORD exitCodes_[kMaxThreads] = {};  // under lock_
  DWORD threadIds_[kMaxThreads] = {};  // under lock_
  std::vector<ModuleDownloadRecord> list_;

  Sleeper sleeper_;
  StepClock stepClock_;
  ThreadStarter threadStarter_;
  std::mutex lock_;
  std::condition_variable changed_;
  int32_t running_ = 0;  // threads started and not yet ended, under lock_
};
