#pragma once
// Maps thread ids to thread names for the debug file's thread report.
// One process-wide registry, active from its construction until its
// destruction at exit; afterwards every call does nothing.

#include <map>
#include <string>

#include "foundation/threads/RecursiveMutex.h"
#include "platform/core/WinTypes.h"

class ThreadNameRegistry {
 public:
  ThreadNameRegistry();
  ~ThreadNameRegistry();
  ThreadNameRegistry(const ThreadNameRegistry&) = delete;
  ThreadNameRegistry& operator=(const ThreadNameRegistry&) = delete;

  // The registry, or null once it has been destroyed.
  static ThreadNameRegistry* Instance();

  // Replaces an earlier name of the same thread.
  void Register(DWORD threadId, const char* name);
  // Forgets the thread; true (and its name) when it was registered.
  bool Unregister(DWORD threadId, std::string* name);

  // Calls visit(id, name) for every thread in id order, under the lock.
  template <class Visitor>
  void ForEach(Visitor visit) {
    RecursiveMutexLock guard(lock_);
    for (const auto& [id, name] : names_) visit(id, name);
  }

 private:
  std::map<DWORD, std::string> names_;
  RecursiveMutex lock_;
};
