#pragma once
// The one instance per programmer class that the process holds. The class
// gives a default constructor and `int Initialize()` (0 on success); its
// GetInstance and ReleaseInstance forward here. Creation is guarded, so two
// threads asking first still make one instance.

#include <mutex>

template <class Programmer>
class ProgrammerInstance {
 public:
  // Makes and initialises the instance when there is none; an instance
  // whose initialisation fails is deleted again. `result` (may be null) gets
  // the initialisation result, 0 when the instance already existed.
  static Programmer* Get(int* result) {
    std::lock_guard<std::mutex> hold(lock_);
    int code = 0;
    if (!instance_) {
      auto* made = new Programmer();
      code = made->Initialize();
      if (code == 0)
        instance_ = made;
      else
        delete made;
    }
    if (result) *result = code;
    return instance_;
  }

  // Deletes the instance (through its virtual destructor) and forgets it.
  static void Release() {
    Programmer* gone = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      gone = instance_;
      instance_ = nullptr;
    }
    delete gone;
  }

  // The instance or null, without making one.
  static Programmer* Current() {
    std::lock_guard<std::mutex> hold(lock_);
    return instance_;
  }

 private:
  static inline std::mutex lock_;
  static inline Programmer* instance_ = nullptr;
};
