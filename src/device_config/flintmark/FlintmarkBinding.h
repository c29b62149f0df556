#pragma once
// The process-wide binding of the serial programmer library Flintmark: the
// loaded library, its function table and the host callbacks that forward
// to the current notifier. Made on first use and kept, with the library
// loaded, until the process ends.

#include <atomic>

#include "device_config/flintmark/FlintmarkNotifier.h"
#include "flintmark/FlintmarkAbi.h"

class FlintmarkBinding {
 public:
  // Results of getFlintmark.
  static constexpr int kBound = 0;
  static constexpr int kNotFound = 1;
  static constexpr int kUnusable = 2;

  // The registry place of the library's folder.
  static constexpr const char* kRegistryKey = "Software\\Orvanta\\Sorvane";
  static constexpr const char* kRegistryValue = "Path";
  static constexpr const char* kLibraryName = "Flintmark.DLL";

  FlintmarkBinding(const FlintmarkBinding&) = delete;
  FlintmarkBinding& operator=(const FlintmarkBinding&) = delete;

  // The binding when it exists, without loading anything.
  static FlintmarkBinding* Current();

  const FlintmarkApi& Api() const { return functions_; }
  void SetNotifier(FlintmarkNotifier* notifier) { notifier_.store(notifier); }
  FlintmarkNotifier* GetNotifier() const { return notifier_.load(); }

 private:
  friend FlintmarkBinding* getFlintmark(int* result);
  FlintmarkBinding() = default;
  // kBound, or the failure; on failure the library is freed again.
  int Load();

  void* library_ = nullptr;
  FlintmarkApi functions_{};
  FlintmarkHostCallbacks callbacks_{};
  std::atomic<FlintmarkNotifier*> notifier_{nullptr};
};

// The process-wide binding, loading the library on the first call; null
// when it cannot be bound (result kNotFound or kUnusable), and the next
// call tries again. `result` may be null.
FlintmarkBinding* getFlintmark(int* result);
