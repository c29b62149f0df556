/*
 * Keeps one process-wide map from thread ids to names behind a recursive lock. Instance() builds
 * it on first use and returns null once it has been destroyed, so callers that may run during exit
 * must test the pointer.
 */
#include "logging/debuglog/ThreadNameRegistry.h"

#include <atomic>

#include "logging/clogger/FoundationLoggerHooks.h"

namespace {
// 0 not yet built, 1 active, 2 destroyed.
std::atomic<int> g_registryState{0};
}  // namespace

ThreadNameRegistry::ThreadNameRegistry() {
  InstallFoundationLoggerHooks();
  g_registryState.store(1);
}

ThreadNameRegistry::~ThreadNameRegistry() { g_registryState.store(2); }

ThreadNameRegistry* ThreadNameRegistry::Instance() {
  if (g_registryState.load() == 2) return nullptr;
  static ThreadNameRegistry registry;
  return &registry;
}

void ThreadNameRegistry::Register(DWORD threadId, const char* name) {
  RecursiveMutexLock guard(lock_);
  // A null name is stored as an empty one, since std::string cannot be assigned from null.
  names_[threadId] = name ? name : "";
}

bool ThreadNameRegistry::Unregister(DWORD threadId, std::string* name) {
  RecursiveMutexLock guard(lock_);
  auto found = names_.find(threadId);
  if (found == names_.end()) return false;
  // Copied before the erase, which destroys the stored string.
  if (name) *name = found->second;
  names_.erase(found);
  return true;
}
