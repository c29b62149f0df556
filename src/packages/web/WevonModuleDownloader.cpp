/*
 * Splits a list of module records over background threads, has each thread bring its files to the
 * expected SHA-512 digest, and folds the exit codes into one result. SetModules builds the
 * records, StartDownloads gives each thread a contiguous range, and DownloadShare works through it
 * while WaitForDownloads reports progress from the per-thread counters. lock_ guards exit codes,
 * thread ids and the running count; changed_ wakes waiters on a cancel, a published id or a
 * thread's end. busy_ stays set until WaitForDownloads has joined the threads, so a started run
 * must be waited for before the next.
 */
#include "packages/web/WevonModuleDownloader.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "foundation/files/FolderHelpers.h"
#include "foundation/text/HexText.h"
#include "logging/clogger/CLogger.h"
#include "packages/text/FileDigest.h"
#include "packages/web/DigestingFileSink.h"
#include "packages/web/DownloadStrings.h"
#include "packages/web/ProgressStatusCallback.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Apartment.h"
#include "platform/filesystem/PathMapping.h"
#include "programmers/modules/DeviceModule.h"

namespace {

constexpr size_t kDigestSize = QOR_CFP::kSha512DigestSize;

// The first call only measures. The length is passed explicitly, so no terminator is counted and
// the string gets exactly the converted units. Empty or unconvertible text gives an empty string,
// and DownloadShare fails a record whose address is empty.
std::u16string WideFromAnsi(const std::string& text) {
  if (text.empty()) return {};
  int units = win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<size_t>(units), u'\0');
  win::MultiByteToWideChar(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Hex(const uint8_t* digest) {
  std::string text;
  BytesToHex(&text, digest, kDigestSize);
  return text;
}

// The file the download writes, as Linux names it; empty when the wide
// path cannot be converted.
std::string FilePath(const ModuleDownloadRecord& record) {
  std::string narrow;
  if (!platform::WidePathToNarrow(record.localPathWide.c_str(), narrow) || narrow.empty()) return {};
  return platform::ResolvePath(narrow);
}

}  // namespace

WevonModuleDownloader::WevonModuleDownloader(HWND ownerWindow, WevonModuleDownloaderProgressCB* progress)
    : ownerWindow_(ownerWindow), progress_(progress) {
  for (auto& done : done_) done = 0;
}

WevonModuleDownloader::~WevonModuleDownloader() {
  // The threads work on this object: it goes only once they have ended.
  Cancel();
  JoinThreads();
}

// Null entries and modules that are no web downloads lower the count, so after the loop
// moduleCount_ equals the size of list_: five modules, two of them local, give 3.
int32_t WevonModuleDownloader::SetModules(const std::vector<std::shared_ptr<DeviceModule>>& modules) {
  if (busy_) return -1;
  moduleCount_ = static_cast<int32_t>(modules.size());
  if (moduleCount_ < 1) return moduleCount_;
  list_.clear();
  for (const auto& module : modules) {
    if (!module || !module->IsWebDownload()) {
      --moduleCount_;
      continue;
    }
    ModuleDownloadRecord record;
    // A std::string must not be built from null, so a missing path becomes an empty one, which
    // DownloadShare refuses.
    record.localPath = module->GetPath() ? module->GetPath() : "";
    record.expectedDigest = module->GetDownloadDigest();
    record.downloadAddress = WideFromAnsi(module->GetDownloadAddress());
    record.localPathWide = WideFromAnsi(record.localPath);
    list_.push_back(std::move(record));
  }
  return moduleCount_;
}

// Also clears an earlier cancel, so a Cancel made before StartDownloads does not stop the new run.
// No thread may be active here, because the threads read params_ without the lock.
void WevonModuleDownloader::ResetRun() {
  threadCount_ = 0;
  busy_ = false;
  cancelled_ = false;
  for (int32_t k = 0; k < kMaxThreads; ++k) {
    params_[k] = DownloadThreadParams{};
    done_[k] = 0;
    exitCodes_[k] = kThreadFailed;
    threadIds_[k] = 0;
  }
  std::lock_guard<std::mutex> hold(lock_);
  running_ = 0;
}

bool WevonModuleDownloader::StartDownloads() {
  if (busy_) return false;
  ResetRun();
  if (moduleCount_ <= 0) return true;
  busy_ = true;
  threadCount_ = moduleCount_ < kParallelFrom ? 1 : kMaxThreads;
  const int32_t share = moduleCount_ / kMaxThreads;
  int32_t first = 0;
  for (int32_t k = 0; k < threadCount_; ++k) {
    DownloadThreadParams& params = params_[k];
    params.client = &client_;
    params.ownerWindow = &ownerWindow_;
    params.list = &list_;
    params.first = first;
    // The last thread takes the remainder: 22 modules give a share of 5 and counts of 5, 5, 5 and
    // 7. With 19 modules the only thread is also the last and takes all 19.
    params.count = k == threadCount_ - 1 ? static_cast<int32_t>(list_.size()) - first : share;
    params.done = &done_[k];
    params.cancelled = &cancelled_;
    params.owner = this;
    first += share;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Counted before the thread exists, so a thread that ends at once lowers a count that
      // already includes it.
      ++running_;
      exitCodes_[k] = kThreadFailed;
      threadIds_[k] = 0;
    }
    auto body = [this, k] {
      {
        std::lock_guard<std::mutex> hold(lock_);
        threadIds_[k] = static_cast<DWORD>(gettid());
      }
      changed_.notify_all();
      ThreadEnded(k, DownloadThread(params_[k]));
    };
    try {
      threads_[k] = threadStarter_ ? threadStarter_(k, body) : std::thread(body);
    } catch (const std::system_error&) {
    }
    // A caught exception and a starter that returned an empty thread both arrive here. The count
    // is taken back, or the wait for running_ to reach 0 would never end.
    if (!threads_[k].joinable()) {
      // Its share is not fetched: the run fails.
      {
        std::lock_guard<std::mutex> hold(lock_);
        --running_;
      }
      LOG_PRINT("Loader", 1, "Download thread %i could not be started.", static_cast<int>(k));
      continue;
    }
    DWORD id;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Blocks until the body has published its id, so a custom starter must let the body run
      // without waiting for StartDownloads to return.
      changed_.wait(hold, [&] { return threadIds_[k] != 0; });
      id = threadIds_[k];
    }
    LOG_PRINT("Loader", 20, "Download thread %i (id: 0x%x) started.", static_cast<int>(k), static_cast<unsigned>(id));
  }
  return true;
}

void WevonModuleDownloader::Cancel() {
  {
    // The flag is atomic but still set under the lock; otherwise the change could fall between the
    // test in Pause and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

void WevonModuleDownloader::Pause(uint32_t milliseconds) {
  if (sleeper_) {
    sleeper_(milliseconds);
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return cancelled_.load(); });
}

// The exit code is stored under the same lock and before the count drops, so whoever sees running_
// at 0 finds every code in place.
void WevonModuleDownloader::ThreadEnded(int32_t index, DWORD exitCode) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    exitCodes_[index] = exitCode;
    --running_;
  }
  changed_.notify_all();
}

bool WevonModuleDownloader::WaitForThreads(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return running_ == 0; });
}

void WevonModuleDownloader::JoinThreads() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

int32_t WevonModuleDownloader::WaitForDownloads() {
  if (threadCount_ == 0) return cancelled_ ? 6 : 0;
  const ThreadWait wait = [this](uint32_t milliseconds) { return WaitForThreads(milliseconds); };
  for (;;) {
    bool ended = stepClock_ ? stepClock_(kWaitStepMs, wait) : wait(kWaitStepMs);
    if (ended) break;
    // A step that runs out is no failure: it only triggers a progress report, and there is no
    // overall time limit.
    LOG_PRINT("Loader", 10, "Module download timeout.");
    int32_t sum = 0;
    for (int32_t k = 0; k < threadCount_; ++k) sum += done_[k].load();
    if (sum > moduleCount_) sum = moduleCount_;
    if (progress_) progress_->ReportProgress(DownloadedModulesText(sum, moduleCount_), sum, moduleCount_);
  }
  LOG_PRINT("Loader", 20, "All download threads finished.");

  int32_t result = 0;
  // Every thread has signalled its end; joining waits only for its exit.
  JoinThreads();
  for (int32_t k = 0; k < threadCount_; ++k) {
    DWORD code;
    {
      // A thread that never started keeps kThreadFailed: its share was not fetched.
      std::lock_guard<std::mutex> hold(lock_);
      code = exitCodes_[k];
    }
    // A cancelled thread leaves result alone, because the flag tested at the end already turns the
    // answer into 6.
    if (code == kThreadCancelled) {
      LOG_PRINT("Loader", 1, "Downloading device modules is cancelled.");
    } else if (code != kThreadDone) {
      result = 2;
      LOG_PRINT("Loader", 1, "Thread %i: Failed to download device modules.", static_cast<int>(k));
    }
  }
  busy_ = false;
  return cancelled_ ? 6 : result;
}

// COM is set up per thread. CoUninitialize may only balance a successful call, and the share is
// worked through even when the set-up failed.
DWORD WevonModuleDownloader::DownloadThread(const DownloadThreadParams& params) {
  HRESULT com = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
  DWORD code = DownloadShare(params);
  if (win::SUCCEEDED(com)) win::CoUninitialize();
  return code;
}

// The first module that fails ends the share and leaves the later ones untried. A new run passes
// quickly over files that already match and so resumes near the failure.
DWORD WevonModuleDownloader::DownloadShare(const DownloadThreadParams& params) {
  const std::vector<ModuleDownloadRecord> list = *params.list;
  for (int32_t i = 0; i < params.count; ++i) {
    const size_t index = static_cast<size_t>(params.first + i);
    if (*params.cancelled) return kThreadCancelled;
    if (index >= list.size()) return kThreadFailed;
    const ModuleDownloadRecord& record = list[index];
    if (record.localPath.empty() || record.expectedDigest.empty() || record.downloadAddress.empty())
      return kThreadFailed;
    const std::string path = FilePath(record);
    if (path.empty()) return kThreadFailed;

    // Unfilled bytes stay zero, so a short or broken digest text never matches.
    uint8_t expected[kDigestSize] = {};
    HexToBytes(expected, kDigestSize, record.expectedDigest);

    uint8_t actual[kDigestSize];
    if (computeFileSHA512(path.c_str(), actual)) {
      if (std::memcmp(actual, expected, kDigestSize) == 0) {
        ++*params.done;
        continue;
      }
      // A file that is already gone is as good as removed, so ENOENT is accepted.
      if (unlink(path.c_str()) != 0 && errno != ENOENT) return kThreadFailed;
    }
    const size_t slash = path.rfind('/');
    // For /opt/m/a.bin this makes /opt/m; a file directly under the root has its slash at 0 and
    // needs no directory.
    if (slash != std::string::npos && slash > 0) EnsureDirectory(path.substr(0, slash).c_str());

    // Logged without any "user:password@" it may carry.
    const std::string address = WevonClient::WithoutCredentials(record.downloadAddress);
    bool verified = false;
    // Only results 1996 and 1995 come round again, at most three attempts with two pauses between
    // them; every other failure returns at once.
    for (int32_t attempt = 1; attempt <= kAttempts && !verified; ++attempt) {
      if (attempt > 1) {
        params.owner->Pause(kRetryPauseMs);
        if (*params.cancelled) return kThreadCancelled;
      }
      // A new sink for each attempt keeps the bytes of a broken transfer out of the next digest.
      DigestingFileSink sink(path);
      CProgressStatusCallback callback(params.ownerWindow, &sink, nullptr);
      std::string error;
      const int32_t result = params.client->DownloadFile(record.downloadAddress, &callback, &error);
      if (result == 0) {
        uint8_t digest[kDigestSize];
        if (!sink.Finish(digest)) {
          LOG_PRINT("Loader", 1, "Failed to compute module hash \"%s\"", record.localPath.c_str());
          return kThreadFailed;
        }
        if (std::memcmp(digest, expected, kDigestSize) != 0) {
          LOG_PRINT("Loader", 1, "Mismatch module hash \"%s\"", record.localPath.c_str());
          LOG_PRINT("Loader", 1, "Expected module hash \"%s\"", Hex(expected).c_str());
          LOG_PRINT("Loader", 1, "Actual module hash \"%s\"", Hex(digest).c_str());
          return kThreadFailed;
        }
        if (!sink.Commit()) {
          LOG_PRINT("Loader", 1, "Failed to save module \"%s\"", record.localPath.c_str());
          return kThreadFailed;
        }
        verified = true;
      } else if (result == 1996) {
        LOG_PRINT("Loader", 1, "Failed to download device module \"%s\" (Server is unavailable. %s)",
                  address.c_str(), error.c_str());
        if (attempt == kAttempts) {
          LOG_PRINT("Loader", 1, "Failed to download device module \"%s\" (Server is unavailable. %s)",
                    address.c_str(), error.c_str());
          return kThreadServerUnavailable;
        }
      } else if (result == 1995) {
        LOG_PRINT("Loader", 1, "Failed to download device module \"%s\" (Proxy Server is unavailable. %s)",
                  address.c_str(), error.c_str());
        if (attempt == kAttempts) {
          LOG_PRINT("Loader", 1, "Failed to download device module \"%s\" (%s)", address.c_str(),
                    error.c_str());
          return kThreadFailed;
        }
      } else {
        LOG_PRINT("Loader", 1, "Failed to download device module \"%s\" (%s)", address.c_str(),
                  error.c_str());
        return kThreadFailed;
      }
    }
    ++*params.done;
  }
  return kThreadDone;
}
