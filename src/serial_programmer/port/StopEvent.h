#pragma once
// A manual-reset event on an eventfd: set, it stays readable until reset,
// so every poll() that includes it wakes at once.

namespace flintmark {

class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  void Set();
  void Reset();
  bool IsSet() const;

 private:
  int fd_;
};

}  // namespace flintmark
