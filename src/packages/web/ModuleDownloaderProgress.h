#pragma once
// The listener of the module downloads: it gets the progress text with the
// modules done and the modules in all, on the thread that waits for the
// downloads.

#include <cstdint>
#include <string>

class WevonModuleDownloaderProgressCB {
 public:
  virtual ~WevonModuleDownloaderProgressCB() = default;
  virtual void ReportProgress(const std::string& text, int32_t done, int32_t total) = 0;
};

// Binds an object and one of its member functions to the interface.
template <class T>
class WevonModuleDownloaderProgressCB_T : public WevonModuleDownloaderProgressCB {
 public:
  using Method = void (T::*)(const std::string& text, int32_t done, int32_t total);

  WevonModuleDownloaderProgressCB_T(T* object, Method method) : object_(object), method_(method) {}

  void ReportProgress(const std::string& text, int32_t done, int32_t total) override {
    if (object_ && method_) (object_->*method_)(text, done, total);
  }

 private:
  T* object_;
  Method method_;
};
